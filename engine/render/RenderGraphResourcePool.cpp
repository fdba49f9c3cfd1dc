/*
 * Keeps GPU images for the render graph's transient resources in a free list and an in-use list,
 * each entry owning its image while callers hold raw pointers. Acquire reuses a free image of
 * equal format and size whose usage covers the widened pool usage, or creates one. Release returns
 * an image to the free list with its age reset. Upkeep ages free images once per call and hands
 * the stale ones to the device to retire.
 */
#include "engine/render/RenderGraphResourcePool.h"

#include "engine/gpu/Device.h"
#include "engine/gpu/Image.h"

#include <algorithm>

namespace orv::render {

RenderGraph::ResourcePool::ResourcePool(gpu::Device& device) : m_Device(device)
{}

RenderGraph::ResourcePool::~ResourcePool() = default;

gpu::Image* RenderGraph::ResourcePool::Acquire(gpu::EImageUsage usage, gpu::EFormat format,
                                               std::pair<std::uint32_t, std::uint32_t> size)
{
    // The request is widened first, so a sampled and a storage request of one colour format and
    // size ask for the same usage and can reuse each other's images.
    const auto required = RenderGraph::s_PoolUsage(usage, format);
    const auto [width, height] = size;
    const auto match = std::find_if(m_Free.begin(), m_Free.end(), [&](const Entry& entry) {
        return entry.format == format && entry.width == width && entry.height == height &&
               (entry.usage & required) == required;
    });
    if (match != m_Free.end()) {
        m_InUse.push_back(std::move(*match));
        m_Free.erase(match);
        // The pointer is to the heap image owned by the entry, so later growth of either vector
        // does not move it.
        return m_InUse.back().image.get();
    }

    gpu::ImageDesc desc;
    desc.type = gpu::ImageDesc::k2D;
    desc.format = format;
    desc.width = width;
    desc.height = height;
    desc.usage = required;
    desc.addressMode = gpu::ESamplerAddressMode::ClampToEdge;
    auto image = std::make_unique<gpu::Image>(m_Device, desc);
    image->SetName("RenderGraph::ResourcePool image");
    ++m_Created;
    m_InUse.push_back({required, format, width, height, std::move(image), 0});
    return m_InUse.back().image.get();
}

void RenderGraph::ResourcePool::Release(gpu::Image* image)
{
    const auto it = std::find_if(m_InUse.begin(), m_InUse.end(),
                                 [image](const Entry& entry) { return entry.image.get() == image; });
    // A pointer this pool did not hand out, or one already released, has no effect.
    if (it == m_InUse.end()) {
        return;
    }
    it->age = 0;
    m_Free.push_back(std::move(*it));
    m_InUse.erase(it);
}

void RenderGraph::ResourcePool::Upkeep()
{
    for (auto& entry : m_Free) {
        ++entry.age;
    }
    // With kPoolMaxIdle of 3, an image released and not acquired again is retired on the third
    // Upkeep after its release.
    const auto stale = std::stable_partition(m_Free.begin(), m_Free.end(),
                                             [](const Entry& entry) { return entry.age < RenderGraph::kPoolMaxIdle; });
    for (auto it = stale; it != m_Free.end(); ++it) {
        // The graph may have run more than once this frame, and earlier frames may still be
        // on the GPU: the image and its bindless slot go once that work is done.
        m_Device.Retire(std::move(it->image));
    }
    m_Free.erase(stale, m_Free.end());
}

} // namespace orv::render

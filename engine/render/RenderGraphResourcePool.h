#pragma once

// The image pool of one render graph: lends images by exact format, size and usage class and
// recycles the ones given back. Free images idle for RenderGraph::kPoolMaxIdle executions are
// handed to the device's deferred destruction, since frames still in flight may use them.

#include "engine/render/RenderGraph.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace orv::render {

class RenderGraph::ResourcePool {
public:
    struct Entry {
        gpu::EImageUsage usage = gpu::EImageUsage::None; // the set the image was made with
        gpu::EFormat format = gpu::EFormat::Undefined;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::unique_ptr<gpu::Image> image;
        std::uint32_t age = 0; // executions spent in the free list
    };

    explicit ResourcePool(gpu::Device& device);
    // Destroys every image at once: the owner waits for the GPU before destroying its graph.
    ~ResourcePool();
    ResourcePool(const ResourcePool&) = delete;
    ResourcePool& operator=(const ResourcePool&) = delete;

    // An image of that format and size, from the free list or newly made (depth-capable for a
    // depth usage or D32_SFLOAT, colour/storage-capable otherwise); it stays owned by the pool.
    gpu::Image* Acquire(gpu::EImageUsage usage, gpu::EFormat format, std::pair<std::uint32_t, std::uint32_t> size);
    // Hands an acquired image back; an image the pool did not lend is ignored.
    void Release(gpu::Image* image);
    // End of an execution: free images age by one; those idle kPoolMaxIdle executions go to
    // the device's deferred destruction.
    void Upkeep();

    const std::vector<Entry>& GetInUse() const { return m_InUse; }
    const std::vector<Entry>& GetFree() const { return m_Free; }
    // Images made over the pool's life (pool misses).
    std::uint64_t GetCreatedCount() const { return m_Created; }

private:
    gpu::Device& m_Device;
    std::vector<Entry> m_InUse;
    std::vector<Entry> m_Free;
    std::uint64_t m_Created = 0;
};

} // namespace orv::render

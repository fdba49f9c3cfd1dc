/*
 * Owns one descriptor set with three arrays of kCount slots each: combined image samplers, storage
 * images and storage buffers. A registered image gets one slot index, either reused from the free
 * list or never used before, and that same index is written into its sampled and/or storage
 * binding. Release puts image slots back on the free list and clears the caller's handle. The
 * device-side accessors at the end return null Vulkan handles when no table exists.
 */
#include "engine/gpu/detail/BindlessTableImpl.h"

#include "engine/gpu/detail/DeviceImpl.h"
#include "engine/gpu/detail/ImageImpl.h"

#include <fmt/format.h>

#include <array>
#include <stdexcept>

namespace orv::gpu {
namespace {

// Binding numbers 0, 1 and 2 are used both in the layout and in the descriptor writes, so the two
// must stay in step.
constexpr auto kCount = static_cast<std::uint32_t>(BindlessTable::kSlotCount);
constexpr std::uint32_t kSampledBinding = 0;
constexpr std::uint32_t kStorageImageBinding = 1;
constexpr std::uint32_t kStorageBufferBinding = 2;

// The table needs kCount descriptors of each kind in one update-after-bind set.
void CheckLimits(const vk::raii::PhysicalDevice& physicalDevice)
{
    // Reads the Vulkan 1.2 property struct through a properties2 chain, where the
    // update-after-bind limits live.
    const auto properties =
        physicalDevice.getProperties2<vk::PhysicalDeviceProperties2, vk::PhysicalDeviceVulkan12Properties>();
    const auto& p = properties.get<vk::PhysicalDeviceVulkan12Properties>();
    // All three arrays are visible to every stage, so one stage can see 3 × kCount resources.
    // Dividing the per-stage total by 3 lets it be compared with kCount like the other limits: a
    // total of 3000 passes for any kCount up to 1000.
    const std::array<std::pair<const char*, std::uint32_t>, 9> limits{{
        {"maxPerStageDescriptorUpdateAfterBindSamplers", p.maxPerStageDescriptorUpdateAfterBindSamplers},
        {"maxPerStageDescriptorUpdateAfterBindSampledImages", p.maxPerStageDescriptorUpdateAfterBindSampledImages},
        {"maxPerStageDescriptorUpdateAfterBindStorageImages", p.maxPerStageDescriptorUpdateAfterBindStorageImages},
        {"maxPerStageDescriptorUpdateAfterBindStorageBuffers", p.maxPerStageDescriptorUpdateAfterBindStorageBuffers},
        {"maxDescriptorSetUpdateAfterBindSamplers", p.maxDescriptorSetUpdateAfterBindSamplers},
        {"maxDescriptorSetUpdateAfterBindSampledImages", p.maxDescriptorSetUpdateAfterBindSampledImages},
        {"maxDescriptorSetUpdateAfterBindStorageImages", p.maxDescriptorSetUpdateAfterBindStorageImages},
        {"maxDescriptorSetUpdateAfterBindStorageBuffers", p.maxDescriptorSetUpdateAfterBindStorageBuffers},
        {"maxPerStageUpdateAfterBindResources / 3", p.maxPerStageUpdateAfterBindResources / 3},
    }};
    for (const auto& [name, value] : limits) {
        // Throws on the first limit that is too low, naming that limit in the message.
        if (value < kCount) {
            throw std::runtime_error(fmt::format(
                "BindlessTable: the device allows {} descriptors ({}), the table needs {}", value, name, kCount));
        }
    }
}

std::string Describe(const Image::Impl& image)
{
    return image.name.empty() ? std::string("an unnamed image") : fmt::format("image '{}'", image.name);
}

} // namespace

// The limits are checked before any Vulkan object is created, so a device that is too small throws
// with nothing to clean up.
BindlessTable::BindlessTable(Device& device) : m_Impl(std::make_unique<Impl>())
{
    const auto& d = device.GetImpl();
    auto& t = *m_Impl;
    t.device = &device;
    CheckLimits(d.physicalDevice);

    const std::array poolSizes{vk::DescriptorPoolSize{vk::DescriptorType::eCombinedImageSampler, kCount},
                               vk::DescriptorPoolSize{vk::DescriptorType::eStorageImage, kCount},
                               vk::DescriptorPoolSize{vk::DescriptorType::eStorageBuffer, kCount}};
    // The pool holds exactly one set. eUpdateAfterBind is required because the layout is created
    // with eUpdateAfterBindPool, and eFreeDescriptorSet lets the raii set free itself when
    // cleared.
    t.pool = vk::raii::DescriptorPool(
        d.device, vk::DescriptorPoolCreateInfo{vk::DescriptorPoolCreateFlagBits::eFreeDescriptorSet |
                                                   vk::DescriptorPoolCreateFlagBits::eUpdateAfterBind,
                                               1, poolSizes});

    const std::array bindings{vk::DescriptorSetLayoutBinding{kSampledBinding, vk::DescriptorType::eCombinedImageSampler,
                                                             kCount, vk::ShaderStageFlagBits::eAll},
                              vk::DescriptorSetLayoutBinding{kStorageImageBinding, vk::DescriptorType::eStorageImage,
                                                             kCount, vk::ShaderStageFlagBits::eAll},
                              vk::DescriptorSetLayoutBinding{kStorageBufferBinding, vk::DescriptorType::eStorageBuffer,
                                                             kCount, vk::ShaderStageFlagBits::eAll}};
    // Update-after-bind lets slots be written while the set is bound in recorded command buffers.
    // Partially-bound lets slots that were never written stay empty, as long as nothing reads
    // them.
    const vk::DescriptorBindingFlags flags =
        vk::DescriptorBindingFlagBits::eUpdateAfterBind | vk::DescriptorBindingFlagBits::ePartiallyBound;
    const std::array bindingFlags{flags, flags, flags};
    const vk::DescriptorSetLayoutBindingFlagsCreateInfo flagsInfo{bindingFlags};
    t.layout = vk::raii::DescriptorSetLayout(
        d.device, vk::DescriptorSetLayoutCreateInfo{vk::DescriptorSetLayoutCreateFlagBits::eUpdateAfterBindPool,
                                                    bindings, &flagsInfo});

    vk::raii::DescriptorSets sets(d.device, vk::DescriptorSetAllocateInfo{*t.pool, *t.layout});
    t.set = std::move(sets.front());
    // One flag per image slot, true while the slot is handed out. Release consults it so that a
    // slot never enters the free list twice.
    t.liveImageSlots.assign(kCount, false);
}

// The set is cleared before the layout and pool, because it was allocated from that pool.
BindlessTable::~BindlessTable()
{
    m_Impl->set.clear();
    m_Impl->layout.clear();
    m_Impl->pool.clear();
}

// Freed slots are reused first, oldest release first. Example: with slots 0 to 3 in use and 1 then
// 3 released, the next calls return 1, then 3, then 4.
std::int32_t BindlessTable::AllocateSlot()
{
    auto& t = *m_Impl;
    std::int32_t slot = 0;
    if (!t.freeImageSlots.empty()) {
        slot = t.freeImageSlots.front();
        t.freeImageSlots.pop_front();
    } else {
        // nextImageSlot only reaches kSlotCount once every slot has been handed out at least once.
        if (t.nextImageSlot >= kSlotCount) {
            throw std::runtime_error(fmt::format(
                "BindlessTable: all {} image slots are in use; release images before making more", kSlotCount));
        }
        slot = t.nextImageSlot++;
    }
    t.liveImageSlots[static_cast<std::size_t>(slot)] = true;
    return slot;
}

BindlessHandle BindlessTable::RegisterImage(const Image& image)
{
    const auto& source = image.GetImpl();
    const bool sampled = HasAll(source.usage, EImageUsage::Sampled);
    const bool storage = HasAll(source.usage, EImageUsage::Storage);
    // An image must carry at least one of the two usages, because each one maps to a binding.
    if (!sampled && !storage) {
        throw std::invalid_argument(
            fmt::format("BindlessTable: {} has neither sampled nor storage usage", Describe(source)));
    }
    // A combined image sampler needs a sampler, so sampled usage without one is rejected before
    // any slot is taken.
    if (sampled && !source.sampler) {
        throw std::invalid_argument(fmt::format("BindlessTable: {} is sampled but has no sampler", Describe(source)));
    }

    const std::int32_t index = AllocateSlot();
    const auto element = static_cast<std::uint32_t>(index);
    // Sampled reads expect the image to be in shader-read-only-optimal layout and storage access
    // expects general layout; the image must be in that layout whenever the slot is used.
    const vk::DescriptorImageInfo sampledInfo{source.sampler, *source.view, vk::ImageLayout::eShaderReadOnlyOptimal};
    const vk::DescriptorImageInfo storageInfo{{}, *source.view, vk::ImageLayout::eGeneral};
    // A storage-only image's view cannot back a combined image sampler: it gets the slot in
    // binding 1 only, and binding 0 keeps whatever the slot held before.
    std::array<vk::WriteDescriptorSet, 2> writes;
    std::uint32_t count = 0;
    if (sampled) {
        writes[count++] = vk::WriteDescriptorSet{*m_Impl->set, kSampledBinding, element,
                                                 vk::DescriptorType::eCombinedImageSampler, sampledInfo};
    }
    if (storage) {
        writes[count++] = vk::WriteDescriptorSet{*m_Impl->set, kStorageImageBinding, element,
                                                 vk::DescriptorType::eStorageImage, storageInfo};
    }
    // Only the first `count` writes are submitted, which is one or two.
    m_Impl->device->GetImpl().device.updateDescriptorSets(
        vk::ArrayProxy<const vk::WriteDescriptorSet>(count, writes.data()), {});
    return {index, BindlessHandle::kImage};
}

// A kNone handle returns unchanged. Every other kind is reset to an empty handle even when its
// index is out of range. Storage-buffer slots are queued without the live check that image slots
// get.
void BindlessTable::Release(BindlessHandle& handle)
{
    auto& t = *m_Impl;
    const bool inRange = handle.index >= 0 && handle.index < kSlotCount;
    if (handle.kind == BindlessHandle::kImage && inRange) {
        const auto slot = static_cast<std::size_t>(handle.index);
        if (t.liveImageSlots[slot]) {
            t.liveImageSlots[slot] = false;
            t.freeImageSlots.push_back(handle.index);
        }
    } else if (handle.kind == BindlessHandle::kStorageBuffer && inRange) {
        t.freeBufferSlots.push_back(handle.index);
    } else if (handle.kind == BindlessHandle::kNone) {
        return;
    }
    handle = BindlessHandle{};
}

// Example: with nextImageSlot at 5 and two slots on the free list, 3 slots are live.
std::int32_t BindlessTable::GetLiveImageSlotCount() const
{
    return m_Impl->nextImageSlot - static_cast<std::int32_t>(m_Impl->freeImageSlots.size());
}

// The device's access to its table.

BindlessTable& Device::GetBindlessTable() const
{
    return *m_Impl->bindlessTable;
}

// Both accessors return a null handle when the device has no table.
vk::DescriptorSet Device::Impl::GetBindlessSet() const
{
    return bindlessTable ? *bindlessTable->GetImpl().set : vk::DescriptorSet{};
}

vk::DescriptorSetLayout Device::Impl::GetBindlessSetLayout() const
{
    return bindlessTable ? *bindlessTable->GetImpl().layout : vk::DescriptorSetLayout{};
}

} // namespace orv::gpu

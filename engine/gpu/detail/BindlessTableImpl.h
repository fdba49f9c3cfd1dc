#pragma once

// The GPU layer's view of the bindless table. Only sources of engine/gpu include this.

#include "engine/gpu/BindlessTable.h"

#include <vulkan/vulkan_raii.hpp>

#include <deque>
#include <vector>

namespace orv::gpu {

struct BindlessTable::Impl {
    Device* device = nullptr;
    vk::raii::DescriptorPool pool{nullptr};
    vk::raii::DescriptorSetLayout layout{nullptr}; // set 0 of every pipeline layout
    vk::raii::DescriptorSet set{nullptr};
    std::deque<std::int32_t> freeImageSlots;  // given back, oldest first
    std::deque<std::int32_t> freeBufferSlots; // reserved kind; stays empty
    std::int32_t nextImageSlot = 0;           // the next never-used image slot
    std::vector<bool> liveImageSlots;         // kSlotCount flags: handed out and not given back
};

} // namespace orv::gpu

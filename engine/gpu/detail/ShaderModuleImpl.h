#pragma once

// The GPU layer's view of a shader module. Only sources of engine/gpu include this.

#include "engine/gpu/ShaderModule.h"
#include "engine/gpu/detail/ShaderReflection.h"

#include <vulkan/vulkan_raii.hpp>

namespace orv::gpu {

struct ShaderModule::Impl {
    detail::StructTable structs; // destroyed after the Vulkan module
    vk::raii::ShaderModule module{nullptr};
    // Set for the shader cache's modules, which live until the device is destroyed: pipelines
    // made from them may be built on other threads after their constructor returned.
    bool keptUntilDeviceEnd = false;
};

} // namespace orv::gpu

#pragma once

// The GPU layer's view of a shader module. Only sources of engine/gpu include this.

#include "engine/gpu/Pipeline.h"
#include "engine/gpu/ShaderModule.h"
#include "engine/gpu/detail/ShaderReflection.h"

#include <vulkan/vulkan_raii.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace orv::gpu {

struct ShaderModule::Impl {
    detail::StructTable structs; // destroyed after the Vulkan module
    vk::raii::ShaderModule module{nullptr};
    // Set for the shader cache's modules, which live until the device is destroyed: pipelines
    // made from them may be built on other threads after their constructor returned.
    bool keptUntilDeviceEnd = false;

    // The compute pipelines made from this module, by entry point, for sharing (only for
    // modules kept until the device ends, whose address no other module can take).
    struct MadeCompute {
        std::weak_ptr<ComputePipeline::Impl> pipeline;
        std::thread::id thread; // shared only with pipelines made on this thread
    };
    std::mutex computeMutex;
    std::unordered_map<std::string, MadeCompute> computePipelines;
};

} // namespace orv::gpu

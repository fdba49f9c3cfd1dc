#pragma once

// The GPU layer's view of the pipelines. Only sources of engine/gpu include this.

#include "engine/gpu/Pipeline.h"

#include <vulkan/vulkan_raii.hpp>

namespace orv::gpu {

namespace detail {
struct PipelineObjects {
    vk::raii::PipelineLayout layout{nullptr}; // set 0: the bindless table; one push range
    vk::raii::Pipeline pipeline{nullptr};
};
} // namespace detail

struct GraphicsPipeline::Impl : detail::PipelineObjects {};

struct ComputePipeline::Impl : detail::PipelineObjects {};

struct RaytracingPipeline::Impl : detail::PipelineObjects {
    // Shader-binding-table regions used by TraceRays.
    vk::StridedDeviceAddressRegionKHR raygen;
    vk::StridedDeviceAddressRegionKHR miss;
    vk::StridedDeviceAddressRegionKHR hit;
    vk::StridedDeviceAddressRegionKHR callable;
};

} // namespace orv::gpu

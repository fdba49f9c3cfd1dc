#pragma once

// The GPU layer's view of the pipelines. Only sources of engine/gpu include this.

#include "engine/gpu/Buffer.h"
#include "engine/gpu/Pipeline.h"

#include <vulkan/vulkan_raii.hpp>

#include <array>
#include <optional>

namespace orv::gpu {

namespace detail {
struct PipelineObjects {
    vk::raii::PipelineLayout layout{nullptr}; // set 0: the bindless table; one push range
    vk::raii::Pipeline pipeline{nullptr};
    std::uint32_t pushConstantSize = 0; // bytes of the push-constant range; 0 without one
};

// The Vulkan comparison of an engine one; std::invalid_argument for values outside 0 to 7.
vk::CompareOp ToVkCompareOp(ECompareOp op);

// The push-constant range size of a pipeline: the "PushConstants" block of the first stage
// whose module declares one, rounded up to whole 32-bit words; none when no module does.
std::optional<std::uint32_t> PushConstantSize(const std::vector<ShaderStageDesc>& stages);

// Where each group's handle goes in a shader binding table. Regions in table order:
// ray generation, miss, hit, callable.
struct ShaderBindingTableLayout {
    std::uint32_t handleSize = 0;
    std::uint32_t handleStride = 0;                   // handle size aligned to the handle alignment
    std::array<std::vector<std::uint32_t>, 4> groups; // group indices per region, in group order
    std::array<std::uint64_t, 4> sizes{};             // region sizes (base-aligned; 0 when empty)
    std::uint64_t totalSize = 0;
};

// Sorts the groups into regions: hit groups to the hit region, general groups by the stage
// of their general shader (ray generation, miss, callable; any other is left out).
ShaderBindingTableLayout LayoutShaderBindingTable(const std::vector<ShaderGroupDesc>& groups,
                                                  const std::vector<ShaderStageDesc>& stages, std::uint32_t handleSize,
                                                  std::uint32_t handleAlignment, std::uint32_t baseAlignment);

// The table's bytes: each region's handles handleStride apart, zeros elsewhere. `handles`
// holds handleSize bytes per group, in group order.
std::vector<std::uint8_t> FillShaderBindingTable(const ShaderBindingTableLayout& layout,
                                                 const std::vector<std::uint8_t>& handles);

// The regions of a table at device address `address`: ray generation is one record; empty
// regions are all zero.
ShaderBindingTableRegions ShaderBindingRegions(const ShaderBindingTableLayout& layout, std::uint64_t address);

inline vk::StridedDeviceAddressRegionKHR ToVk(const ShaderBindingRegion& region)
{
    return {region.address, region.stride, region.size};
}
} // namespace detail

struct GraphicsPipeline::Impl : detail::PipelineObjects {};

struct ComputePipeline::Impl : detail::PipelineObjects {};

struct RaytracingPipeline::Impl : detail::PipelineObjects {
    std::unique_ptr<Buffer> shaderBindingTable; // destroyed first
    // Shader-binding-table regions used by TraceRays.
    vk::StridedDeviceAddressRegionKHR raygen;
    vk::StridedDeviceAddressRegionKHR miss;
    vk::StridedDeviceAddressRegionKHR hit;
    vk::StridedDeviceAddressRegionKHR callable;
};

} // namespace orv::gpu

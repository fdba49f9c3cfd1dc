/*
 * Builds the halcyne pipelines and push-constant blocks from modules that the device's shader
 * cache returns for ModulePath(module). MakeLightingPipeline assembles the five-stage, four-group
 * ray-tracing layout, and MakeComputePipeline wraps one "cs_main" stage. MakePushConstants
 * instantiates the module's "PushConstants" struct, which a pass fills before it dispatches.
 */
#include "runtime/common/halcyne/LightingPipeline.h"

#include "engine/gpu/Device.h"
#include "engine/gpu/Pipeline.h"
#include "engine/gpu/ShaderCache.h"
#include "engine/gpu/ShaderModule.h"
#include "engine/gpu/ShaderStruct.h"
#include "runtime/common/halcyne/Passes.h"

#include <fmt/format.h>

#include <stdexcept>

namespace tarnel::common::halcyne {

std::unique_ptr<orv::gpu::RaytracingPipeline> MakeLightingPipeline(orv::gpu::Device& device, std::string_view module,
                                                                   std::uint32_t maxRecursionDepth)
{
    using orv::gpu::EShaderStage;
    orv::gpu::ShaderModule* shaders = device.GetShaderCache().Get(ModulePath(module));
    orv::gpu::RaytracingPipelineDesc desc;
    desc.stages = {{shaders, EShaderStage::RaygenKHR, "rgen_main"},
                   {shaders, EShaderStage::MissKHR, "miss_main"},
                   {shaders, EShaderStage::ClosestHitKHR, "chit_main"},
                   {shaders, EShaderStage::IntersectionKHR, "sdf_intersection_main"},
                   {shaders, EShaderStage::ClosestHitKHR, "sdf_chit_main"}};
    // Group types follow Vulkan's numbering (0 general, 1 triangle hit group, 2 procedural hit
    // group), and each shader number indexes desc.stages above, so reordering stages or groups
    // changes which entry a group runs; the order of the last two groups gives the hit-record
    // offsets kTriangleHitGroup and kSdfHitGroup.
    desc.groups = {{.type = 0, .generalShader = 0},
                   {.type = 0, .generalShader = 1},
                   {.type = 1, .closestHitShader = 2},
                   {.type = 2, .closestHitShader = 4, .intersectionShader = 3}};
    desc.maxRecursionDepth = maxRecursionDepth;
    return std::make_unique<orv::gpu::RaytracingPipeline>(device, desc);
}

std::unique_ptr<orv::gpu::ComputePipeline> MakeComputePipeline(orv::gpu::Device& device, std::string_view module)
{
    orv::gpu::ShaderModule* shaders = device.GetShaderCache().Get(ModulePath(module));
    return std::make_unique<orv::gpu::ComputePipeline>(
        device, orv::gpu::ShaderStageDesc{shaders, orv::gpu::EShaderStage::Compute, "cs_main"});
}

orv::gpu::ShaderStruct MakePushConstants(orv::gpu::Device& device, std::string_view module)
{
    const orv::gpu::ShaderStructDesc* desc =
        device.GetShaderCache().Get(ModulePath(module))->FindStruct("PushConstants");
    if (!desc) {
        throw std::runtime_error(
            fmt::format("HalcyneRenderer: the shader module {} declares no PushConstants", ModulePath(module)));
    }
    return desc->Instantiate();
}

} // namespace tarnel::common::halcyne

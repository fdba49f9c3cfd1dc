#pragma once

// The ray-tracing pipelines of the lighting passes (shadows, indirect diffuse, indirect
// specular) share one shape: five entries of one module in four groups, 0 ray generation,
// 1 miss, 2 the triangle hit group, 3 the procedural hit group of the signed-distance-field
// boxes. An instance's hit-group record offset of 0 selects triangles, 1 the boxes.

#include <cstdint>
#include <memory>
#include <string_view>

namespace orv::gpu {
class ComputePipeline;
class Device;
class RaytracingPipeline;
class ShaderStruct;
} // namespace orv::gpu

namespace tarnel::common::halcyne {

inline constexpr std::uint32_t kTriangleHitGroup = 0;
inline constexpr std::uint32_t kSdfHitGroup = 1;

// Module "/shaders/halcyne/<name>.slang.spv" with entries "rgen_main", "miss_main",
// "chit_main", "sdf_intersection_main" and "sdf_chit_main".
std::unique_ptr<orv::gpu::RaytracingPipeline> MakeLightingPipeline(orv::gpu::Device& device, std::string_view module,
                                                                   std::uint32_t maxRecursionDepth);

// The compute pipeline of entry "cs_main" of module "/shaders/halcyne/<name>.slang.spv".
std::unique_ptr<orv::gpu::ComputePipeline> MakeComputePipeline(orv::gpu::Device& device, std::string_view module);

// The module's "PushConstants" block, zero-filled; throws when the module declares none.
orv::gpu::ShaderStruct MakePushConstants(orv::gpu::Device& device, std::string_view module);

} // namespace tarnel::common::halcyne

#pragma once

// The particle passes of the 3D renderer (weighted blended transparency): their pipelines,
// their push blocks found once by name, and the draw of every system of a particle registry.

#include "engine/core/HashString.h"
#include "engine/gpu/ShaderStruct.h"

#include <cstdint>
#include <memory>

namespace orv::gpu {
class ComputePipeline;
class Device;
class GraphicsPipeline;
class RenderEncoder;
} // namespace orv::gpu

namespace orv::render {
class ParticleSystemRegistry;
}

namespace tarnel::common::halcyne {

// Accumulation (weighted colour, weight) and revealage (product of 1 - alpha, additive share).
inline constexpr std::uint64_t kWboitAccumulation = orv::HashString("wboit_rt0");
inline constexpr std::uint64_t kWboitRevealage = orv::HashString("wboit_rt1");

// Work-group edge of the composite.
inline constexpr std::uint32_t kParticleCompositeGroup = 8;

// "/shaders/particles_render.slang.spv": sprites without vertex input, two half-float colour
// targets blended additively (accumulation) and by 1 - source (revealage), depth tested
// (less) and never written.
std::unique_ptr<orv::gpu::GraphicsPipeline> MakeParticleDrawPipeline(orv::gpu::Device& device);
// "/shaders/particles_composite.slang.spv" cs_main.
std::unique_ptr<orv::gpu::ComputePipeline> MakeParticleCompositePipeline(orv::gpu::Device& device);

// Both passes' push blocks with their members. Not movable: the members point into the blocks.
struct ParticlePushBlocks {
    explicit ParticlePushBlocks(orv::gpu::Device& device);
    ParticlePushBlocks(const ParticlePushBlocks&) = delete;
    ParticlePushBlocks& operator=(const ParticlePushBlocks&) = delete;

    orv::gpu::ShaderStruct draw;
    orv::gpu::ShaderStruct composite;
    orv::gpu::ShaderStructField particles;
    orv::gpu::ShaderStructField particleIndices;
    orv::gpu::ShaderStructField renderData;
    orv::gpu::ShaderStructField zbuffer;
    orv::gpu::ShaderStructField accumulationId;
    orv::gpu::ShaderStructField revealageId;
    orv::gpu::ShaderStructField outputId;
};

// One indirect draw per system of the registry (six vertices per live particle), each after
// its own push block; `zbufferIndex` is the bindless slot of the sampled scene depth.
void DrawParticleSystems(const orv::gpu::RenderEncoder& render, const orv::render::ParticleSystemRegistry& registry,
                         ParticlePushBlocks& blocks, std::uint32_t zbufferIndex);

} // namespace tarnel::common::halcyne

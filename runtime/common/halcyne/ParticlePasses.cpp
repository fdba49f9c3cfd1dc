/*
 * Builds the particle draw and composite pipelines and their push-constant blocks, and records one
 * indirect draw per particle system. The draw pipeline writes two half-float targets, each with
 * its own blend state. ParticlePushBlocks resolves each member of both blocks once, so
 * DrawParticleSystems only assigns addresses and pushes the draw block before each draw.
 */
#include "runtime/common/halcyne/ParticlePasses.h"

#include "engine/gpu/Buffer.h"
#include "engine/gpu/CommandEncoder.h"
#include "engine/gpu/Device.h"
#include "engine/gpu/Pipeline.h"
#include "engine/gpu/ShaderCache.h"
#include "engine/gpu/ShaderModule.h"
#include "engine/render/ParticleSystemRegistry.h"

#include <fmt/format.h>

#include <stdexcept>
#include <string_view>

namespace tarnel::common::halcyne {

namespace {

constexpr std::string_view kDrawModule = "/shaders/particles_render.slang.spv";
constexpr std::string_view kCompositeModule = "/shaders/particles_composite.slang.spv";

// Vulkan's blend numbers.
constexpr std::uint32_t kZero = 0;
constexpr std::uint32_t kOne = 1;
constexpr std::uint32_t kOneMinusSrcColor = 3;
constexpr std::uint32_t kAdd = 0;

// Same lookup as MakePushConstants, but it takes a full module path, because both particle modules
// sit outside the "/shaders/halcyne/" directory that ModulePath builds.
orv::gpu::ShaderStruct s_PushBlock(orv::gpu::Device& device, std::string_view path)
{
    const orv::gpu::ShaderStructDesc* desc = device.GetShaderCache().Get(path)->FindStruct("PushConstants");
    if (!desc) {
        throw std::runtime_error(fmt::format("HalcyneRenderer: the shader module {} declares no PushConstants", path));
    }
    return desc->Instantiate();
}

} // namespace

std::unique_ptr<orv::gpu::GraphicsPipeline> MakeParticleDrawPipeline(orv::gpu::Device& device)
{
    orv::gpu::ShaderModule* module = device.GetShaderCache().Get(kDrawModule);
    // Colour and alpha both add: src + dst, so every fragment's weighted colour and weight sum
    // into the first target.
    const orv::gpu::BlendStateDesc accumulate{.blendEnable = true,
                                              .srcColorFactor = kOne,
                                              .dstColorFactor = kOne,
                                              .colorOp = kAdd,
                                              .srcAlphaFactor = kOne,
                                              .dstAlphaFactor = kOne,
                                              .alphaOp = kAdd};
    // Colour becomes 0 * src + (1 - src) * dst, so each fragment multiplies the stored value by
    // one minus its output: a target holding 1 becomes 1 x 0.5 x 0.5 = 0.25 after two fragments of
    // 0.5. Alpha adds as in the first target.
    const orv::gpu::BlendStateDesc reveal{.blendEnable = true,
                                          .srcColorFactor = kZero,
                                          .dstColorFactor = kOneMinusSrcColor,
                                          .colorOp = kAdd,
                                          .srcAlphaFactor = kOne,
                                          .dstAlphaFactor = kOne,
                                          .alphaOp = kAdd};
    return std::make_unique<orv::gpu::GraphicsPipeline>(
        device, orv::gpu::GraphicsPipelineDesc{
                    .stages = {{module, orv::gpu::EShaderStage::Vertex, "vs_main"},
                               {module, orv::gpu::EShaderStage::Fragment, "fs_main"}},
                    .topology = orv::gpu::ETopology::TriangleList,
                    .lineWidth = 1.0f,
                    .colorFormats = {orv::gpu::EFormat::R16G16B16A16Sfloat, orv::gpu::EFormat::R16G16B16A16Sfloat},
                    .depthFormat = orv::gpu::EFormat::D32Sfloat,
                    .blendStates = {accumulate, reveal},
                    .depthTest = true,
                    .depthWrite = false,
                    .depthCompare = orv::gpu::ECompareOp::Less,
                });
}

std::unique_ptr<orv::gpu::ComputePipeline> MakeParticleCompositePipeline(orv::gpu::Device& device)
{
    orv::gpu::ShaderModule* module = device.GetShaderCache().Get(kCompositeModule);
    return std::make_unique<orv::gpu::ComputePipeline>(
        device, orv::gpu::ShaderStageDesc{module, orv::gpu::EShaderStage::Compute, "cs_main"});
}

// Members initialise in declaration order, so draw and composite exist before the fields look up
// names in them; a field declared above the blocks would look up its name in an unbuilt block.
ParticlePushBlocks::ParticlePushBlocks(orv::gpu::Device& device)
    : draw(s_PushBlock(device, kDrawModule)), composite(s_PushBlock(device, kCompositeModule)),
      particles(draw["particles"]), particleIndices(draw["particleIndices"]), renderData(draw["renderData"]),
      zbuffer(draw["zbuffer"]), accumulationId(composite["wboitRt0Id"]), revealageId(composite["wboitRt1Id"]),
      outputId(composite["outputImageId"])
{}

void DrawParticleSystems(const orv::gpu::RenderEncoder& render, const orv::render::ParticleSystemRegistry& registry,
                         ParticlePushBlocks& blocks, std::uint32_t zbufferIndex)
{
    // Set once before the loop, because every system samples the same depth; only the three
    // addresses below change per system.
    blocks.zbuffer = zbufferIndex;
    registry.ForEachSystem([&](const orv::render::ParticleDrawSource& system) {
        blocks.particles = system.particles->GetDeviceAddress();
        blocks.particleIndices = system.liveIds->GetDeviceAddress();
        blocks.renderData = system.renderData->GetDeviceAddress();
        render.PushConstants(blocks.draw);
        // The block is pushed before each draw because the addresses differ per system; the draw
        // reads one command at offset 0 of that system's drawArgs buffer.
        render.DrawIndirect(*system.drawArgs, 0, 1, sizeof(orv::render::particles::IndirectDrawCall));
    });
}

} // namespace tarnel::common::halcyne

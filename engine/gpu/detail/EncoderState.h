#pragma once

// The encoders' states. They refer to (never own) the command buffer, the pipeline and the
// parent encoder. Only sources of engine/gpu include this.

#include "engine/gpu/CommandEncoder.h"
#include "engine/gpu/detail/CommandBufferImpl.h"
#include "engine/gpu/detail/ImageImpl.h"
#include "engine/gpu/detail/PipelineImpl.h"

namespace orv::gpu {

struct CommandEncoder::State {
    CommandBuffer::Impl* commandBuffer = nullptr;
    vk::DescriptorSet bindlessSet; // bound as set 0 by the render, compute and ray-tracing scopes

    const vk::raii::CommandBuffer& Cmd() const { return commandBuffer->commandBuffer; }
};

struct RenderEncoder::State {
    const CommandEncoder* parent = nullptr;
    CommandBuffer::Impl* commandBuffer = nullptr;
    const GraphicsPipeline::Impl* pipeline = nullptr;
};

struct ComputeEncoder::State {
    const CommandEncoder* parent = nullptr;
    CommandBuffer::Impl* commandBuffer = nullptr;
    const ComputePipeline::Impl* pipeline = nullptr;
};

struct RaytracingEncoder::State {
    const CommandEncoder* parent = nullptr;
    CommandBuffer::Impl* commandBuffer = nullptr;
    const RaytracingPipeline::Impl* pipeline = nullptr;
};

struct TransferEncoder::State {
    const CommandEncoder* parent = nullptr;
    CommandBuffer::Impl* commandBuffer = nullptr;
};

namespace detail {
// Vulkan parameters of a blit, clamped to both images; none when nothing fits.
struct BlitRegion {
    glm::uvec3 sourceOffset;
    glm::uvec3 destinationOffset;
    glm::uvec3 extent;
};
std::optional<BlitRegion> ClampBlitRegion(const glm::uvec3& sourceSize, const glm::uvec3& destinationSize,
                                          const glm::uvec3& sourceOffset, const glm::uvec3& destinationOffset,
                                          const glm::uvec3& extent);

// The barrier the short form of TransitionImage records.
ImageBarrierDesc ShortTransition(EImageLayout newLayout);

// One side of a memory dependency: the stages and the accesses they make.
struct MemoryScope {
    vk::PipelineStageFlags2 stages;
    vk::AccessFlags2 access;
};

// Writes to a buffer that later commands may depend on: ray-tracing, vertex, fragment and
// compute shaders (storage writes and atomics) and transfers.
inline constexpr MemoryScope kBufferWriters{
    vk::PipelineStageFlagBits2::eRayTracingShaderKHR | vk::PipelineStageFlagBits2::eVertexShader |
        vk::PipelineStageFlagBits2::eFragmentShader | vk::PipelineStageFlagBits2::eComputeShader |
        vk::PipelineStageFlagBits2::eTransfer,
    vk::AccessFlagBits2::eShaderWrite | vk::AccessFlagBits2::eTransferWrite};
// Every stage that reads or writes a buffer, with the writes among them: what a rewrite of the
// buffer waits for. Reads need only the wait (a write-after-read hazard has nothing to make
// visible); the writes are made available as well. Vertex input (attributes, indices), indirect
// arguments, vertex, fragment, compute and ray-tracing shaders (ray queries included, through
// device addresses too), acceleration-structure builds (their geometry inputs) and copies.
inline constexpr MemoryScope kBufferReadersAndWriters{
    vk::PipelineStageFlagBits2::eDrawIndirect | vk::PipelineStageFlagBits2::eVertexInput |
        vk::PipelineStageFlagBits2::eVertexShader | vk::PipelineStageFlagBits2::eFragmentShader |
        vk::PipelineStageFlagBits2::eComputeShader | vk::PipelineStageFlagBits2::eRayTracingShaderKHR |
        vk::PipelineStageFlagBits2::eAccelerationStructureBuildKHR | vk::PipelineStageFlagBits2::eTransfer,
    kBufferWriters.access};
// Every later use of a buffer: shader reads and writes (atomics included), uniforms, indirect
// arguments, indices, vertex attributes and copies in either direction.
inline constexpr MemoryScope kBufferUsers{
    vk::PipelineStageFlagBits2::eAllCommands,
    vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite | vk::AccessFlagBits2::eUniformRead |
        vk::AccessFlagBits2::eIndirectCommandRead | vk::AccessFlagBits2::eIndexRead |
        vk::AccessFlagBits2::eVertexAttributeRead | vk::AccessFlagBits2::eTransferRead |
        vk::AccessFlagBits2::eTransferWrite};

// The one memory barrier of the GPU layer: `destination` waits for `source` over all memory,
// or over the whole of `buffer` when one is given.
void RecordMemoryBarrier(const vk::raii::CommandBuffer& cmd, const MemoryScope& source, const MemoryScope& destination,
                         vk::Buffer buffer = {});
// The one image barrier: records `desc` for every aspect, level and layer of the image and
// tracks the new layout.
void RecordImageBarrier(const vk::raii::CommandBuffer& cmd, Image::Impl& image, const ImageBarrierDesc& desc);
} // namespace detail

} // namespace orv::gpu

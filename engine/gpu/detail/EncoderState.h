#pragma once

// The encoders' states. They refer to (never own) the command buffer, the pipeline and the
// parent encoder. Only sources of engine/gpu include this.

#include "engine/gpu/CommandEncoder.h"
#include "engine/gpu/detail/CommandBufferImpl.h"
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
} // namespace detail

} // namespace orv::gpu

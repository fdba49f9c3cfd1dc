#pragma once

// Typed command recording. A recording callback receives a CommandEncoder; its scopes hand a
// narrower encoder to a nested callback that is valid only during that callback. The encoders
// and their scopes allocate nothing of their own: a scope's state lives on the stack, its
// callback is taken by reference, and the arrays a command needs are kept by the command buffer.

#include "engine/core/FunctionRef.h"
#include "engine/gpu/Enums.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace orv::gpu {

class Buffer;
class ComputePipeline;
class GraphicsPipeline;
class Image;
class RaytracingPipeline;
class ShaderStruct;

struct ImageBarrierDesc {
    EPipelineStage srcStage = EPipelineStage::None;
    EAccess srcAccess = EAccess::None;
    EPipelineStage dstStage = EPipelineStage::None;
    EAccess dstAccess = EAccess::None;
    EImageLayout newLayout = EImageLayout::General;
    bool force = false; // record the barrier even when the image is already in newLayout
};

struct ColorAttachmentDesc {
    Image* image = nullptr;
    ELoadOp loadOp = ELoadOp::Load;
    EStoreOp storeOp = EStoreOp::Store;
    glm::vec4 clearColor{0.0f};
};

struct DepthAttachmentDesc {
    Image* image = nullptr;
    ELoadOp loadOp = ELoadOp::Load;
    EStoreOp storeOp = EStoreOp::Store;
    float clearDepth = 1.0f;
};

struct RenderPassDesc {
    GraphicsPipeline* pipeline = nullptr;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t layerCount = 1;
    std::vector<ColorAttachmentDesc> colorAttachments;
    std::optional<DepthAttachmentDesc> depthAttachment;
};

struct ComputePassDesc {
    ComputePipeline* pipeline = nullptr;
};

struct VertexBufferBinding {
    const Buffer* buffer = nullptr; // null binds no buffer at that slot
    std::uint64_t offset = 0;
};

class RenderEncoder;
class ComputeEncoder;
class RaytracingEncoder;
class TransferEncoder;

class CommandEncoder {
public:
    struct State;
    explicit CommandEncoder(State& state);
    ~CommandEncoder();
    CommandEncoder(const CommandEncoder&) = delete;
    CommandEncoder& operator=(const CommandEncoder&) = delete;

    // Records one layout transition of the whole image (every level and layer), unless the
    // image already is in the new layout and the description does not force it. The only
    // operation that changes an image's tracked layout.
    void TransitionImage(Image& image, const ImageBarrierDesc& desc) const;
    // The same, ordered after every earlier command's writes and before every later command.
    void TransitionImage(Image& image, EImageLayout newLayout) const;

    void RenderPass(const RenderPassDesc& desc, FunctionRef<void(const RenderEncoder&)> record) const;
    void ComputePass(const ComputePassDesc& desc, FunctionRef<void(const ComputeEncoder&)> record) const;
    void RaytracingPass(const RaytracingPipeline& pipeline, FunctionRef<void(const RaytracingEncoder&)> record) const;
    void TransferPass(FunctionRef<void(const TransferEncoder&)> record) const;

    // Debug-utils label regions; the default colour is white.
    void BeginLabel(std::string_view name, const glm::vec4& color = glm::vec4(1.0f)) const;
    void EndLabel() const;

    // The GPU layer's view (engine/gpu/detail/EncoderState.h).
    State& GetState() const { return *m_State; }

private:
    State* m_State;
};

class RenderEncoder {
public:
    struct State;
    explicit RenderEncoder(State& state);
    ~RenderEncoder(); // ends the rendering
    RenderEncoder(const RenderEncoder&) = delete;
    RenderEncoder& operator=(const RenderEncoder&) = delete;

    void BindVertexBuffers(std::uint32_t firstBinding, const std::vector<VertexBufferBinding>& bindings) const;
    void BindIndexBuffer(const Buffer& buffer, std::uint64_t offset) const; // 32-bit indices
    // Push constants at offset 0 for every stage of the bound pipeline; a size that is not a
    // whole number of 32-bit words or exceeds the pipeline's range is refused with
    // std::invalid_argument.
    void PushConstants(std::uint32_t size, const void* data) const;
    // The whole block: its bytes and their count; a block larger than the pipeline's
    // push-constant range is refused with std::invalid_argument.
    void PushConstants(const ShaderStruct& block) const;
    void Draw(std::uint32_t vertexCount, std::uint32_t instanceCount, std::uint32_t firstVertex,
              std::uint32_t firstInstance) const;
    void DrawIndexed(std::uint32_t indexCount, std::uint32_t instanceCount, std::uint32_t firstIndex,
                     std::int32_t vertexOffset, std::uint32_t firstInstance) const;
    // drawCount draws whose arguments (four u32 each) the GPU reads from `buffer`.
    void DrawIndirect(const Buffer& buffer, std::uint64_t offset, std::uint32_t drawCount, std::uint32_t stride) const;
    void SetViewport(const glm::vec2& offset, const glm::vec2& size, const glm::vec2& depthRange) const;
    // Negative offset components become 0.
    void SetScissor(const glm::ivec2& offset, const glm::uvec2& extent) const;

    State& GetState() const { return *m_State; }

private:
    State* m_State;
};

class ComputeEncoder {
public:
    struct State;
    explicit ComputeEncoder(State& state);
    ~ComputeEncoder();
    ComputeEncoder(const ComputeEncoder&) = delete;
    ComputeEncoder& operator=(const ComputeEncoder&) = delete;

    // Push constants at offset 0 for every stage of the bound pipeline; a size that is not a
    // whole number of 32-bit words or exceeds the pipeline's range is refused with
    // std::invalid_argument.
    void PushConstants(std::uint32_t size, const void* data) const;
    // The whole block: its bytes and their count; a block larger than the pipeline's
    // push-constant range is refused with std::invalid_argument.
    void PushConstants(const ShaderStruct& block) const;
    void Dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z) const;
    // Group counts x, y, z (three u32) read by the GPU from `buffer` at `offset`.
    void DispatchIndirect(const Buffer& buffer, std::uint64_t offset) const;
    // Orders the storage writes of every earlier dispatch before the reads and writes of every
    // later one, over all buffers and images (chained dispatches within one pass).
    void MemoryBarrier() const;
    // The same for one image, in the layout it is in; nothing for an image in no layout yet.
    void MemoryBarrier(const Image& image) const;
    // Before this pass rewrites a buffer that earlier work reads (skinned vertex streams
    // rewritten every frame while the previous frame's vertex shaders, ray queries and
    // structure builds may still read them): orders every earlier read and write of the
    // buffer (vertex input, indirect arguments, vertex, fragment, compute and ray-tracing
    // shaders, acceleration-structure builds, copies; this frame's and those still in flight)
    // before the storage reads and writes of later dispatches. Over all buffers without one.
    void RewriteBarrier() const;
    void RewriteBarrier(const Buffer& buffer) const;

    State& GetState() const { return *m_State; }

private:
    State* m_State;
};

class RaytracingEncoder {
public:
    struct State;
    explicit RaytracingEncoder(State& state);
    ~RaytracingEncoder();
    RaytracingEncoder(const RaytracingEncoder&) = delete;
    RaytracingEncoder& operator=(const RaytracingEncoder&) = delete;

    // Push constants at offset 0 for every stage of the bound pipeline; a size that is not a
    // whole number of 32-bit words or exceeds the pipeline's range is refused with
    // std::invalid_argument.
    void PushConstants(std::uint32_t size, const void* data) const;
    // The whole block: its bytes and their count; a block larger than the pipeline's
    // push-constant range is refused with std::invalid_argument.
    void PushConstants(const ShaderStruct& block) const;
    void TraceRays(const glm::uvec3& size) const;

    State& GetState() const { return *m_State; }

private:
    State* m_State;
};

class TransferEncoder {
public:
    struct State;
    explicit TransferEncoder(State& state);
    ~TransferEncoder();
    TransferEncoder(const TransferEncoder&) = delete;
    TransferEncoder& operator=(const TransferEncoder&) = delete;

    // Copies a region of the same size between the images, each in its tracked layout,
    // without scaling. The extent is clamped to what fits in both images.
    void Blit(const Image& source, const Image& destination, const glm::uvec3& sourceOffset,
              const glm::uvec3& destinationOffset, const glm::uvec3& extent) const;
    // Tightly packed texels from the start of `source` into `destination`, which must be in
    // the TRANSFER_DST_OPTIMAL layout.
    void CopyBufferToImage(const Buffer& source, const Image& destination, std::uint32_t mipLevel,
                           const glm::uvec3& offset, const glm::uvec3& extent) const;
    // Copies mip 0, layer 0 of `source` into `destination`, each in its tracked layout (a
    // transfer layout or GENERAL), from the origin over the extent both images share. The
    // formats must be copy-compatible; depth images copy their depth aspect.
    void CopyImage(const Image& source, const Image& destination) const;
    // Makes earlier writes to the whole buffer (ray-tracing, fragment and compute shaders,
    // transfers) visible to every later use: shader reads and writes (atomics included),
    // uniforms, indirect arguments, indices, vertex attributes and copies.
    void BufferBarrier(const Buffer& buffer) const;
    // Clears every level and layer of `image`, which must be in the TRANSFER_DST_OPTIMAL or
    // GENERAL layout: a colour image to `colour`, a depth image to `depth`.
    void ClearColor(const Image& image, const glm::vec4& colour) const;
    void ClearDepth(const Image& image, float depth) const;
    // Writes `value` into every 32-bit word of the buffer (which needs transfer destination).
    void FillBuffer(const Buffer& buffer, std::uint32_t value) const;

    State& GetState() const { return *m_State; }

private:
    State* m_State;
};

} // namespace orv::gpu

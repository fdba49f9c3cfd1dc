/*
 * Records GPU commands through a family of short-lived encoders. CommandEncoder wraps the state
 * Record sets up and opens render, compute, raytracing and transfer passes, each making a child
 * encoder on the stack whose State points at the same command buffer and, where one is used, the
 * pipeline. RenderEncoder's destructor ends dynamic rendering, so a render pass ends when its
 * callback returns. Image layouts live in Image::Impl::layout: RecordImageBarrier updates that
 * value when it records a transition, and copies, blits and clears take the image's current layout
 * from it. The free helpers turn engine enums into Vulkan values and check push-constant sizes.
 */
#include "engine/gpu/detail/EncoderState.h"

#include "engine/gpu/detail/BufferImpl.h"
#include "engine/gpu/detail/ImageImpl.h"
#include "engine/gpu/ShaderStruct.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

namespace orv::gpu {
namespace {

// Enum values with no Vulkan counterpart map to kNoVulkanValue and are refused with the number
// they carry.
vk::AttachmentLoadOp LoadOp(ELoadOp op)
{
    const auto value = ToVkLoadOp(op);
    if (value == kNoVulkanValue) {
        throw std::invalid_argument(
            fmt::format("CommandEncoder: invalid attachment load operation {}", static_cast<std::int32_t>(op)));
    }
    return static_cast<vk::AttachmentLoadOp>(value);
}

vk::AttachmentStoreOp StoreOp(EStoreOp op)
{
    const auto value = ToVkStoreOp(op);
    if (value == kNoVulkanValue) {
        throw std::invalid_argument(
            fmt::format("CommandEncoder: invalid attachment store operation {}", static_cast<std::int32_t>(op)));
    }
    return static_cast<vk::AttachmentStoreOp>(value);
}

// Every push starts at offset 0 and is made for all shader stages at once, through the
// dispatcher's raw entry point.
void PushAllStages(const vk::raii::CommandBuffer& cmd, const detail::PipelineObjects& pipeline, std::uint32_t size,
                   const void* data)
{
    cmd.getDispatcher()->vkCmdPushConstants(static_cast<VkCommandBuffer>(*cmd),
                                            static_cast<VkPipelineLayout>(*pipeline.layout), VK_SHADER_STAGE_ALL, 0,
                                            size, data);
}

// Raw bytes: a whole number of 32-bit words within the pipeline's range, as Vulkan requires;
// anything else is refused instead of reaching the driver.
void PushBytes(const vk::raii::CommandBuffer& cmd, const detail::PipelineObjects& pipeline, std::uint32_t size,
               const void* data)
{
    // Example: 6 bytes fail because 6 % 4 = 2; 0 bytes pass the check and record nothing.
    if (size % 4 != 0 || size > pipeline.pushConstantSize) {
        throw std::invalid_argument(fmt::format("CommandEncoder: {} bytes of push constants do not fit the "
                                                "pipeline's {}-byte range in whole 32-bit words",
                                                size, pipeline.pushConstantSize));
    }
    if (size != 0) {
        PushAllStages(cmd, pipeline, size, data);
    }
}

// A block whose size is not a whole number of 32-bit words goes out zero-padded (the
// pipeline's range is rounded up the same way). A block larger than the range is refused.
void PushBlock(const vk::raii::CommandBuffer& cmd, const detail::PipelineObjects& pipeline, const ShaderStruct& block)
{
    const auto size = block.Size();
    if (size > pipeline.pushConstantSize) {
        throw std::invalid_argument(fmt::format("CommandEncoder: the {}-byte block '{}' exceeds the pipeline's "
                                                "{}-byte push-constant range",
                                                size, block.desc ? block.desc->name : std::string(),
                                                pipeline.pushConstantSize));
    }
    if (size % 4 == 0) {
        PushAllStages(cmd, pipeline, size, block.Data());
        return;
    }
    std::vector<std::uint8_t> padded(block.data);
    // Example: a 10-byte block becomes (10 + 3) / 4 * 4 = 12 bytes, with the last two set to zero.
    padded.resize((size + 3) / 4 * 4, 0);
    PushAllStages(cmd, pipeline, static_cast<std::uint32_t>(padded.size()), padded.data());
}

// Binds the pipeline and then the bindless set as set 0; a state without a bindless set binds the
// pipeline only.
void BindPipelineAndTable(const CommandEncoder& parent, vk::PipelineBindPoint bindPoint,
                          const detail::PipelineObjects& pipeline)
{
    const auto& state = parent.GetState();
    state.Cmd().bindPipeline(bindPoint, *pipeline.pipeline);
    if (state.bindlessSet) {
        state.Cmd().bindDescriptorSets(bindPoint, *pipeline.layout, 0, state.bindlessSet, {});
    }
}

// The one aspect a copy addresses: depth for depth formats (also with stencil), stencil for
// stencil-only formats, colour otherwise.
vk::ImageAspectFlags CopyAspect(const Image& image)
{
    const auto aspect = image.GetImpl().aspect;
    if (aspect & vk::ImageAspectFlagBits::eDepth) {
        return vk::ImageAspectFlagBits::eDepth;
    }
    return aspect;
}

// A dispatch's storage writes (atomics included) and the next dispatch's reads and writes.
constexpr detail::MemoryScope kComputeWrites{vk::PipelineStageFlagBits2::eComputeShader,
                                             vk::AccessFlagBits2::eShaderWrite};
constexpr detail::MemoryScope kComputeUses{vk::PipelineStageFlagBits2::eComputeShader,
                                           vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite};

template <typename Record>
void RequireCallable(const Record& record)
{
    // An empty callable is refused before any command for the pass is recorded.
    if (!record) {
        throw std::bad_function_call();
    }
}

} // namespace

namespace detail {

// Clamps a blit to both images axis by axis, or gives nothing when no texel would be copied.
// Example on x: source width 64, offset 10; destination width 32, offset 20; extent 100 gives
// min(100, 54, 12) = 12. An offset at or past an image's size, or a requested extent of 0, gives
// nullopt.
std::optional<BlitRegion> ClampBlitRegion(const glm::uvec3& sourceSize, const glm::uvec3& destinationSize,
                                          const glm::uvec3& sourceOffset, const glm::uvec3& destinationOffset,
                                          const glm::uvec3& extent)
{
    BlitRegion region{sourceOffset, destinationOffset, extent};
    for (int axis = 0; axis < 3; ++axis) {
        if (sourceOffset[axis] >= sourceSize[axis] || destinationOffset[axis] >= destinationSize[axis]) {
            return std::nullopt;
        }
        region.extent[axis] = std::min(
            {extent[axis], sourceSize[axis] - sourceOffset[axis], destinationSize[axis] - destinationOffset[axis]});
        if (region.extent[axis] == 0) {
            return std::nullopt;
        }
    }
    return region;
}

ImageBarrierDesc ShortTransition(EImageLayout newLayout)
{
    // Everything recorded before waits to finish its writes, and everything after waits for
    // the transition: callers use this form before attachments, blits and presents alike.
    return {EPipelineStage::AllCommands,
            EAccess::MemoryWrite,
            EPipelineStage::AllCommands,
            EAccess::MemoryRead | EAccess::MemoryWrite,
            newLayout,
            false};
}

void RecordMemoryBarrier(const vk::raii::CommandBuffer& cmd, const MemoryScope& source, const MemoryScope& destination,
                         vk::Buffer buffer)
{
    // A null buffer gives a global memory barrier that covers every resource.
    if (!buffer) {
        const auto barrier = vk::MemoryBarrier2{}
                                 .setSrcStageMask(source.stages)
                                 .setSrcAccessMask(source.access)
                                 .setDstStageMask(destination.stages)
                                 .setDstAccessMask(destination.access);
        cmd.pipelineBarrier2(vk::DependencyInfo{}.setMemoryBarriers(barrier));
        return;
    }
    // Covers the whole buffer; ignored queue families mean no ownership transfer.
    const auto barrier = vk::BufferMemoryBarrier2{}
                             .setSrcStageMask(source.stages)
                             .setSrcAccessMask(source.access)
                             .setDstStageMask(destination.stages)
                             .setDstAccessMask(destination.access)
                             .setSrcQueueFamilyIndex(VK_QUEUE_FAMILY_IGNORED)
                             .setDstQueueFamilyIndex(VK_QUEUE_FAMILY_IGNORED)
                             .setBuffer(buffer)
                             .setOffset(0)
                             .setSize(VK_WHOLE_SIZE);
    cmd.pipelineBarrier2(vk::DependencyInfo{}.setBufferMemoryBarriers(barrier));
}

void RecordImageBarrier(const vk::raii::CommandBuffer& cmd, Image::Impl& target, const ImageBarrierDesc& desc)
{
    const auto newLayout = static_cast<vk::ImageLayout>(ToVkImageLayout(desc.newLayout));
    // force lets a caller record a barrier even when the layout stays the same.
    if (newLayout == target.layout && !desc.force) {
        return;
    }

    // Every aspect, level and layer: the layout is tracked for the image as a whole, and its
    // view (which descriptors and attachments use) covers all of them. A depth-and-stencil
    // image changes layout as a whole.
    const auto aspect = target.aspect;
    const vk::ImageMemoryBarrier2 barrier{
        vk::PipelineStageFlags2(ToVkPipelineStages(desc.srcStage)),
        vk::AccessFlags2(ToVkAccess(desc.srcAccess)),
        vk::PipelineStageFlags2(ToVkPipelineStages(desc.dstStage)),
        vk::AccessFlags2(ToVkAccess(desc.dstAccess)),
        target.layout,
        newLayout,
        VK_QUEUE_FAMILY_IGNORED,
        VK_QUEUE_FAMILY_IGNORED,
        target.image,
        vk::ImageSubresourceRange{aspect, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS}};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
    // The tracked layout changes at recording time, so every later recording assumes this
    // transition has already run on the GPU.
    target.layout = newLayout;
}

} // namespace detail

// CommandEncoder ---------------------------------------------------------------------------

CommandEncoder::CommandEncoder(State& state) : m_State(&state)
{}
// Keeps only a pointer to the state, which must outlive the encoder.
CommandEncoder::~CommandEncoder() = default;

void CommandEncoder::TransitionImage(Image& image, const ImageBarrierDesc& desc) const
{
    detail::RecordImageBarrier(m_State->Cmd(), image.GetImpl(), desc);
}

void CommandEncoder::TransitionImage(Image& image, EImageLayout newLayout) const
{
    TransitionImage(image, detail::ShortTransition(newLayout));
}

void CommandEncoder::RenderPass(const RenderPassDesc& desc, FunctionRef<void(const RenderEncoder&)> record) const
{
    RequireCallable(record);
    // The vector lives in the command buffer and is refilled on every pass, so no allocation
    // happens per frame.
    auto& colors = m_State->commandBuffer->colorAttachments;
    colors.clear();
    for (const auto& attachment : desc.colorAttachments) {
        const auto& c = attachment.clearColor;
        // The layout is fixed to COLOR_ATTACHMENT_OPTIMAL, so the image must already be in that
        // layout; it is not checked against the tracked one.
        colors.push_back(vk::RenderingAttachmentInfo{*attachment.image->GetImpl().view,
                                                     vk::ImageLayout::eColorAttachmentOptimal,
                                                     vk::ResolveModeFlagBits::eNone,
                                                     {},
                                                     vk::ImageLayout::eUndefined,
                                                     LoadOp(attachment.loadOp),
                                                     StoreOp(attachment.storeOp),
                                                     vk::ClearColorValue{c.r, c.g, c.b, c.a}});
    }
    std::optional<vk::RenderingAttachmentInfo> depth;
    if (desc.depthAttachment) {
        const auto& attachment = *desc.depthAttachment;
        // Stencil is always cleared to 0; the image must already be in DEPTH_ATTACHMENT_OPTIMAL.
        depth = vk::RenderingAttachmentInfo{
            *attachment.image->GetImpl().view, vk::ImageLayout::eDepthAttachmentOptimal,
            vk::ResolveModeFlagBits::eNone,    {},
            vk::ImageLayout::eUndefined,       LoadOp(attachment.loadOp),
            StoreOp(attachment.storeOp),       vk::ClearDepthStencilValue{attachment.clearDepth, 0}};
    }
    vk::RenderingInfo info{{}, vk::Rect2D{{desc.x, desc.y}, {desc.width, desc.height}}, desc.layerCount, 0};
    info.colorAttachmentCount = static_cast<std::uint32_t>(colors.size());
    // Vulkan takes a null pointer for no colour attachments; the depth pointer refers to the local
    // optional, which only beginRendering reads.
    info.pColorAttachments = colors.empty() ? nullptr : colors.data();
    info.pDepthAttachment = depth ? &*depth : nullptr;

    const auto& cmd = m_State->Cmd();
    cmd.beginRendering(info);
    // A pass without a pipeline binds nothing, and its encoder carries a null pipeline.
    const auto* pipeline = desc.pipeline ? &desc.pipeline->GetImpl() : nullptr;
    if (pipeline) {
        BindPipelineAndTable(*this, vk::PipelineBindPoint::eGraphics, *pipeline);
    }
    RenderEncoder::State state{this, m_State->commandBuffer, pipeline};
    // The encoder's destructor calls endRendering, after record returns or while an exception
    // leaves this scope.
    RenderEncoder encoder(state);
    record(encoder);
}

void CommandEncoder::ComputePass(const ComputePassDesc& desc, FunctionRef<void(const ComputeEncoder&)> record) const
{
    RequireCallable(record);
    // desc.pipeline is dereferenced without a check, so a compute pass needs a pipeline.
    const auto& pipeline = desc.pipeline->GetImpl();
    BindPipelineAndTable(*this, vk::PipelineBindPoint::eCompute, pipeline);
    ComputeEncoder::State state{this, m_State->commandBuffer, &pipeline};
    ComputeEncoder encoder(state);
    record(encoder);
}

void CommandEncoder::RaytracingPass(const RaytracingPipeline& pipeline,
                                    FunctionRef<void(const RaytracingEncoder&)> record) const
{
    RequireCallable(record);
    const auto& impl = pipeline.GetImpl();
    BindPipelineAndTable(*this, vk::PipelineBindPoint::eRayTracingKHR, impl);
    RaytracingEncoder::State state{this, m_State->commandBuffer, &impl};
    RaytracingEncoder encoder(state);
    record(encoder);
}

void CommandEncoder::TransferPass(FunctionRef<void(const TransferEncoder&)> record) const
{
    RequireCallable(record);
    // A transfer pass binds nothing; its encoder only carries the parent and the command buffer.
    TransferEncoder::State state{this, m_State->commandBuffer};
    TransferEncoder encoder(state);
    record(encoder);
}

void CommandEncoder::BeginLabel(std::string_view name, const glm::vec4& color) const
{
    // A terminated copy on the stack; a longer name is cut.
    std::array<char, 256> text{};
    // copy writes at most 255 characters and never a terminator; the zero-filled array supplies
    // it. Example: a 300-character name keeps its first 255.
    name.copy(text.data(), text.size() - 1);
    m_State->Cmd().beginDebugUtilsLabelEXT(vk::DebugUtilsLabelEXT{text.data(), {color.r, color.g, color.b, color.a}});
}

void CommandEncoder::EndLabel() const
{
    m_State->Cmd().endDebugUtilsLabelEXT();
}

// RenderEncoder ----------------------------------------------------------------------------

RenderEncoder::RenderEncoder(State& state) : m_State(&state)
{}

RenderEncoder::~RenderEncoder()
{
    m_State->commandBuffer->commandBuffer.endRendering();
}

// Both vectors are refilled on every call; a binding without a buffer passes a null handle at its
// slot.
void RenderEncoder::BindVertexBuffers(std::uint32_t firstBinding,
                                      const std::vector<VertexBufferBinding>& bindings) const
{
    auto& buffers = m_State->commandBuffer->vertexBuffers;
    auto& offsets = m_State->commandBuffer->vertexOffsets;
    buffers.clear();
    offsets.clear();
    for (const auto& binding : bindings) {
        buffers.push_back(binding.buffer ? binding.buffer->GetImpl().buffer : vk::Buffer{});
        offsets.push_back(binding.offset);
    }
    m_State->commandBuffer->commandBuffer.bindVertexBuffers(firstBinding, buffers, offsets);
}

void RenderEncoder::BindIndexBuffer(const Buffer& buffer, std::uint64_t offset) const
{
    // Indices are always read as 32-bit values.
    m_State->commandBuffer->commandBuffer.bindIndexBuffer(buffer.GetImpl().buffer, offset, vk::IndexType::eUint32);
}

void RenderEncoder::PushConstants(std::uint32_t size, const void* data) const
{
    PushBytes(m_State->commandBuffer->commandBuffer, *m_State->pipeline, size, data);
}

void RenderEncoder::PushConstants(const ShaderStruct& block) const
{
    PushBlock(m_State->commandBuffer->commandBuffer, *m_State->pipeline, block);
}

void RenderEncoder::Draw(std::uint32_t vertexCount, std::uint32_t instanceCount, std::uint32_t firstVertex,
                         std::uint32_t firstInstance) const
{
    m_State->commandBuffer->commandBuffer.draw(vertexCount, instanceCount, firstVertex, firstInstance);
}

void RenderEncoder::DrawIndexed(std::uint32_t indexCount, std::uint32_t instanceCount, std::uint32_t firstIndex,
                                std::int32_t vertexOffset, std::uint32_t firstInstance) const
{
    m_State->commandBuffer->commandBuffer.drawIndexed(indexCount, instanceCount, firstIndex, vertexOffset,
                                                      firstInstance);
}

void RenderEncoder::DrawIndirect(const Buffer& buffer, std::uint64_t offset, std::uint32_t drawCount,
                                 std::uint32_t stride) const
{
    m_State->commandBuffer->commandBuffer.drawIndirect(buffer.GetImpl().buffer, offset, drawCount, stride);
}

void RenderEncoder::SetViewport(const glm::vec2& offset, const glm::vec2& size, const glm::vec2& depthRange) const
{
    // Always sets viewport 0, with the depth range taken from x and y.
    m_State->commandBuffer->commandBuffer.setViewport(
        0, vk::Viewport{offset.x, offset.y, size.x, size.y, depthRange.x, depthRange.y});
}

void RenderEncoder::SetScissor(const glm::ivec2& offset, const glm::uvec2& extent) const
{
    // Negative offsets are raised to 0, as Vulkan requires; the extent stays as given. Example:
    // offset (-5, 10) becomes (0, 10).
    m_State->commandBuffer->commandBuffer.setScissor(
        0, vk::Rect2D{{std::max(offset.x, 0), std::max(offset.y, 0)}, {extent.x, extent.y}});
}

// ComputeEncoder ---------------------------------------------------------------------------

ComputeEncoder::ComputeEncoder(State& state) : m_State(&state)
{}
ComputeEncoder::~ComputeEncoder() = default;

void ComputeEncoder::PushConstants(std::uint32_t size, const void* data) const
{
    PushBytes(m_State->commandBuffer->commandBuffer, *m_State->pipeline, size, data);
}

void ComputeEncoder::PushConstants(const ShaderStruct& block) const
{
    PushBlock(m_State->commandBuffer->commandBuffer, *m_State->pipeline, block);
}

void ComputeEncoder::Dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z) const
{
    m_State->commandBuffer->commandBuffer.dispatch(x, y, z);
}

void ComputeEncoder::DispatchIndirect(const Buffer& buffer, std::uint64_t offset) const
{
    m_State->commandBuffer->commandBuffer.dispatchIndirect(buffer.GetImpl().buffer, offset);
}

// A global barrier between one dispatch's storage writes and the next dispatch's reads and writes.
void ComputeEncoder::MemoryBarrier() const
{
    detail::RecordMemoryBarrier(m_State->commandBuffer->commandBuffer, kComputeWrites, kComputeUses);
}

// Makes the next dispatch wait for earlier reads and writes before it writes again; the overload
// below limits this to one buffer.
void ComputeEncoder::RewriteBarrier() const
{
    detail::RecordMemoryBarrier(m_State->commandBuffer->commandBuffer, detail::kBufferReadersAndWriters, kComputeUses);
}

void ComputeEncoder::RewriteBarrier(const Buffer& buffer) const
{
    detail::RecordMemoryBarrier(m_State->commandBuffer->commandBuffer, detail::kBufferReadersAndWriters, kComputeUses,
                                buffer.GetImpl().buffer);
}

void ComputeEncoder::MemoryBarrier(const Image& image) const
{
    auto& target = image.GetImpl();
    // Runs before the layout conversion below, so an image with no layout never reaches it.
    if (target.layout == vk::ImageLayout::eUndefined) {
        return; // no shader can have written an image in no layout
    }
    detail::RecordImageBarrier(m_State->commandBuffer->commandBuffer, target,
                               ImageBarrierDesc{
                                   .srcStage = EPipelineStage::ComputeShader,
                                   .srcAccess = EAccess::ShaderWrite,
                                   .dstStage = EPipelineStage::ComputeShader,
                                   .dstAccess = EAccess::ShaderRead | EAccess::ShaderWrite,
                                   // The engine's number of the layout it is in (the tracked
                                   // Vulkan value is not one: a cast would name another layout).
                                   .newLayout = FromVkImageLayout(static_cast<std::uint32_t>(target.layout)),
                                   .force = true,
                               });
}

// RaytracingEncoder ------------------------------------------------------------------------

RaytracingEncoder::RaytracingEncoder(State& state) : m_State(&state)
{}
RaytracingEncoder::~RaytracingEncoder() = default;

void RaytracingEncoder::PushConstants(std::uint32_t size, const void* data) const
{
    PushBytes(m_State->commandBuffer->commandBuffer, *m_State->pipeline, size, data);
}

void RaytracingEncoder::PushConstants(const ShaderStruct& block) const
{
    PushBlock(m_State->commandBuffer->commandBuffer, *m_State->pipeline, block);
}

void RaytracingEncoder::TraceRays(const glm::uvec3& size) const
{
    const auto& p = *m_State->pipeline;
    // Uses the shader binding table regions stored with the pipeline for the four shader groups.
    m_State->commandBuffer->commandBuffer.traceRaysKHR(p.raygen, p.miss, p.hit, p.callable, size.x, size.y, size.z);
}

// TransferEncoder --------------------------------------------------------------------------

TransferEncoder::TransferEncoder(State& state) : m_State(&state)
{}
TransferEncoder::~TransferEncoder() = default;

void TransferEncoder::Blit(const Image& source, const Image& destination, const glm::uvec3& sourceOffset,
                           const glm::uvec3& destinationOffset, const glm::uvec3& extent) const
{
    const auto& src = source.GetImpl();
    const auto& dst = destination.GetImpl();
    const auto region =
        detail::ClampBlitRegion(source.GetExtent(), destination.GetExtent(), sourceOffset, destinationOffset, extent);
    if (!region) {
        return;
    }

    const auto corner = [](const glm::uvec3& v) {
        return vk::Offset3D{static_cast<std::int32_t>(v.x), static_cast<std::int32_t>(v.y),
                            static_cast<std::int32_t>(v.z)};
    };
    // Colour aspect, mip 0 and layer 0 only.
    const vk::ImageSubresourceLayers layers{vk::ImageAspectFlagBits::eColor, 0, 0, 1};
    // Source and destination boxes have the same size, so nothing is scaled. Example: source
    // offset (10, 0, 0) with extent (12, 8, 1) gives corners (10, 0, 0) and (22, 8, 1).
    const vk::ImageBlit blit{layers,
                             {corner(region->sourceOffset), corner(region->sourceOffset + region->extent)},
                             layers,
                             {corner(region->destinationOffset), corner(region->destinationOffset + region->extent)}};
    // Both images are used in their tracked layouts; nearest filtering keeps texels unchanged.
    m_State->commandBuffer->commandBuffer.blitImage(src.image, src.layout, dst.image, dst.layout, blit,
                                                    vk::Filter::eNearest);
}

void TransferEncoder::CopyBufferToImage(const Buffer& source, const Image& destination, std::uint32_t mipLevel,
                                        const glm::uvec3& offset, const glm::uvec3& extent) const
{
    // Buffer offset 0 and a row length and image height of 0 mean tightly packed data at the start
    // of the buffer; one layer only.
    const vk::BufferImageCopy region{0,
                                     0,
                                     0,
                                     vk::ImageSubresourceLayers{CopyAspect(destination), mipLevel, 0, 1},
                                     vk::Offset3D{static_cast<std::int32_t>(offset.x),
                                                  static_cast<std::int32_t>(offset.y),
                                                  static_cast<std::int32_t>(offset.z)},
                                     vk::Extent3D{extent.x, extent.y, extent.z}};
    // The image must already be in TRANSFER_DST_OPTIMAL; the tracked layout is not used here.
    m_State->commandBuffer->commandBuffer.copyBufferToImage(source.GetImpl().buffer, destination.GetImpl().image,
                                                            vk::ImageLayout::eTransferDstOptimal, region);
}

void TransferEncoder::CopyImage(const Image& source, const Image& destination) const
{
    const auto& src = source.GetImpl();
    const auto& dst = destination.GetImpl();
    // The overlap of the two images from the origin. Example: 64x64x1 into 32x48x1 copies 32x48x1
    // texels of mip 0, layer 0.
    const vk::Extent3D extent{std::min(src.extent.width, dst.extent.width),
                              std::min(src.extent.height, dst.extent.height),
                              std::min(src.extent.depth, dst.extent.depth)};
    const vk::ImageCopy region{vk::ImageSubresourceLayers{CopyAspect(source), 0, 0, 1},
                               {},
                               vk::ImageSubresourceLayers{CopyAspect(destination), 0, 0, 1},
                               {},
                               extent};
    m_State->commandBuffer->commandBuffer.copyImage(src.image, src.layout, dst.image, dst.layout, region);
}

void TransferEncoder::BufferBarrier(const Buffer& buffer) const
{
    // Makes earlier writes to the buffer visible to every later use of it.
    detail::RecordMemoryBarrier(m_State->commandBuffer->commandBuffer, detail::kBufferWriters, detail::kBufferUsers,
                                buffer.GetImpl().buffer);
}

void TransferEncoder::ClearColor(const Image& image, const glm::vec4& colour) const
{
    const auto& target = image.GetImpl();
    // Clears every level and layer in the image's tracked layout.
    m_State->commandBuffer->commandBuffer.clearColorImage(
        target.image, target.layout, vk::ClearColorValue{colour.r, colour.g, colour.b, colour.a},
        vk::ImageSubresourceRange{target.aspect, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS});
}

void TransferEncoder::ClearDepth(const Image& image, float depth) const
{
    const auto& target = image.GetImpl();
    // The stencil value is 0; it is cleared only when the image's aspect includes stencil.
    m_State->commandBuffer->commandBuffer.clearDepthStencilImage(
        target.image, target.layout, vk::ClearDepthStencilValue{depth, 0},
        vk::ImageSubresourceRange{target.aspect, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS});
}

void TransferEncoder::FillBuffer(const Buffer& buffer, std::uint32_t value) const
{
    // Repeats the 32-bit value over the whole buffer; with VK_WHOLE_SIZE Vulkan rounds the size
    // down to a multiple of 4 bytes.
    m_State->commandBuffer->commandBuffer.fillBuffer(buffer.GetImpl().buffer, 0, VK_WHOLE_SIZE, value);
}

} // namespace orv::gpu

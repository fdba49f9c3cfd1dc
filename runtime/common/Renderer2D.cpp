/*
 * Collects the frame's 2D shapes and draws them with one compute pass over a storage image.
 * AddShape and AddText append to m_Shapes. Render counts the drawable shapes and grows the shape
 * buffer if it is too small. It then packs those shapes in order into staging memory, commits
 * them, transitions the output, and dispatches with the buffer's address, the count and the
 * output's slot. Every Render that returns normally empties the list, so a shape lives for one
 * frame.
 */
#include "runtime/common/Renderer2D.h"

#include "engine/gpu/Buffer.h"
#include "engine/gpu/CommandEncoder.h"
#include "engine/gpu/Device.h"
#include "engine/gpu/Image.h"
#include "engine/gpu/Pipeline.h"
#include "engine/gpu/ShaderCache.h"
#include "engine/gpu/ShaderModule.h"

#include <fmt/format.h>

#include <glm/matrix.hpp>

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace tarnel::common {

using orv::gpu::EAccess;
using orv::gpu::EImageLayout;
using orv::gpu::EPipelineStage;

namespace {

constexpr const char* kModulePath = "/shaders/2d/shape2d.slang.spv";
constexpr std::uint32_t kGroupSize = 16;

// The GPU record, in the shader's scalar layout.
struct ShapeRecord {
    // Member order and types must match the shader's record: four 4-byte scalars (16 bytes), three
    // row vectors (48), the colour (16) and two vec2 (16) make the 96 bytes the assertion below
    // checks.
    std::uint32_t type;
    std::uint32_t image;
    std::uint32_t imageIsMsdf;
    float msdfScale;
    glm::vec4 rows[3];
    glm::vec4 color;
    glm::vec2 uvOffset;
    glm::vec2 uvScale;
};
static_assert(sizeof(ShapeRecord) == Renderer2D::kShapeRecordSize);

// The pass reads what the post effects wrote and writes the image again: it waits for every
// earlier write and read of the image. Forced, because the image usually is in GENERAL
// already, and a transition that changes no layout would record no barrier at all.
constexpr orv::gpu::ImageBarrierDesc kOutputBarrier{
    .srcStage = EPipelineStage::AllCommands,
    .srcAccess = EAccess::MemoryRead | EAccess::MemoryWrite,
    .dstStage = EPipelineStage::ComputeShader,
    .dstAccess = EAccess::ShaderRead | EAccess::ShaderWrite,
    .newLayout = EImageLayout::General,
    .force = true,
};

// Rounds up so partial groups still cover the edge: a 1920 x 1080 x 1 image gives 120 x 68 x 1
// groups, since 1080 / 16 = 67.5.
std::uint32_t s_Groups(std::uint32_t size)
{
    return (size + kGroupSize - 1) / kGroupSize;
}

} // namespace

Renderer2D::Renderer2D(orv::gpu::Device& device) : m_Device(device)
{
    orv::gpu::ShaderModule* module = device.GetShaderCache().Get(kModulePath);
    const orv::gpu::ShaderStructDesc* block = module->FindStruct("PushConstants");
    // The block is instantiated once here and reused by every Render; a module without it fails
    // construction.
    if (!block) {
        throw std::runtime_error(
            fmt::format("Renderer2D: the shader module {} declares no PushConstants block", kModulePath));
    }
    m_PushConstants = block->Instantiate();
    m_Pipeline = std::make_unique<orv::gpu::ComputePipeline>(
        device, orv::gpu::ShaderStageDesc{module, orv::gpu::EShaderStage::Compute, "cs_main"});
}

Renderer2D::~Renderer2D() = default;

void Renderer2D::AddShape(const Shape& shape)
{
    m_Shapes.push_back(shape);
}

void Renderer2D::AddText(const TextDesc& desc)
{
    LayoutText(desc, m_Shapes);
}

bool Renderer2D::IsDrawable(const Shape& shape)
{
    if (glm::determinant(shape.transform) == 0.0f) {
        return false;
    }
    // A non-zero determinant can still be small enough for the inverse to overflow, so every entry
    // of the inverse is checked as well.
    const glm::mat3 inverse = glm::inverse(shape.transform);
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) {
            if (!std::isfinite(inverse[c][r])) {
                return false;
            }
        }
    }
    return true;
}

void Renderer2D::PackShape(const Shape& shape, std::byte* record)
{
    const glm::mat3& m = shape.transform;
    // glm matrices are column-major, so row r gathers element r of the three columns and the
    // translation lands in the rows' z. An image of -1 converts to 0xFFFFFFFF, the record's
    // no-image value.
    const ShapeRecord packed{
        .type = shape.type,
        .image = static_cast<std::uint32_t>(shape.image),
        .imageIsMsdf = shape.imageIsMsdf ? 1u : 0u,
        .msdfScale = shape.msdfScale,
        .rows = {glm::vec4(m[0][0], m[1][0], m[2][0], 0.0f), glm::vec4(m[0][1], m[1][1], m[2][1], 0.0f),
                 glm::vec4(m[0][2], m[1][2], m[2][2], 0.0f)},
        .color = shape.color,
        .uvOffset = shape.uvOffset,
        .uvScale = shape.uvScale,
    };
    std::memcpy(record, &packed, sizeof(packed));
}

void Renderer2D::Render(const orv::gpu::CommandEncoder& encoder, orv::gpu::Image& output)
{
    // Counted first because the buffer size and the pushed count depend on it; the packing loop
    // applies the same test, so both agree.
    std::uint64_t count = 0;
    for (const Shape& shape : m_Shapes) {
        count += IsDrawable(shape) ? 1 : 0;
    }
    // The undrawable shapes are still discarded, so they do not carry over into the next frame.
    if (count == 0) {
        m_Shapes.clear();
        return;
    }
    const std::int32_t outputSlot = output.GetBindlessHandle().index;
    if (outputSlot < 0) {
        throw std::invalid_argument("Renderer2D: the output image is not a storage image (no bindless slot)");
    }
    encoder.BeginLabel("2D", glm::vec4(1.0f));
    // Capacity only grows, to this frame's exact count, and a later frame with fewer shapes reuses
    // the larger buffer. The old buffer goes to the device's Retire rather than being destroyed
    // here.
    if (!m_ShapeBuffer || m_ShapeBufferCapacity < count) {
        m_Device.Retire(std::move(m_ShapeBuffer));
        m_ShapeBuffer = std::make_unique<orv::gpu::Buffer>(
            m_Device, orv::gpu::BufferDesc{.usage = orv::gpu::EBufferUsage::StorageBuffer,
                                           .size = count * kShapeRecordSize,
                                           .persistentStaging = true});
        m_ShapeBuffer->SetName("Renderer2D shapes");
        m_ShapeBufferCapacity = count;
    }
    // Each frame in flight writes its own staging region; the copy waits for earlier passes
    // still reading the buffer, and a barrier makes it visible to this frame's pass.
    encoder.TransferPass([&](const orv::gpu::TransferEncoder& transfer) {
        auto* staging = static_cast<std::byte*>(m_ShapeBuffer->GetStagingData());
        for (const Shape& shape : m_Shapes) {
            if (IsDrawable(shape)) {
                PackShape(shape, staging);
                staging += kShapeRecordSize;
            }
        }
        // Commits only the bytes just packed, not the whole capacity.
        m_ShapeBuffer->CommitStaging(transfer, count * kShapeRecordSize);
    });
    encoder.TransitionImage(output, kOutputBarrier);
    m_PushConstants["shapes"] = m_ShapeBuffer->GetDeviceAddress();
    m_PushConstants["shapeCount"] = static_cast<std::uint32_t>(count);
    m_PushConstants["output"] = static_cast<std::uint32_t>(outputSlot);
    const glm::uvec3 extent = output.GetExtent();
    encoder.ComputePass({m_Pipeline.get()}, [&](const orv::gpu::ComputeEncoder& compute) {
        compute.PushConstants(m_PushConstants);
        // The grid covers the whole output extent, not the bounds of the shapes.
        compute.Dispatch(s_Groups(extent.x), s_Groups(extent.y), s_Groups(extent.z));
    });
    encoder.EndLabel();
    m_Shapes.clear();
}

} // namespace tarnel::common

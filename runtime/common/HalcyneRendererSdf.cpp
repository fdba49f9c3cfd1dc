// The renderer's signed-distance-field shapes: the frame's shapes packed into the SDF shape
// buffer, one bounding-box instance per shape in the top-level ray-tracing structure, and
// the G-buffer pass that ray-marches them.
//
// Barriers. The shape buffer's upload (Buffer::Update, before the render graph) waits for
// every earlier use of the buffer (the frames in flight included) and ends in a barrier to
// every later read: the G-buffer pass below and the ray-tracing passes. "GBuffer (SDF)" reads
// the rasterised "zbuffer" (sampled) and writes the G-buffer, the motion vectors and
// "zbuffer_r32" (storage); the graph orders it after the raster passes and before the depth
// copy back into "zbuffer". Within the pass each later shape's dispatch reads the running
// depth the earlier ones wrote: a memory barrier separates the dispatches.

#include "engine/assets/AssetManager.h"
#include "engine/assets/MaterialLibrary.h"
#include "engine/gpu/Buffer.h"
#include "engine/gpu/Device.h"
#include "engine/gpu/Pipeline.h"
#include "engine/gpu/ShaderCache.h"
#include "engine/gpu/ShaderModule.h"
#include "runtime/common/HalcyneRenderer.h"
#include "runtime/common/halcyne/LightingPipeline.h"
#include "runtime/common/halcyne/Passes.h"

#include <glm/common.hpp>
#include <glm/matrix.hpp>

#include <fmt/format.h>

#include <stdexcept>

namespace tarnel::common {

using orv::gpu::EImageUsage;

namespace {

constexpr std::uint32_t kSdfGroup = 8;

} // namespace

bool HalcyneRenderer::m_HasSdfShapes() const
{
    return !m_SdfPacker.Packed().offsets.empty();
}

std::uint64_t HalcyneRenderer::GetSdfShapeAddress() const
{
    return m_HasSdfShapes() && m_SdfShapeBuffer ? m_SdfShapeBuffer->GetDeviceAddress() : 0;
}

const orv::gpu::ASGeometry* HalcyneRenderer::GetSdfBoxStructure(std::size_t i) const
{
    return i < m_SdfBoxes.size() ? m_SdfBoxes[i].structure.get() : nullptr;
}

// Packs the frame's shapes (the evaluator's record order, materials checked against the
// table) and uploads them; the buffer grows to what a frame needs and never shrinks.
void HalcyneRenderer::m_UploadSdfShapes(const orv::gpu::CommandEncoder& encoder)
{
    const orv::gpu::Buffer* materials = m_Assets.GetMaterialLibrary().GetTableBuffer();
    const auto materialCount =
        materials ? static_cast<std::uint32_t>(materials->GetSize() / orv::assets::MaterialLibrary::kEntrySize) : 0u;
    m_SdfPacker.Clear();
    for (const orv::render::SDFShapeSubmission& submission : GetSDFShapeSubmissions()) {
        if (!m_SdfPacker.Add(submission.shape, materialCount)) {
            break;
        }
    }
    const std::vector<std::byte>& bytes = m_SdfPacker.Packed().bytes;
    if (bytes.empty()) {
        return;
    }
    if (!m_SdfShapeBuffer || m_SdfShapeBuffer->GetSize() < bytes.size()) {
        m_Device.Retire(std::move(m_SdfShapeBuffer));
        m_SdfShapeBuffer = std::make_unique<orv::gpu::Buffer>(
            m_Device, orv::gpu::BufferDesc{.usage = orv::gpu::EBufferUsage::StorageBuffer,
                                           .size = bytes.size(),
                                           .persistentStaging = true});
        m_SdfShapeBuffer->SetName("SDF shape buffer");
    }
    encoder.TransferPass([&](const orv::gpu::TransferEncoder& transfer) {
        m_SdfShapeBuffer->Update(transfer, bytes.data(), bytes.size());
    });
}

// One box structure per packed shape; its instance selects the procedural hit group and
// carries the shape's header offset. The i-th shape of a frame uses the i-th kept box
// structure: built when first needed and rebuilt (in place, on the frame's encoder) only when
// its box differs from the one it was built over.
void HalcyneRenderer::m_AppendSdfInstances(const orv::gpu::CommandEncoder& encoder)
{
    const std::vector<std::uint64_t>& offsets = m_SdfPacker.Packed().offsets;
    if (m_SdfBoxes.size() < offsets.size()) {
        m_SdfBoxes.resize(offsets.size());
    }
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        const orv::render::SDFShapeSubmission& submission = m_SDFShapes[i];
        // Vulkan takes a box only with min <= max.
        const std::array<glm::vec3, 2> corners{glm::min(submission.shape.aabbMin, submission.shape.aabbMax),
                                               glm::max(submission.shape.aabbMin, submission.shape.aabbMax)};
        SdfBox& box = m_SdfBoxes[i];
        if (!box.structure || box.corners != corners) {
            orv::gpu::AccelerationStructure::RebuildAabbInline(m_Device, encoder, corners, box.structure);
            box.corners = corners;
        }
        m_Instances.push_back({.geometry = box.structure.get(),
                               .transform = submission.transform,
                               .customIndex = static_cast<std::uint32_t>(offsets[i]),
                               .mask = 0xFF,
                               .sbtOffset = halcyne::kSdfHitGroup});
    }
}

void HalcyneRenderer::m_DeclareSdfGBuffer()
{
    using namespace halcyne;
    orv::gpu::ShaderModule* module = m_Device.GetShaderCache().Get(ModulePath("gbuffer_sdf"));
    const orv::gpu::ShaderStructDesc* push = module->FindStruct("PushConstants");
    if (!push) {
        throw std::runtime_error(
            fmt::format("HalcyneRenderer: the shader module {} declares no PushConstants", ModulePath("gbuffer_sdf")));
    }
    m_PushGBufferSdf = push->Instantiate();
    auto pipeline = std::make_unique<orv::gpu::ComputePipeline>(
        m_Device, orv::gpu::ShaderStageDesc{module, orv::gpu::EShaderStage::Compute, "cs_main"});
    m_Graph.AddPass("GBuffer (SDF)", std::move(pipeline))
        .Read(kZBuffer, EImageUsage::Sampled)
        .Write(kGBuffer0, EImageUsage::Storage)
        .Write(kGBuffer1, EImageUsage::Storage)
        .Write(kGBuffer2, EImageUsage::Storage)
        .Write(kMotionVectors, EImageUsage::Storage)
        .Write(kZBufferR32, EImageUsage::Storage)
        .DeclareIf([this] { return m_HasSdfShapes(); })
        .Compute([this](const orv::gpu::ComputeEncoder& compute) { m_DrawSdfShapes(compute); });
}

// One dispatch per shape in submission order. The first starts from the rasterised depth and
// writes the running depth everywhere; each later one, after a barrier, continues from it and
// overwrites only where its shape is nearer, so the nearest shape ends in every target.
void HalcyneRenderer::m_DrawSdfShapes(const orv::gpu::ComputeEncoder& compute)
{
    using namespace halcyne;
    orv::gpu::ShaderStruct& push = m_PushGBufferSdf;
    push["frameUniforms"] = m_FrameUniformsBuffer->GetDeviceAddress();
    push["sdf"] = m_SdfShapeBuffer->GetDeviceAddress();
    push["gbuffer"] = glm::uvec4(Slot(m_Graph, kGBuffer0), Slot(m_Graph, kGBuffer1), Slot(m_Graph, kGBuffer2),
                                 Slot(m_Graph, kMotionVectors));
    push["gbufferZ"] = Slot(m_Graph, kZBuffer);
    push["gbufferZOut"] = Slot(m_Graph, kZBufferR32);
    const auto [width, height] = m_Graph.GetExtent();
    const std::vector<std::uint64_t>& offsets = m_SdfPacker.Packed().offsets;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        if (i > 0) {
            compute.MemoryBarrier();
        }
        const glm::mat4& model = m_SDFShapes[i].transform;
        push["offset"] = static_cast<std::uint32_t>(offsets[i]);
        push["model"] = model;
        push["modelInverse"] = glm::inverse(model);
        push["resume"] = static_cast<std::uint32_t>(i > 0 ? 1 : 0);
        compute.PushConstants(push);
        compute.Dispatch((width + kSdfGroup - 1) / kSdfGroup, (height + kSdfGroup - 1) / kSdfGroup, 1);
    }
}

} // namespace tarnel::common

// The renderer's render graph: the passes in execution order with the images each reads and
// writes, and the pass bodies.
//
// Order of a frame: "GBuffer" (mesh instances into the G-buffer, motion and depth), "GBuffer
// (terrain)" (the terrain's patches over it, HalcyneRendererTerrain.cpp), the two depth copies
// that leave the final depth in "zbuffer" and in the sampled "zbuffer_r32", the atmosphere
// (HalcyneRendererAtmosphere.cpp), the ray-traced shadows (HalcyneRendererShadows.cpp),
// "Resolve lighting" into "output" with "atmosphere_out" over it, the capture seam, and the
// particles over the lit image (HalcyneRendererParticles.cpp). The graph places every image
// barrier between them from the declared uses; the buffers the passes read (frame uniforms,
// lights, material table, sub-mesh data) are uploaded before the graph runs, each upload
// ending in a barrier to every later read.

#include "engine/gpu/Buffer.h"
#include "engine/gpu/Device.h"
#include "engine/gpu/Pipeline.h"
#include "engine/gpu/ShaderCache.h"
#include "engine/render/Mesh.h"
#include "runtime/common/HalcyneRenderer.h"
#include "runtime/common/halcyne/GBufferFields.h"
#include "runtime/common/halcyne/Passes.h"
#include "runtime/common/halcyne/ShadowPasses.h"

#include <fmt/format.h>

namespace tarnel::common {

using orv::gpu::EFormat;
using orv::gpu::EImageUsage;
using orv::render::RGImageDesc;

namespace halcyne {

std::string ModulePath(std::string_view name)
{
    return fmt::format("/shaders/halcyne/{}.slang.spv", name);
}

} // namespace halcyne

namespace {

using namespace halcyne;

constexpr std::uint32_t kResolveGroup = 16;

const RGImageDesc kGBufferImage{.format = EFormat::R16G16B16A16Sfloat};

orv::gpu::ShaderModule* s_Module(orv::gpu::Device& device, std::string_view name)
{
    return device.GetShaderCache().Get(ModulePath(name));
}

orv::gpu::VertexBindingDesc s_Binding(std::uint32_t binding, std::uint32_t stride)
{
    return {.binding = binding, .stride = stride, .inputRate = 0};
}

orv::gpu::VertexAttributeDesc s_Attribute(std::uint32_t location, EFormat format)
{
    return {.location = location, .binding = location, .format = format, .offset = 0};
}

std::unique_ptr<orv::gpu::GraphicsPipeline> s_MakeGBufferPipeline(orv::gpu::Device& device)
{
    orv::gpu::ShaderModule* module = s_Module(device, "gbuffer");
    return std::make_unique<orv::gpu::GraphicsPipeline>(
        device,
        orv::gpu::GraphicsPipelineDesc{
            .stages = {{module, orv::gpu::EShaderStage::Vertex, "vs_main"},
                       {module, orv::gpu::EShaderStage::Fragment, "fs_main"}},
            .vertexBindings = {s_Binding(0, 12), s_Binding(1, 12), s_Binding(2, 8), s_Binding(3, 12), s_Binding(4, 12)},
            .vertexAttributes = {s_Attribute(0, EFormat::R32G32B32Sfloat), s_Attribute(1, EFormat::R32G32B32Sfloat),
                                 s_Attribute(2, EFormat::R32G32Sfloat), s_Attribute(3, EFormat::R32G32B32Sfloat),
                                 s_Attribute(4, EFormat::R32G32B32Sfloat)},
            .topology = orv::gpu::ETopology::TriangleList,
            .lineWidth = 1.0f,
            .colorFormats = {EFormat::R16G16B16A16Sfloat, EFormat::R16G16B16A16Sfloat, EFormat::R16G16B16A16Sfloat,
                             EFormat::R16G16Sfloat},
            .depthFormat = EFormat::D32Sfloat,
            .depthTest = true,
            .depthWrite = true,
            .depthCompare = orv::gpu::ECompareOp::Less,
        });
}

} // namespace

void HalcyneRenderer::m_DeclarePasses()
{
    m_GBufferFields = std::make_unique<GBufferFields>(m_PushGBuffer);
    m_Graph.AddPersistentImage(kZBuffer, EFormat::D32Sfloat);
    m_Graph.AddPersistentImage(kMotionVectors, EFormat::R16G16Sfloat);
    // The previous frame's depth; both start as background so nothing reprojects onto them.
    m_Graph.AddPersistentImage(kZBufferPrev, EFormat::D32Sfloat);
    m_Graph.ClearPersistentOnCreate(kZBuffer, 1.0f);
    m_Graph.ClearPersistentOnCreate(kZBufferPrev, 1.0f);
    m_DeclareGBuffer();
    m_DeclareAtmosphere();
    m_DeclareShadows();
    m_DeclareIndirect();
    m_DeclareResolve();
    m_DeclareCapture();
    m_DeclareParticles();
}

void HalcyneRenderer::m_DeclareGBuffer()
{
    const glm::vec4 zero(0.0f);
    m_Graph.AddPass("GBuffer", s_MakeGBufferPipeline(m_Device))
        .Swap(kZBuffer, kZBufferPrev)
        .Write(kGBuffer0, EImageUsage::ColorAttachment, kGBufferImage)
        .Clear(zero)
        .Write(kGBuffer1, EImageUsage::ColorAttachment, kGBufferImage)
        .Clear(zero)
        .Write(kGBuffer2, EImageUsage::ColorAttachment, kGBufferImage)
        .Clear(zero)
        .Write(kMotionVectors, EImageUsage::ColorAttachment)
        .Clear(zero)
        .Write(kZBuffer, EImageUsage::DepthStencilAttachment)
        .ClearDepth(1.0f)
        .Render([this](const orv::gpu::RenderEncoder& render) { m_DrawGBuffer(render); });
    m_DeclareTerrainGBuffer();

    // Without shapes the rasterised depth is the final one. Declared only in such frames, as
    // the shapes' pass only in the others: neither moves images in a frame it does not run.
    m_Graph.AddPass("GBuffer (no-SDF z-buffer copy)")
        .Read(kZBuffer, EImageUsage::TransferSrc)
        .Write(kZBufferR32, EImageUsage::TransferDst, RGImageDesc{.format = EFormat::R32Sfloat})
        .DeclareIf([this] { return !m_HasSdfShapes(); })
        .Transfer([this](const orv::gpu::TransferEncoder& transfer) {
            transfer.CopyImage(*m_Graph.GetImage(kZBuffer), *m_Graph.GetImage(kZBufferR32));
        });

    m_DeclareSdfGBuffer();

    m_Graph.AddPass("GBuffer (post-SDF z-buffer copy)")
        .Read(kZBufferR32, EImageUsage::TransferSrc)
        .Write(kZBuffer, EImageUsage::TransferDst)
        .Transfer([this](const orv::gpu::TransferEncoder& transfer) {
            transfer.CopyImage(*m_Graph.GetImage(kZBufferR32), *m_Graph.GetImage(kZBuffer));
        });
}

void HalcyneRenderer::m_DeclareResolve()
{
    orv::gpu::ShaderModule* module = s_Module(m_Device, "resolve_lighting");
    auto pipeline = std::make_unique<orv::gpu::ComputePipeline>(
        m_Device, orv::gpu::ShaderStageDesc{module, orv::gpu::EShaderStage::Compute, "cs_main"});
    m_Graph.AddPass("Resolve lighting", std::move(pipeline))
        .Read(kGBuffer0, EImageUsage::Sampled)
        .Read(kGBuffer1, EImageUsage::Sampled)
        .Read(kGBuffer2, EImageUsage::Sampled)
        .Read(kZBuffer, EImageUsage::Sampled)
        .Read(kAtmosphereOut, EImageUsage::Sampled)
        .Read(kShadowMask, EImageUsage::Sampled)
        .Read(m_DenoisedDiffuse, EImageUsage::Sampled)
        .Read(m_DenoisedSpecular, EImageUsage::Sampled)
        .Write(kOutput, EImageUsage::Storage, RGImageDesc{.external = true})
        .Compute([this](const orv::gpu::ComputeEncoder& compute) {
            const auto [width, height] = m_Graph.GetExtent();
            m_PushResolve["frameUniforms"] = m_FrameUniformsBuffer->GetDeviceAddress();
            m_PushResolve["gbuffer"] = glm::uvec4(Slot(m_Graph, kGBuffer0), Slot(m_Graph, kGBuffer1),
                                                  Slot(m_Graph, kGBuffer2), Slot(m_Graph, kZBuffer));
            m_PushResolve["shadowMask"] = Slot(m_Graph, kShadowMask);
            m_PushResolve["indirectSpecular"] = m_IndirectLighting ? Slot(m_Graph, m_DenoisedSpecular) : kNoImage;
            m_PushResolve["indirectDiffuse"] = m_IndirectLighting ? Slot(m_Graph, m_DenoisedDiffuse) : kNoImage;
            m_PushResolve["atmosphere"] = m_AtmosphereSet ? Slot(m_Graph, kAtmosphereOut) : kNoImage;
            m_PushResolve["output"] = Slot(m_Graph, kOutput);
            compute.PushConstants(m_PushResolve);
            compute.Dispatch(width / kResolveGroup + 1, height / kResolveGroup + 1, 1);
        });
}

void HalcyneRenderer::m_DeclareCapture()
{
    m_Graph.AddPass("Capture")
        .Read(kGBuffer0, EImageUsage::TransferSrc)
        .Read(kGBuffer1, EImageUsage::TransferSrc)
        .Read(kGBuffer2, EImageUsage::TransferSrc)
        .Read(kMotionVectors, EImageUsage::TransferSrc)
        .Read(kZBufferR32, EImageUsage::TransferSrc)
        .Read(kShadowMask, EImageUsage::TransferSrc)
        // Only with a hook: other frames leave the images in the layouts their readers need.
        .DeclareIf([this] { return static_cast<bool>(m_CaptureHook); })
        .Before([this](const orv::gpu::CommandEncoder& encoder) { m_CaptureHook(encoder, m_Graph); })
        .Transfer([](const orv::gpu::TransferEncoder&) {});
}

std::uint32_t HalcyneRenderer::m_MaterialFor(const orv::render::MeshInstance& instance,
                                             std::uint32_t subMeshMaterial) const
{
    const std::uint32_t material =
        instance.materialOverride != -1 ? static_cast<std::uint32_t>(instance.materialOverride) : subMeshMaterial;
    // An index past the table reads as the default material (index 0), as unknown names do.
    return material < m_MaterialCount ? material : 0;
}

void HalcyneRenderer::m_BindMeshStreams(const orv::gpu::RenderEncoder& render, const orv::render::Mesh& mesh)
{
    using Mesh = orv::render::Mesh;
    const auto pick = [&](Mesh::ESkinnedSlot slot, const std::unique_ptr<orv::gpu::Buffer>& base) {
        const orv::gpu::Buffer* skinned = mesh.skinned[slot].get();
        return orv::gpu::VertexBufferBinding{.buffer = skinned ? skinned : base.get(), .offset = 0};
    };
    const orv::gpu::Buffer* previous =
        mesh.previousSkinnedPositions ? mesh.previousSkinnedPositions.get() : mesh.GetCurrentPositions();
    // A missing stream binds nothing and reads as zeros.
    m_StreamBindings = {pick(Mesh::kSkinnedPositions, mesh.positions),
                        pick(Mesh::kSkinnedNormals, mesh.normals),
                        pick(Mesh::kSkinnedUVs, mesh.uvs),
                        pick(Mesh::kSkinnedTangents, mesh.tangents),
                        {.buffer = previous, .offset = 0}};
    render.BindVertexBuffers(0, m_StreamBindings);
    render.BindIndexBuffer(*mesh.indexBuffer, 0);
}

void HalcyneRenderer::m_DrawGBuffer(const orv::gpu::RenderEncoder& render)
{
    GBufferFields& fields = *m_GBufferFields;
    fields.frameUniforms = m_FrameUniformsBuffer->GetDeviceAddress();
    const orv::render::Mesh* bound = nullptr;
    for (const orv::render::MeshSubmission& submission : m_MeshSubmissions) {
        const orv::render::MeshInstance& instance = *submission.instance;
        const orv::render::Mesh& mesh = *instance.mesh;
        if (!mesh.indexBuffer || !mesh.GetCurrentPositions()) {
            continue;
        }
        // Consecutive submissions of one mesh (instancing nodes) share its bound streams.
        if (&mesh != bound) {
            m_BindMeshStreams(render, mesh);
            bound = &mesh;
        }
        fields.model = submission.transform;
        // An instance new this frame moved nowhere: its previous transform is its current one.
        const glm::mat4* previous = m_PreviousTransforms.Find({submission.instance, submission.id});
        fields.prevModel = previous != nullptr ? *previous : submission.transform;
        for (std::size_t i = 0; i < mesh.subMeshes.size(); ++i) {
            const orv::render::Mesh::SubMesh& subMesh = mesh.subMeshes[i];
            if (!instance.IsSubMeshEnabled(i) || !subMesh.transformBuffer || subMesh.indexCount == 0) {
                continue;
            }
            fields.submeshData = subMesh.transformBuffer->GetDeviceAddress();
            fields.materialId = m_MaterialFor(instance, subMesh.material);
            render.PushConstants(m_PushGBuffer);
            render.DrawIndexed(subMesh.indexCount, 1, subMesh.firstIndex, 0, 0);
        }
    }
}

} // namespace tarnel::common

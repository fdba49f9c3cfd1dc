// The terrain in the renderer's frame: its patches refined around the eye and drawn into the
// G-buffer after the mesh instances ("GBuffer (terrain)"), and its proxy mesh as the last
// mesh-table entry and top-level instance for the ray-traced passes.
//
// The terrain pass loads what "GBuffer" wrote and depth-tests against it. It reads the patch
// buffer (uploaded by Terrain::GeneratePatches before the graph runs, its upload ending in a
// barrier to every later read) and the tiles' height images (sampled, never written after
// loading). A frame without a terrain runs the pass without drawing.

#include "engine/gpu/Buffer.h"
#include "engine/gpu/Device.h"
#include "engine/gpu/Pipeline.h"
#include "engine/gpu/ShaderCache.h"
#include "engine/render/Terrain.h"
#include "runtime/common/HalcyneRenderer.h"
#include "runtime/common/halcyne/Passes.h"

namespace tarnel::common {

namespace {

using orv::gpu::EFormat;
using orv::gpu::EImageUsage;

// The mesh-table material of a surface without material.
constexpr std::uint32_t kNoMaterial = 0xFFFFFFFFu;
// 8 x 8 quads of two triangles per patch.
constexpr std::uint32_t kVerticesPerPatch = 8 * 8 * 6;

std::unique_ptr<orv::gpu::GraphicsPipeline> s_MakeTerrainPipeline(orv::gpu::Device& device)
{
    orv::gpu::ShaderModule* module = device.GetShaderCache().Get(halcyne::ModulePath("gbuffer_terrain"));
    // The G-buffer's targets and depth state, without vertex streams.
    return std::make_unique<orv::gpu::GraphicsPipeline>(
        device, orv::gpu::GraphicsPipelineDesc{
                    .stages = {{module, orv::gpu::EShaderStage::Vertex, "vs_main"},
                               {module, orv::gpu::EShaderStage::Fragment, "fs_main"}},
                    .colorFormats = {EFormat::R16G16B16A16Sfloat, EFormat::R16G16B16A16Sfloat,
                                     EFormat::R16G16B16A16Sfloat, EFormat::R16G16Sfloat},
                    .depthFormat = EFormat::D32Sfloat,
                });
}

} // namespace

void HalcyneRenderer::m_DeclareTerrainGBuffer()
{
    using namespace halcyne;
    m_Graph.AddPass("GBuffer (terrain)", s_MakeTerrainPipeline(m_Device))
        .Write(kGBuffer0, EImageUsage::ColorAttachment)
        .Load()
        .Write(kGBuffer1, EImageUsage::ColorAttachment)
        .Load()
        .Write(kGBuffer2, EImageUsage::ColorAttachment)
        .Load()
        .Write(kMotionVectors, EImageUsage::ColorAttachment)
        .Load()
        .Write(kZBuffer, EImageUsage::DepthStencilAttachment)
        .Load()
        .Render([this](const orv::gpu::RenderEncoder& render) { m_DrawTerrain(render); });
}

void HalcyneRenderer::m_DrawTerrain(const orv::gpu::RenderEncoder& render)
{
    if (!m_Terrain || !m_Terrain->GetPatchBuffer() || m_Terrain->GetPatches().empty()) {
        return;
    }
    m_PushTerrain["frameUniforms"] = m_FrameUniformsBuffer->GetDeviceAddress();
    m_PushTerrain["terrainPatches"] = m_Terrain->GetPatchBuffer()->GetDeviceAddress();
    render.PushConstants(m_PushTerrain);
    render.Draw(kVerticesPerPatch, static_cast<std::uint32_t>(m_Terrain->GetPatches().size()), 0, 0);
}

void HalcyneRenderer::m_GenerateTerrainPatches(const orv::gpu::CommandEncoder& encoder)
{
    if (m_Terrain) {
        m_Terrain->GeneratePatches(encoder, m_Eye);
    }
}

// After the sub-meshes' instances: its custom index is the terrain's mesh-table entry.
void HalcyneRenderer::m_AddTerrainInstance(std::uint64_t entry)
{
    const std::optional<std::uint32_t> customIndex = m_Terrain ? m_CustomIndexOf(entry) : std::nullopt;
    if (customIndex) {
        m_Instances.push_back({.geometry = &m_Terrain->GetProxyGeometry(),
                               .transform = glm::mat4(1.0f),
                               .customIndex = *customIndex,
                               .mask = 0xFF,
                               .sbtOffset = 0});
    }
}

// The proxy mesh has positions and indices only: the passes that hit it take the triangle's
// own normal, and the default surface (no material).
void HalcyneRenderer::m_AddTerrainEntry()
{
    if (m_Terrain) {
        m_MeshTable.push_back({.indices = m_Terrain->GetProxyIndexBuffer().GetDeviceAddress(),
                               .positions = m_Terrain->GetProxyVertexBuffer().GetDeviceAddress(),
                               .materialId = kNoMaterial});
    }
}

} // namespace tarnel::common

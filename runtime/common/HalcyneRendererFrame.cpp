// The renderer's frame: the submissions turned into GPU data (top-level structure, mesh
// table, frame uniforms, lights), uploaded before the render graph records the passes.

#include "engine/assets/AssetManager.h"
#include "engine/assets/MaterialLibrary.h"
#include "engine/core/Log.h"
#include "engine/gpu/Buffer.h"
#include "engine/gpu/Device.h"
#include "engine/gpu/Image.h"
#include "engine/render/Mesh.h"
#include "runtime/common/HalcyneRenderer.h"
#include "runtime/common/halcyne/Atmosphere.h"
#include "runtime/common/halcyne/Passes.h"
#include "runtime/common/halcyne/ReservoirBuffers.h"

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>
#include <glm/vec4.hpp>

#include <stdexcept>

namespace tarnel::common {

namespace {

std::uint64_t s_Address(const orv::gpu::Buffer* buffer)
{
    return buffer ? buffer->GetDeviceAddress() : 0;
}

// The skinned stream when the mesh has one, else the static stream, else 0.
std::uint64_t s_StreamAddress(const orv::render::Mesh& mesh, orv::render::Mesh::ESkinnedSlot slot,
                              const std::unique_ptr<orv::gpu::Buffer>& base)
{
    const orv::gpu::Buffer* skinned = mesh.skinned[slot].get();
    return s_Address(skinned ? skinned : base.get());
}

} // namespace

std::vector<orv::gpu::SemaphoreId> HalcyneRenderer::Render(const orv::gpu::CommandEncoder& encoder,
                                                           orv::gpu::Image& output)
{
    // A frame draws with a camera and something to draw: mesh instances, shapes or a terrain.
    // Otherwise its scene is empty, and so black: the post effects and the 2D layer then work
    // on this frame's empty scene, not on the last one drawn.
    const bool hasShapes = m_SDFShapeCount > 0 || !pendingShape.instructions.empty();
    if (!m_HasCamera || (m_MeshSubmissions.empty() && !hasShapes && !m_Terrain)) {
        // Forced: an output still in the transfer layout (cleared by a frame nobody read since)
        // is written again only after that write.
        using orv::gpu::EAccess;
        using orv::gpu::EPipelineStage;
        encoder.TransitionImage(output, {.srcStage = EPipelineStage::AllCommands,
                                         .srcAccess = EAccess::MemoryWrite,
                                         .dstStage = EPipelineStage::Transfer,
                                         .dstAccess = EAccess::TransferWrite,
                                         .newLayout = orv::gpu::EImageLayout::TransferDstOptimal,
                                         .force = true});
        encoder.TransferPass([&](const orv::gpu::TransferEncoder& transfer) {
            transfer.ClearColor(output, glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
        });
        EndFrame();
        return {};
    }
    if (output.GetBindlessHandle().index < 0) {
        throw std::invalid_argument("HalcyneRenderer: the output image is not a storage image (no bindless slot)");
    }
    if (!pendingShape.instructions.empty()) {
        SubmitSDFShape(pendingShape, pendingTransform);
        pendingShape.instructions.clear();
    }
    // Vulkan's clip space has y downward.
    m_Projection[1][1] = -m_Projection[1][1];

    encoder.BeginLabel("HalcyneRenderer: pre-frame setup", glm::vec4(1.0f));
    m_SkinMeshes(encoder);
    m_UploadSdfShapes(encoder);
    m_BuildTopLevel(encoder);
    m_BuildMeshTable(encoder);
    m_UpdateCamera();
    m_GenerateTerrainPatches(encoder);
    if (m_AtmosphereSet && glm::distance(m_PlanetCenter, m_Eye) >= m_AtmosphereTopRadius) {
        m_CameraInsideAtmosphere = false;
    }
    m_Reservoirs->Prepare(m_Device, encoder, output.GetWidth(), output.GetHeight());
    m_FillFrameUniforms();
    m_SetShadowFrameData();
    m_UploadFrameData(encoder);
    encoder.EndLabel();

    m_Bindings.assign({{.id = halcyne::kOutput, .image = &output, .flags = orv::render::MatchSize},
                       {.id = halcyne::kAerialPerspectiveLut, .image = m_AerialPerspectiveLut.get()}});
    m_Graph.Execute(encoder, m_Bindings);
    m_HasDrawn = true;
    EndFrame();
    return {};
}

// One instance per enabled sub-mesh of every submission; its custom index is its mesh-table
// entry. A sub-mesh whose structure is not built yet keeps its entry but casts no ray hit,
// and so does one whose entry lies past what a custom index holds. Then one box instance per
// signed-distance-field shape.
void HalcyneRenderer::m_BuildTopLevel(const orv::gpu::CommandEncoder& encoder)
{
    m_Instances.clear();
    std::uint64_t entry = 0;
    for (const orv::render::MeshSubmission& submission : m_MeshSubmissions) {
        const orv::render::Mesh& mesh = *submission.instance->mesh;
        for (std::size_t i = 0; i < mesh.subMeshes.size(); ++i) {
            if (!submission.instance->IsSubMeshEnabled(i)) {
                continue;
            }
            const orv::render::Mesh::SubMesh& subMesh = mesh.subMeshes[i];
            const std::optional<std::uint32_t> customIndex = m_CustomIndexOf(entry++);
            if (subMesh.accelerationStructure && customIndex) {
                m_Instances.push_back({.geometry = subMesh.accelerationStructure.get(),
                                       .transform = submission.transform * subMesh.transform,
                                       .customIndex = *customIndex,
                                       .mask = 0xFF,
                                       .sbtOffset = 0});
            }
        }
    }
    m_AddTerrainInstance(entry);
    m_AppendSdfInstances(encoder);
    // Rebuilt in place every frame: its build waits for the frames in flight that trace it.
    if (m_TopLevel) {
        m_TopLevel->Rebuild(m_Device, encoder, m_Instances);
    } else {
        m_TopLevel = std::make_unique<orv::gpu::AccelerationStructure>(m_Device, encoder, m_Instances);
    }
}

// Mesh-table entries past the 24 bits of a custom index are left out of the rays' scene:
// cut to 24 bits they would shade with another entry's data.
std::optional<std::uint32_t> HalcyneRenderer::m_CustomIndexOf(std::uint64_t entry)
{
    const std::optional<std::uint32_t> index = halcyne::InstanceCustomIndex(entry);
    if (!index && !m_CustomIndexLimitLogged) {
        orv::Log("HalcyneRenderer", "more than {} mesh-table entries in a frame; rays do not see the others",
                 std::uint64_t{1} << 24);
        m_CustomIndexLimitLogged = true;
    }
    return index;
}

void HalcyneRenderer::m_BuildMeshTable(const orv::gpu::CommandEncoder& encoder)
{
    using Mesh = orv::render::Mesh;
    const orv::gpu::Buffer* materials = m_Assets.GetMaterialLibrary().GetTableBuffer();
    m_MaterialCount =
        materials ? static_cast<std::uint32_t>(materials->GetSize() / orv::assets::MaterialLibrary::kEntrySize) : 0;
    m_MeshTable.clear();
    for (const orv::render::MeshSubmission& submission : m_MeshSubmissions) {
        const Mesh& mesh = *submission.instance->mesh;
        const std::uint64_t indices = s_Address(mesh.indexBuffer.get());
        for (std::size_t i = 0; i < mesh.subMeshes.size(); ++i) {
            if (!submission.instance->IsSubMeshEnabled(i)) {
                continue;
            }
            const Mesh::SubMesh& subMesh = mesh.subMeshes[i];
            m_MeshTable.push_back({
                .indices = indices != 0 ? indices + 4ull * subMesh.firstIndex : 0,
                .positions = s_StreamAddress(mesh, Mesh::kSkinnedPositions, mesh.positions),
                .normals = s_StreamAddress(mesh, Mesh::kSkinnedNormals, mesh.normals),
                .uvs = s_StreamAddress(mesh, Mesh::kSkinnedUVs, mesh.uvs),
                .tangents = s_StreamAddress(mesh, Mesh::kSkinnedTangents, mesh.tangents),
                .localTransform = s_Address(subMesh.transformBuffer.get()),
                .materialId = m_MaterialFor(*submission.instance, subMesh.material),
            });
        }
    }
    m_AddTerrainEntry();
    // Every sub-mesh may be disabled: the buffer keeps room for one entry (a buffer cannot be
    // empty) and the shaders see a count of 0.
    const std::uint64_t needed = std::max<std::uint64_t>(m_MeshTable.size(), 1);
    if (!m_MeshTableBuffer || needed > m_MeshTableCapacity) {
        m_Device.Retire(std::move(m_MeshTableBuffer));
        m_MeshTableBuffer = std::make_unique<orv::gpu::Buffer>(
            m_Device, orv::gpu::BufferDesc{.usage = orv::gpu::EBufferUsage::StorageBuffer,
                                           .size = needed * sizeof(halcyne::MeshTableEntry),
                                           .persistentStaging = true});
        m_MeshTableCapacity = needed;
    }
    encoder.TransferPass([&](const orv::gpu::TransferEncoder& transfer) {
        m_MeshTableBuffer->Update(transfer, m_MeshTable.data(), m_MeshTable.size() * sizeof(halcyne::MeshTableEntry));
    });
}

// The frame's view-projection; the previous one stands only when there is a previous frame
// and it can be inverted, otherwise the current one takes its place (no motion, no NaN).
void HalcyneRenderer::m_UpdateCamera()
{
    m_PrevViewProj = m_ViewProj;
    m_ViewProj = m_Projection * m_View;
    if (m_FrameIndex == 0 || !halcyne::IsInvertible(m_PrevViewProj)) {
        m_PrevViewProj = m_ViewProj;
    }
    m_Eye = halcyne::EyeFromView(m_View);
}

void HalcyneRenderer::m_FillFrameUniforms()
{
    std::array<float, kLightCapacity> scores{};
    for (std::uint64_t i = 0; i < m_LightCount; ++i) {
        scores[i] = halcyne::LightScore(m_LightRanking[i], m_Eye);
    }
    const auto ranked = halcyne::RankLights(std::span(scores.data(), m_LightCount));
    const orv::gpu::Buffer* materials = m_Assets.GetMaterialLibrary().GetTableBuffer();
    orv::gpu::ShaderStruct& u = m_FrameUniforms;
    u["viewProj"] = m_ViewProj;
    u["viewProjInverse"] = glm::inverse(m_ViewProj);
    u["prevViewProj"] = m_PrevViewProj;
    u["prevViewProjInverse"] = glm::inverse(m_PrevViewProj);
    u["eye"] = m_Eye;
    u["mostImportantLightIndices"] = glm::uvec4(ranked[0], ranked[1], ranked[2], ranked[3]);
    u["lights"] = m_LightsBuffer->GetDeviceAddress();
    u["lightCount"] = static_cast<std::uint32_t>(m_LightCount);
    u["meshTable"] = m_MeshTableBuffer->GetDeviceAddress();
    u["meshTableCount"] = static_cast<std::uint32_t>(m_MeshTable.size());
    u["materials"] = s_Address(materials);
    u["frameIndex"] = m_FrameIndex++;
    u["environmentMapId"] = static_cast<std::uint32_t>(m_EnvironmentMapId);
    u["environmentIntensity"] = m_EnvironmentIntensity;
}

void HalcyneRenderer::m_UploadFrameData(const orv::gpu::CommandEncoder& encoder)
{
    encoder.TransferPass([&](const orv::gpu::TransferEncoder& transfer) {
        m_LightsBuffer->Update(transfer, m_LightArray.data(), m_LightArray.size());
        m_FrameUniformsBuffer->Update(transfer, m_FrameUniforms.Data(), m_FrameUniforms.Size());
    });
}

} // namespace tarnel::common

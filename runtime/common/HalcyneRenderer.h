#pragma once

// The 3D renderer: scene submissions of the frame (mesh instances, lights, signed-distance-
// field shapes, environment, atmosphere, camera), turned each frame into GPU data (the
// top-level ray-tracing structure, the mesh table, the light array and the frame uniforms)
// and recorded by one render graph: the G-buffer, then the lighting resolve into the caller's
// HDR image. Main thread only.

#include "engine/gpu/AccelerationStructure.h"
#include "engine/gpu/Enums.h"
#include "engine/gpu/ShaderStruct.h"
#include "engine/render/RenderGraph.h"
#include "engine/render/RendererBase.h"
#include "engine/render/SdfShapeBuffer.h"
#include "runtime/common/halcyne/DenoiseChain.h"
#include "runtime/common/halcyne/SceneRecords.h"
#include "runtime/common/halcyne/TransformHistory.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orv::gpu {
class Buffer;
class Device;
class ComputeEncoder;
class RenderEncoder;
class TransferEncoder;
} // namespace orv::gpu

namespace orv::assets {
class AssetManager;
}

namespace orv::render {
class Mesh;
}

namespace tarnel::common::halcyne {
struct AtmosphereTarget;
}

namespace tarnel::common {

namespace halcyne {
struct ParticlePushBlocks;
class ReservoirBuffers;
struct DenoiseReset;
} // namespace halcyne
using halcyne::ReservoirBuffers;

class HalcyneRenderer final : public orv::render::RendererBase {
public:
    static constexpr std::uint64_t kLightCapacity = 64;

    // Loads the renderer's shader modules from "/shaders/halcyne/", makes its buffers and
    // pipelines and compiles its render graph; failures propagate. No resource depends on
    // `outputFormat`: the graph writes whatever image Render is given.
    HalcyneRenderer(orv::gpu::Device& device, orv::assets::AssetManager& assets, orv::gpu::EFormat outputFormat);
    // The caller waits for the device to be idle first.
    ~HalcyneRenderer() override;

    void SubmitMeshInstance(orv::render::MeshInstance* instance, const glm::mat4& transform, int id) override;
    // Lights past the 64th of a frame are left out (logged once per run).
    void AddLight(const orv::render::LightDesc& light, const glm::mat4& transform) override;
    void SubmitSDFShape(const orv::render::SDFShapeDesc& shape, const glm::mat4& transform) override;
    void SetEnvironmentMap(int imageId, float intensity) override;
    void SetAtmosphere(const orv::render::AtmosphereDesc& atmosphere) override;
    void SetTerrain(orv::render::Terrain* terrain) override;
    void SetParticleSystems(orv::render::ParticleSystemRegistry* registry) override;
    // A camera whose matrices are not finite or whose view-projection cannot be inverted is
    // not taken: the frame has no camera.
    void SetCamera(const glm::mat4& view, const glm::mat4& projection) override;
    bool HasCamera() const override;
    // Null for an unknown id, and for the graph's images before the first frame that drew.
    orv::gpu::Image* GetImage(std::uint64_t resourceId) override;
    // Records the frame into `output`. A frame with nothing to draw (no camera, or no mesh,
    // shape or terrain) clears it to opaque black: `output` must take transfer writes.
    std::vector<orv::gpu::SemaphoreId> Render(const orv::gpu::CommandEncoder& encoder,
                                              orv::gpu::Image& output) override;
    void EndFrame() override;

    // Called inside the frame's recording after the resolve, with the G-buffer images
    // ("gbuffer_rt0", "gbuffer_rt1", "gbuffer_rt2", "motion_vectors", "zbuffer_r32") and the
    // shadow mask ("ta_shadows_atwf_output_B") in the transfer-source layout and reachable
    // through the graph: lets tools and tests copy them out. Empty: nothing is called.
    using CaptureHook = std::function<void(const orv::gpu::CommandEncoder&, const orv::render::RenderGraph&)>;
    void SetCaptureHook(CaptureHook hook) { m_CaptureHook = std::move(hook); }

    // With false the resolve leaves the indirect light out (its passes still run, so their
    // histories stay current): direct light alone, for tools and tests. On by default.
    void SetIndirectLighting(bool enabled) { m_IndirectLighting = enabled; }

    // Inspection of the frame's state.
    std::uint64_t GetLightCount() const { return m_LightCount; }
    std::span<const std::uint8_t> GetLightArray() const { return m_LightArray; }
    const orv::gpu::ShaderStructDesc& GetLightLayout() const { return *m_LightLayout; }
    const orv::gpu::ShaderStruct& GetFrameUniforms() const { return m_FrameUniforms; }
    std::span<const halcyne::MeshTableEntry> GetMeshTable() const { return m_MeshTable; }
    std::uint64_t GetMeshTableCapacity() const { return m_MeshTableCapacity; }
    const orv::gpu::Buffer* GetMeshTableBuffer() const { return m_MeshTableBuffer.get(); }
    const orv::gpu::AccelerationStructure* GetTopLevel() const { return m_TopLevel.get(); }
    std::optional<glm::mat4> FindPreviousTransform(const orv::render::MeshInstance* instance, int id) const;
    const std::vector<orv::render::MeshSubmission>& GetMeshSubmissions() const { return m_MeshSubmissions; }
    std::span<const orv::render::SDFShapeSubmission> GetSDFShapeSubmissions() const
    {
        return {m_SDFShapes.data(), m_SDFShapeCount};
    }
    int GetEnvironmentMapId() const { return m_EnvironmentMapId; }
    float GetEnvironmentIntensity() const { return m_EnvironmentIntensity; }
    bool IsAtmosphereSet() const { return m_AtmosphereSet; }
    float GetAtmosphereTopRadius() const { return m_AtmosphereTopRadius; }
    std::uint32_t GetFrameIndex() const { return m_FrameIndex; }
    // Bindless index of this frame's atmosphere environment map, -1 when none was made (only
    // meaningful while the frame records).
    std::int32_t GetAtmosphereEnvironmentId() const { return m_AtmosphereEnvironmentId; }
    // The atmosphere's push block as the last frame's passes pushed it.
    const orv::gpu::ShaderStruct& GetAtmospherePushConstants() const { return m_PushAtmosphere; }
    const orv::render::RenderGraph& GetRenderGraph() const { return m_Graph; }
    orv::render::RenderGraph& GetRenderGraph() { return m_Graph; }
    // The SDF shape buffer's device address for the ray-tracing passes (header offsets travel
    // in the instances' custom index), 0 on a frame without shapes. Valid once Render has
    // packed the frame's shapes.
    std::uint64_t GetSdfShapeAddress() const;
    // This frame's shapes as packed for the GPU (empty before Render).
    const orv::render::PackedSdfShapes& GetPackedSdfShapes() const { return m_SdfPacker.Packed(); }
    // The box structure the i-th shape of a frame is traced with (null before one was built).
    const orv::gpu::ASGeometry* GetSdfBoxStructure(std::size_t i) const;

    // Settings of one denoiser chain (runtime/common/halcyne/DenoiseChain.h).
    using DenoiseInfo = halcyne::DenoiseSettings;
    const ReservoirBuffers& GetReservoirs() const { return *m_Reservoirs; }

private:
    // The G-buffer push-constant members, found once by name.
    struct GBufferFields;

    void m_DeclarePasses();
    void m_DeclareGBuffer();
    void m_DeclareAtmosphere();
    void m_DeclareAtmosphereComposite(const std::string& label, const halcyne::AtmosphereTarget& target,
                                      std::function<bool()> predicate);
    void m_DeclareResolve();
    void m_DeclareIndirect();
    void m_DeclareIndirectDiffuse();
    void m_DeclareIndirectSpecular();
    std::uint64_t m_Denoise_Reblur(const std::string& name, std::uint64_t input, const DenoiseInfo& info);
    void m_DeclareCapture();
    void m_DrawGBuffer(const orv::gpu::RenderEncoder& render);
    void m_BindMeshStreams(const orv::gpu::RenderEncoder& render, const orv::render::Mesh& mesh);
    void m_BuildTopLevel(const orv::gpu::CommandEncoder& encoder);
    void m_BuildMeshTable(const orv::gpu::CommandEncoder& encoder);
    void m_UpdateCamera();
    void m_FillFrameUniforms();
    void m_UploadFrameData(const orv::gpu::CommandEncoder& encoder);
    std::uint32_t m_MaterialFor(const orv::render::MeshInstance& instance, std::uint32_t subMeshMaterial) const;

    orv::gpu::Device& m_Device;
    orv::assets::AssetManager& m_Assets;
    std::unique_ptr<orv::gpu::AccelerationStructure> m_TopLevel;
    std::int32_t m_EnvironmentMapId = -1;
    float m_EnvironmentIntensity = 1.0f;
    orv::gpu::ShaderStruct m_FrameUniforms;
    std::unique_ptr<orv::gpu::Buffer> m_FrameUniformsBuffer;
    std::uint64_t m_LightCount = 0;
    std::shared_ptr<const orv::gpu::ShaderStructDesc> m_LightLayout;
    std::uint64_t m_LightStride = 0;
    std::vector<std::uint8_t> m_LightArray;
    std::array<halcyne::LightRankInput, kLightCapacity> m_LightRanking{};
    std::unique_ptr<orv::gpu::Buffer> m_LightsBuffer;
    bool m_LightOverflowLogged = false;
    bool m_UnplaceableLightLogged = false; // reported once per run
    bool m_CustomIndexLimitLogged = false; // reported once per run
    orv::gpu::ShaderStruct m_PushGBuffer;
    orv::gpu::ShaderStruct m_PushResolve;
    std::unique_ptr<GBufferFields> m_GBufferFields;
    orv::render::Terrain* m_Terrain = nullptr;
    orv::render::ParticleSystemRegistry* m_ParticleSystems = nullptr;
    bool m_AtmosphereSet = false;
    bool m_CameraInsideAtmosphere = true;
    glm::vec3 m_PlanetCenter{0.0f};
    float m_AtmosphereTopRadius = 0.0f;
    // The atmosphere's push block, its aerial-perspective volume and this frame's environment map.
    orv::gpu::ShaderStruct m_PushAtmosphere;
    std::unique_ptr<orv::gpu::Image> m_AerialPerspectiveLut;
    std::int32_t m_AtmosphereEnvironmentId = -1;
    orv::render::RenderGraph m_Graph;
    std::vector<halcyne::MeshTableEntry> m_MeshTable;
    std::uint64_t m_MeshTableCapacity = 0;
    std::unique_ptr<orv::gpu::Buffer> m_MeshTableBuffer;
    bool m_HasCamera = false;
    bool m_HasDrawn = false;
    glm::mat4 m_View{0.0f};
    glm::mat4 m_Projection{0.0f};
    glm::mat4 m_ViewProj{0.0f};
    glm::mat4 m_PrevViewProj{0.0f};
    glm::vec3 m_Eye{0.0f};
    halcyne::TransformHistory m_PreviousTransforms;
    std::uint32_t m_FrameIndex = 0;
    std::vector<orv::render::MeshSubmission> m_MeshSubmissions;
    // The frame's shapes are the first m_SDFShapeCount; the entries past them keep their
    // instruction storage for the next frames.
    std::vector<orv::render::SDFShapeSubmission> m_SDFShapes;
    std::size_t m_SDFShapeCount = 0;
    std::vector<orv::gpu::ASGeometryInstance> m_Instances; // reused every frame
    std::vector<orv::render::RGBinding> m_Bindings;
    std::vector<orv::gpu::VertexBufferBinding> m_StreamBindings; // reused by every draw
    std::uint32_t m_MaterialCount = 0;                           // entries of this frame's material table
    CaptureHook m_CaptureHook;

    // Particles over the lit image (weighted blended transparency): the last two passes.
    void m_DeclareParticles();
    std::unique_ptr<halcyne::ParticlePushBlocks> m_ParticleBlocks;

    // Skinned meshes and the terrain (HalcyneRendererSkin.cpp, HalcyneRendererTerrain.cpp).
    struct SkinJob {
        orv::render::Mesh* mesh = nullptr;
        const orv::render::MeshInstance* instance = nullptr; // the mesh's first submission
    };
    void m_SkinMeshes(const orv::gpu::CommandEncoder& encoder);
    void m_DeclareTerrainGBuffer();
    void m_DrawTerrain(const orv::gpu::RenderEncoder& render);
    void m_GenerateTerrainPatches(const orv::gpu::CommandEncoder& encoder);
    void m_AddTerrainInstance(std::uint64_t entry);
    std::optional<std::uint32_t> m_CustomIndexOf(std::uint64_t entry);
    void m_AddTerrainEntry();
    std::vector<SkinJob> m_SkinJobs;                 // this frame's skinned meshes, each once
    std::vector<orv::render::Mesh*> m_SkinnedMeshes; // their meshes, for Skin::ApplyAll
    bool m_SkinningMissingLogged = false;
    orv::gpu::ShaderStruct m_PushTerrain;

    // Ray-traced shadows and their filtering (HalcyneRendererShadows.cpp).
    void m_DeclareShadows();
    void m_SetShadowFrameData();
    orv::gpu::ShaderStruct m_PushTraceShadows;

    // Signed-distance-field shapes: packing, upload, ray-tracing instances, the G-buffer pass.
    bool m_HasSdfShapes() const;
    void m_UploadSdfShapes(const orv::gpu::CommandEncoder& encoder);
    void m_AppendSdfInstances(const orv::gpu::CommandEncoder& encoder);
    void m_DeclareSdfGBuffer();
    void m_DrawSdfShapes(const orv::gpu::ComputeEncoder& compute);
    orv::render::SdfShapePacker m_SdfPacker;
    std::unique_ptr<orv::gpu::Buffer> m_SdfShapeBuffer;
    // The box structures of the shapes, by the shapes' order in a frame, with the box each was
    // built over.
    struct SdfBox {
        std::array<glm::vec3, 2> corners{};
        std::unique_ptr<orv::gpu::ASGeometry> structure;
    };
    std::vector<SdfBox> m_SdfBoxes;
    orv::gpu::ShaderStruct m_PushGBufferSdf;

    // Indirect lighting: reservoirs, the denoiser chains' results and their reset flags.
    std::unique_ptr<ReservoirBuffers> m_Reservoirs;
    orv::gpu::ShaderStruct m_PushSpatialReuse;
    std::uint64_t m_DenoisedDiffuse = 0;
    std::uint64_t m_DenoisedSpecular = 0;
    void m_SetTracerInputs(orv::gpu::ShaderStruct& pc) const;
    bool m_IndirectLighting = true;
    std::vector<std::unique_ptr<halcyne::DenoiseReset>> m_DenoiseResets;
};

} // namespace tarnel::common

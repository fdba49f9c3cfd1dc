// The renderer's construction and its scene interface: what the node commands submit during
// a frame, and the reset at the end of the frame.

#include "runtime/common/HalcyneRenderer.h"

#include "engine/core/Log.h"
#include "engine/gpu/Buffer.h"
#include "engine/gpu/Device.h"
#include "engine/gpu/Image.h"
#include "engine/gpu/ShaderCache.h"
#include "engine/gpu/ShaderModule.h"
#include "engine/render/Mesh.h"
#include "runtime/common/halcyne/Atmosphere.h"
#include "runtime/common/halcyne/DenoiseReset.h"
#include "runtime/common/halcyne/GBufferFields.h"
#include "runtime/common/halcyne/ParticlePasses.h"
#include "runtime/common/halcyne/Passes.h"
#include "runtime/common/halcyne/ReservoirBuffers.h"

#include <fmt/format.h>

#include <stdexcept>

namespace tarnel::common {

namespace {

constexpr const char* kComponent = "HalcyneRenderer";

// Looks up a struct by name in a halcyne shader module through the device's shader cache. When the
// module declares no such struct it throws a runtime_error naming both, so a renamed shader struct
// stops construction instead of surfacing later.
const orv::gpu::ShaderStructDesc& s_Reflect(orv::gpu::Device& device, std::string_view module, std::string_view name)
{
    const orv::gpu::ShaderStructDesc* desc = device.GetShaderCache().Get(halcyne::ModulePath(module))->FindStruct(name);
    if (!desc) {
        throw std::runtime_error(
            fmt::format("{}: the shader module {} declares no {}", kComponent, halcyne::ModulePath(module), name));
    }
    return *desc;
}

std::unique_ptr<orv::gpu::Buffer> s_MakeUniforms(orv::gpu::Device& device, std::uint64_t size, const char* name)
{
    // Makes a uniform buffer of `size` bytes with persistent staging and gives it the debug name.
    auto buffer = std::make_unique<orv::gpu::Buffer>(
        device,
        orv::gpu::BufferDesc{.usage = orv::gpu::EBufferUsage::UniformBuffer, .size = size, .persistentStaging = true});
    buffer->SetName(name);
    return buffer;
}

} // namespace

HalcyneRenderer::HalcyneRenderer(orv::gpu::Device& device, orv::assets::AssetManager& assets,
                                 orv::gpu::EFormat outputFormat)
    : m_Device(device), m_Assets(assets), m_Graph(device)
{
    (void)outputFormat;
    // The frame uniforms and push blocks are instantiated from the shaders' reflected layouts, so
    // their sizes and member offsets follow the shader source.
    m_FrameUniforms = s_Reflect(device, "gbuffer", "FrameUniforms").Instantiate();
    m_LightLayout = std::make_shared<const orv::gpu::ShaderStructDesc>(s_Reflect(device, "resolve_lighting", "Light"));
    m_LightStride = m_LightLayout->size;
    // Room for kLightCapacity lights of the reflected Light size, zero-filled. For example, a
    // 48-byte Light gives 64 x 48 = 3072 bytes, and the lights buffer below is made the same size.
    m_LightArray.assign(kLightCapacity * m_LightStride, 0);
    m_PushGBuffer = s_Reflect(device, "gbuffer", "PushConstants").Instantiate();
    m_PushResolve = s_Reflect(device, "resolve_lighting", "PushConstants").Instantiate();
    m_PushTerrain = s_Reflect(device, "gbuffer_terrain", "PushConstants").Instantiate();
    m_Graph.SetName("Halcyne Renderer");
    m_FrameUniformsBuffer = s_MakeUniforms(device, m_FrameUniforms.Size(), "HalcyneRenderer: frame uniforms");
    m_LightsBuffer = s_MakeUniforms(device, m_LightArray.size(), "HalcyneRenderer: lights");
    m_DeclarePasses();
    // Compile runs once, after every pass has been declared.
    m_Graph.Compile();
}

HalcyneRenderer::~HalcyneRenderer() = default;

void HalcyneRenderer::SubmitMeshInstance(orv::render::MeshInstance* instance, const glm::mat4& transform, int id)
{
    // A submission with no instance, or an instance with no mesh, is dropped silently.
    if (!instance || !instance->mesh) {
        return;
    }
    m_MeshSubmissions.push_back({.id = id, .instance = instance, .transform = transform});
}

void HalcyneRenderer::AddLight(const orv::render::LightDesc& light, const glm::mat4& transform)
{
    // Once 64 lights are in, later ones return before anything is written. EndFrame never clears
    // the flag, so the message appears once per run.
    if (m_LightCount >= kLightCapacity) {
        if (!m_LightOverflowLogged) {
            orv::Log(kComponent, "more than {} lights in a frame; the others are left out", kLightCapacity);
            m_LightOverflowLogged = true;
        }
        return;
    }
    if (!halcyne::IsPlaceableLight(light, transform)) {
        if (!m_UnplaceableLightLogged) {
            orv::Log(kComponent, "a directional or spot light without a direction (zero scale along its axis), or "
                                 "a light with values that are not finite, is left out");
            m_UnplaceableLightLogged = true;
        }
        return;
    }
    // The light is written into byte slot m_LightCount by the reflected layout, and its ranking
    // input goes to the same index. The count is raised only after both writes, which keeps the
    // two arrays aligned.
    halcyne::WriteLight(orv::gpu::ShaderStructView::Element(*m_LightLayout, m_LightArray, m_LightCount), light,
                        transform);
    m_LightRanking[m_LightCount] = halcyne::MakeLightRankInput(light, transform);
    ++m_LightCount;
}

void HalcyneRenderer::SubmitSDFShape(const orv::render::SDFShapeDesc& shape, const glm::mat4& transform)
{
    // The vector grows only when every slot is in use. For example, three shapes after a frame of
    // five overwrite slots 0 to 2, while slots 3 and 4 keep their old data outside the count.
    if (m_SDFShapeCount == m_SDFShapes.size()) {
        m_SDFShapes.emplace_back();
    }
    orv::render::SDFShapeSubmission& entry = m_SDFShapes[m_SDFShapeCount++];
    entry.transform = transform;
    entry.shape = shape; // a copy assignment: the instruction list reuses the entry's storage
}

void HalcyneRenderer::SetEnvironmentMap(int imageId, float intensity)
{
    // Any negative id (an image without a bindless slot) means no environment map.
    m_EnvironmentMapId = imageId < 0 ? -1 : imageId;
    m_EnvironmentIntensity = intensity;
}

void HalcyneRenderer::SetAtmosphere(const orv::render::AtmosphereDesc& atmosphere)
{
    // A record the passes cannot draw (no height above the planet, no planet, values that are
    // not finite) leaves the frame without an atmosphere.
    const std::optional<halcyne::AtmosphereMedium> medium = halcyne::MakeAtmosphereMedium(atmosphere);
    // The flag is set before the early return, so an invalid record after a valid one in the same
    // frame turns the atmosphere off.
    m_AtmosphereSet = medium.has_value();
    if (!medium) {
        return;
    }
    halcyne::WriteAtmosphereMedium(m_PushAtmosphere, *medium);
    m_PlanetCenter = medium->planetCenter;
    m_AtmosphereTopRadius = medium->topRadius;
}

void HalcyneRenderer::SetTerrain(orv::render::Terrain* terrain)
{
    // The pointer is only held; EndFrame clears it, so it lasts one frame.
    m_Terrain = terrain;
}

void HalcyneRenderer::SetParticleSystems(orv::render::ParticleSystemRegistry* registry)
{
    m_ParticleSystems = registry;
}

void HalcyneRenderer::SetCamera(const glm::mat4& view, const glm::mat4& projection)
{
    // A rejected camera leaves the earlier matrices and flag as they were. Because EndFrame clears
    // m_HasCamera, a frame whose only SetCamera call fails has no camera.
    if (!halcyne::IsUsableMatrix(view) || !halcyne::IsInvertible(projection * view)) {
        return;
    }
    m_View = view;
    m_Projection = projection;
    m_HasCamera = true;
}

bool HalcyneRenderer::HasCamera() const
{
    return m_HasCamera;
}

orv::gpu::Image* HalcyneRenderer::GetImage(std::uint64_t resourceId)
{
    // Before the first frame that drew, even a known id yields null.
    return m_HasDrawn ? m_Graph.FindImage(resourceId) : nullptr;
}

std::optional<glm::mat4> HalcyneRenderer::FindPreviousTransform(const orv::render::MeshInstance* instance, int id) const
{
    // The key is the pair of instance pointer and id. A match returns a copy of the stored
    // transform.
    const glm::mat4* transform = m_PreviousTransforms.Find({instance, id});
    if (transform == nullptr) {
        return std::nullopt;
    }
    return *transform;
}

void HalcyneRenderer::EndFrame()
{
    // History must take this frame's submissions before they are cleared, or the next frame would
    // find no previous transforms. Only counts, ids and flags are reset here. The light bytes,
    // matrices, intensity and atmosphere push block keep their values, gated by the reset counts
    // and flags.
    m_PreviousTransforms.Assign(m_MeshSubmissions);
    m_MeshSubmissions.clear();
    m_SDFShapeCount = 0;
    // A shape still pending here was never flushed (the frame drew nothing): drop it rather than
    // let it reappear in the next frame.
    pendingShape.instructions.clear();
    m_EnvironmentMapId = -1;
    m_Terrain = nullptr;
    m_ParticleSystems = nullptr;
    m_LightCount = 0;
    m_HasCamera = false;
    m_AtmosphereSet = false;
    m_CameraInsideAtmosphere = true;
    m_AtmosphereEnvironmentId = -1;
}

} // namespace tarnel::common

// The atmosphere's passes in the render graph, after the final depth and before the lighting:
//
//   Transmittance LUT, Multiscatter LUT             every frame with an atmosphere
//   Sky-View LUT, Aerial perspective LUT,
//   Final envmap, Fast composite output             ... and the eye inside it
//   Screenspace raymarch composite output           ... and the eye outside it
//
// The graph orders the tables, "zbuffer", "atmosphere_envmap", "atmosphere_out" and the
// aerial-perspective volume from the declared uses. The volume is the renderer's own image (a
// 3D one, which the graph's pool does not make), bound to the graph every frame: its pass
// writes its slices in order as steps, each reading the slice before, and the fast composite,
// its only reader, samples it.
//
// "atmosphere_envmap" is a transient of fixed size that the graph provides in every frame
// (later passes declare reads of it). Only a frame that runs "Final envmap" fills it; in any
// other frame it holds whatever its pool image last held (an earlier frame's environment, or
// nothing for a new image), and `m_AtmosphereEnvironmentId` is -1 so that no pass samples it.

#include "engine/gpu/Buffer.h"
#include "engine/gpu/Image.h"
#include "engine/gpu/Pipeline.h"
#include "runtime/common/HalcyneRenderer.h"
#include "runtime/common/halcyne/Atmosphere.h"
#include "runtime/common/halcyne/Passes.h"

namespace tarnel::common {

using namespace halcyne;
using orv::gpu::EFormat;
using orv::gpu::EImageUsage;
using orv::render::RGImageDesc;

namespace {

RGImageDesc s_Desc(const AtmosphereTarget& target, EFormat format)
{
    return RGImageDesc{.format = format,
                       .width = static_cast<std::int32_t>(target.width),
                       .height = static_cast<std::int32_t>(target.height)};
}

} // namespace

void HalcyneRenderer::m_DeclareAtmosphere()
{
    m_PushAtmosphere = MakeAtmosphereBlock(m_Device);
    // The frame uniforms buffer is made once, before the passes.
    m_PushAtmosphere["frameUniforms"] = m_FrameUniformsBuffer->GetDeviceAddress();
    m_AerialPerspectiveLut = MakeAerialPerspectiveVolume(m_Device);

    const auto withAtmosphere = [this] { return m_AtmosphereSet; };
    const auto inside = [this] { return m_AtmosphereSet && m_CameraInsideAtmosphere; };
    const auto outside = [this] { return m_AtmosphereSet && !m_CameraInsideAtmosphere; };
    const auto table = [this](const AtmosphereTarget& target) {
        return [this, &target](const orv::gpu::ComputeEncoder& compute) {
            const auto slot = halcyne::Slot(m_Graph, target.id);
            DispatchAtmosphere(compute, m_PushAtmosphere, target, slot);
        };
    };
    const std::uint64_t transmittance = kTransmittanceTarget.id;
    const std::uint64_t multiscatter = kMultiscatterTarget.id;
    const std::uint64_t skyView = kSkyViewTarget.id;

    m_Graph
        .AddPass("Atmospheric scattering (Hil20: Transmittance LUT)",
                 MakeAtmospherePipeline(m_Device, kTransmittanceTarget.entry))
        .Write(transmittance, EImageUsage::Storage, s_Desc(kTransmittanceTarget, EFormat::R32G32B32A32Sfloat))
        .EnableIf(withAtmosphere)
        .Compute(table(kTransmittanceTarget));

    m_Graph
        .AddPass("Atmospheric scattering (Hil20: Multiscatter LUT)",
                 MakeAtmospherePipeline(m_Device, kMultiscatterTarget.entry))
        .Read(transmittance, EImageUsage::Sampled)
        .Write(multiscatter, EImageUsage::Storage, s_Desc(kMultiscatterTarget, EFormat::R32G32B32A32Sfloat))
        .EnableIf(withAtmosphere)
        .Compute(table(kMultiscatterTarget));

    m_Graph
        .AddPass("Atmospheric scattering (Hil20: Sky-View LUT)", MakeAtmospherePipeline(m_Device, kSkyViewTarget.entry))
        .Read(transmittance, EImageUsage::Sampled)
        .Read(multiscatter, EImageUsage::Sampled)
        .Write(skyView, EImageUsage::Storage, s_Desc(kSkyViewTarget, EFormat::R32G32B32A32Sfloat))
        .EnableIf(inside)
        .Compute(table(kSkyViewTarget));

    orv::render::RGPass& slices = m_Graph
                                      .AddPass("Atmospheric scattering (Hil20: Aerial perspective LUT)",
                                               MakeAtmospherePipeline(m_Device, kAerialPerspectiveEntry))
                                      .Read(transmittance, EImageUsage::Sampled)
                                      .Read(multiscatter, EImageUsage::Sampled)
                                      .Read(skyView, EImageUsage::Sampled)
                                      .Write(kAerialPerspectiveLut, EImageUsage::Storage, RGImageDesc{.external = true})
                                      .EnableIf(inside)
                                      .Compute([this](const orv::gpu::ComputeEncoder& compute) {
                                          DispatchAerialPerspective(compute, m_PushAtmosphere, *m_AerialPerspectiveLut,
                                                                    [this] { m_Graph.NextStep(); });
                                      });
    // Every later slice reads the tables and, in place, the slice before it (declared as one
    // use that reads and writes the volume).
    for (std::uint32_t k = 1; k < kAerialPerspectiveSize; ++k) {
        slices.Step()
            .Read(transmittance, EImageUsage::Sampled)
            .Read(multiscatter, EImageUsage::Sampled)
            .Read(skyView, EImageUsage::Sampled)
            .Write(kAerialPerspectiveLut, EImageUsage::Sampled | EImageUsage::Storage);
    }

    m_Graph
        .AddPass("Atmospheric scattering (Hil20: Final envmap)",
                 MakeAtmospherePipeline(m_Device, kEnvironmentTarget.entry))
        .Read(transmittance, EImageUsage::Sampled)
        .Read(multiscatter, EImageUsage::Sampled)
        .Read(skyView, EImageUsage::Sampled)
        .Write(kEnvironmentTarget.id, EImageUsage::Storage, s_Desc(kEnvironmentTarget, EFormat::R16G16B16A16Sfloat))
        .EnableIf(inside)
        .Compute([this](const orv::gpu::ComputeEncoder& compute) {
            m_AtmosphereEnvironmentId = m_Graph.GetBindlessIndex(kEnvironmentTarget.id);
            DispatchAtmosphere(compute, m_PushAtmosphere, kEnvironmentTarget,
                               static_cast<std::uint32_t>(m_AtmosphereEnvironmentId));
        });

    m_DeclareAtmosphereComposite("Atmospheric scattering (Hil20: Fast composite output)", kCompositeTarget, inside);
    m_DeclareAtmosphereComposite("Atmospheric scattering (Hil20: Screenspace raymarch composite output)",
                                 kScreenSpaceTarget, outside);
}

void HalcyneRenderer::m_DeclareAtmosphereComposite(const std::string& label, const AtmosphereTarget& target,
                                                   std::function<bool()> predicate)
{
    orv::render::RGPass& pass = m_Graph.AddPass(label, MakeAtmospherePipeline(m_Device, target.entry));
    pass.Read(kTransmittanceTarget.id, EImageUsage::Sampled)
        .Read(kMultiscatterTarget.id, EImageUsage::Sampled)
        .Read(kSkyViewTarget.id, EImageUsage::Sampled)
        .Read(kZBuffer, EImageUsage::Sampled);
    // The fast composite samples the aerial-perspective volume (through the slot its pass put
    // in the shared block); the screen-space one marches the air itself.
    if (&target == &kCompositeTarget) {
        pass.Read(kAerialPerspectiveLut, EImageUsage::Sampled);
    }
    pass.Write(target.id, EImageUsage::Storage, RGImageDesc{.format = EFormat::R16G16B16A16Sfloat})
        .EnableIf(std::move(predicate))
        .Compute([this, &target](const orv::gpu::ComputeEncoder& compute) {
            const auto [width, height] = m_Graph.GetExtent();
            m_PushAtmosphere["zBufferId"] = halcyne::Slot(m_Graph, kZBuffer);
            DispatchAtmosphere(compute, m_PushAtmosphere, target, halcyne::Slot(m_Graph, target.id), width, height);
        });
}

} // namespace tarnel::common

// Indirect light: "Trace indirect diffuse" (one path per pixel into this frame's reservoirs,
// merged with the previous frame's), "indirect diffuse : ReSTIR spatial reuse" (neighbours'
// reservoirs into "rt_indirect_diffuse"), its denoiser chain, "Trace indirect specular" into
// "rt_indirect_specular" and its denoiser chain. The resolve reads the two chains' results.
//
// The render graph orders the images; the reservoir buffers live outside it and are ordered
// by whole-buffer barriers in the before hooks of the tracer and of the spatial reuse.

#include "engine/gpu/Buffer.h"
#include "engine/gpu/Pipeline.h"
#include "runtime/common/HalcyneRenderer.h"
#include "runtime/common/halcyne/LightingPipeline.h"
#include "runtime/common/halcyne/Passes.h"
#include "runtime/common/halcyne/ReservoirBuffers.h"

#include <glm/vec3.hpp>

namespace tarnel::common {

using orv::gpu::EFormat;
using orv::gpu::EImageUsage;
using orv::render::RGImageDesc;

namespace {

using namespace halcyne;

// The atmosphere's environment map of this frame, when its pass ran (it sets the id).
std::uint32_t s_AtmosphereMap(std::int32_t environmentId)
{
    return environmentId >= 0 ? static_cast<std::uint32_t>(environmentId) : kNoImage;
}

constexpr std::uint32_t kSpatialReuseGroup = 8;
const RGImageDesc kIndirectImage{.format = EFormat::R16G16B16A16Sfloat};

} // namespace

void HalcyneRenderer::m_DeclareIndirect()
{
    m_Reservoirs = std::make_unique<ReservoirBuffers>();
    m_DeclareIndirectDiffuse();
    m_DenoisedDiffuse = m_Denoise_Reblur("Indirect diffuse", kIndirectDiffuse, {0.075f, false, 1.0f, 128.0f, 4.0f});
    m_DeclareIndirectSpecular();
    m_DenoisedSpecular = m_Denoise_Reblur("Indirect specular", kIndirectSpecular, {0.05f, true, 1.0f, 128.0f, 128.0f});
}

void HalcyneRenderer::m_DeclareIndirectDiffuse()
{
    auto trace = std::make_shared<orv::gpu::ShaderStruct>(MakePushConstants(m_Device, "trace_indirect_diffuse"));
    m_Graph.AddPass("Trace indirect diffuse", MakeLightingPipeline(m_Device, "trace_indirect_diffuse", 1))
        .Read(kGBuffer0, EImageUsage::Sampled) // handed over with the tracers' shared inputs
        .Read(kGBuffer1, EImageUsage::Sampled)
        .Read(kGBuffer2, EImageUsage::Sampled)
        .Read(kZBuffer, EImageUsage::Sampled)
        .Read(kMotionVectors, EImageUsage::Sampled)
        .Read(kZBufferPrev, EImageUsage::Sampled)
        .Read(kAtmosphereEnvmap, EImageUsage::Sampled)
        .Before([this](const orv::gpu::CommandEncoder& encoder) { m_Reservoirs->Barrier(encoder); })
        .Raytrace([this, trace](const orv::gpu::RaytracingEncoder& raytrace) {
            orv::gpu::ShaderStruct& pc = *trace;
            m_SetTracerInputs(pc);
            pc["reservoirs"] = m_Reservoirs->Traced().GetDeviceAddress();
            pc["previousReservoirs"] = m_Reservoirs->Previous().GetDeviceAddress();
            pc["motionVectors"] = Slot(m_Graph, kMotionVectors);
            pc["zbuffer_prev"] = Slot(m_Graph, kZBufferPrev);
            const auto [width, height] = m_Graph.GetExtent();
            raytrace.PushConstants(pc);
            raytrace.TraceRays({width, height, 1});
        });

    m_PushSpatialReuse = MakePushConstants(m_Device, "restir_spatial_reuse");
    m_Graph.AddPass("indirect diffuse : ReSTIR spatial reuse", MakeComputePipeline(m_Device, "restir_spatial_reuse"))
        .Read(kGBuffer1, EImageUsage::Sampled)
        .Read(kGBuffer2, EImageUsage::Sampled)
        .Read(kZBuffer, EImageUsage::Sampled)
        .Read(kZBufferPrev, EImageUsage::Sampled)
        .Read(kMotionVectors, EImageUsage::Sampled)
        .Write(kIndirectDiffuse, EImageUsage::Storage, kIndirectImage)
        .Before([this](const orv::gpu::CommandEncoder& encoder) { m_Reservoirs->Barrier(encoder); })
        .Compute([this](const orv::gpu::ComputeEncoder& compute) {
            orv::gpu::ShaderStruct& pc = m_PushSpatialReuse;
            pc["frameUniforms"] = m_FrameUniformsBuffer->GetDeviceAddress();
            pc["inputReservoirs"] = m_Reservoirs->Traced().GetDeviceAddress();
            pc["outputReservoirs"] = m_Reservoirs->Previous().GetDeviceAddress();
            pc["inGBufferRt1Id"] = Slot(m_Graph, kGBuffer1);
            pc["inGBufferRtZId"] = Slot(m_Graph, kZBuffer);
            pc["outTextureId"] = Slot(m_Graph, kIndirectDiffuse);
            const auto [width, height] = m_Graph.GetExtent();
            compute.PushConstants(pc);
            compute.Dispatch(width / kSpatialReuseGroup + 1, height / kSpatialReuseGroup + 1, 1);
        });
}

void HalcyneRenderer::m_DeclareIndirectSpecular()
{
    auto trace = std::make_shared<orv::gpu::ShaderStruct>(MakePushConstants(m_Device, "trace_indirect_specular"));
    m_Graph.AddPass("Trace indirect specular", MakeLightingPipeline(m_Device, "trace_indirect_specular", 3))
        .Read(kGBuffer0, EImageUsage::Sampled)
        .Read(kGBuffer1, EImageUsage::Sampled)
        .Read(kGBuffer2, EImageUsage::Sampled)
        .Read(kZBuffer, EImageUsage::Sampled)
        .Read(kAtmosphereEnvmap, EImageUsage::Sampled)
        .Write(kIndirectSpecular, EImageUsage::Storage, kIndirectImage)
        .Raytrace([this, trace](const orv::gpu::RaytracingEncoder& raytrace) {
            orv::gpu::ShaderStruct& pc = *trace;
            m_SetTracerInputs(pc);
            pc["output"] = Slot(m_Graph, kIndirectSpecular);
            const auto [width, height] = m_Graph.GetExtent();
            raytrace.PushConstants(pc);
            raytrace.TraceRays({width, height, 1});
        });
}

// What both indirect tracers take alike: the frame, the shapes, the scene, the atmosphere's
// environment map and the G-buffer.
void HalcyneRenderer::m_SetTracerInputs(orv::gpu::ShaderStruct& pc) const
{
    pc["frameUniforms"] = m_FrameUniformsBuffer->GetDeviceAddress();
    pc["sdfShapes"] = GetSdfShapeAddress();
    pc["tlasAddress"] = m_TopLevel->GetDeviceAddress();
    pc["atmosphereMap"] = s_AtmosphereMap(m_AtmosphereEnvironmentId);
    pc["rt0"] = Slot(m_Graph, kGBuffer0);
    pc["rt1"] = Slot(m_Graph, kGBuffer1);
    pc["rt2"] = Slot(m_Graph, kGBuffer2);
    pc["zbuffer"] = Slot(m_Graph, kZBuffer);
}

} // namespace tarnel::common

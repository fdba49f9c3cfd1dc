// The renderer's ray-traced shadows: one shadow ray per pixel and important light ("Trace
// shadows"), accumulated over frames with running moments of the visibility ("TA shadows"),
// the variance blurred ("Shadow variance blur") and three rounds of an edge-aware a-trous
// filter ("Shadow ATWF") into "ta_shadows_atwf_output_B", the mask the resolve multiplies into
// each light.
//
// Ordering. The top-level structure is built on the frame's encoder before the graph runs; its
// build ends in a barrier to every later ray-tracing read. Between the passes the graph places
// the image barriers from the declared uses:
// - "Trace shadows": samples "gbuffer_rt1" and "zbuffer" (after the G-buffer pass and the
//   depth copies), writes "rt_shadows".
// - "TA shadows": swaps the two histories, samples "ta_shadows_A" (last frame's result),
//   "rt_shadows" and "motion_vectors"; reads and writes "shadows_m1" and "shadows_m2" in place;
//   writes "ta_shadows_B" and "ta_shadows_variance".
// - "Shadow variance blur": samples "ta_shadows_variance", writes
//   "ta_shadows_variance_atwf_input".
// - "Shadow ATWF": reads "ta_shadows_B" and "ta_shadows_variance_atwf_input" as storage images
//   (its later rounds read what its earlier ones wrote, all through one kind of access),
//   samples "gbuffer_rt1" and "zbuffer", writes the four ping-pong images; each of its three
//   rounds is a step of the pass declaring its own images, so the graph places the barriers
//   between the rounds' dispatches too.
// The next frame's first use of every image waits for all earlier work (the graph's first-use
// barrier), which orders it after this frame's reads of the histories and moments.

#include "engine/gpu/AccelerationStructure.h"
#include "engine/gpu/Buffer.h"
#include "engine/gpu/Device.h"
#include "engine/gpu/Pipeline.h"
#include "engine/gpu/ShaderCache.h"
#include "engine/gpu/ShaderModule.h"
#include "runtime/common/HalcyneRenderer.h"
#include "runtime/common/halcyne/LightingPipeline.h"
#include "runtime/common/halcyne/Passes.h"
#include "runtime/common/halcyne/ShadowPasses.h"

#include <fmt/format.h>

#include <array>
#include <stdexcept>

namespace tarnel::common {

using orv::gpu::EFormat;
using orv::gpu::EImageUsage;
using orv::render::RGImageDesc;

namespace {

using namespace halcyne;

constexpr std::uint32_t kGroup = 16;
constexpr float kAccumulationAlpha = 0.15f;
const RGImageDesc kShadowImage{.format = EFormat::R16G16B16A16Sfloat};
// The histories and moments start as a pixel that was always lit: the common case is exact
// from the first frame on, and the neighbourhood clamp of the accumulation makes a wholly
// shadowed neighbourhood exact too.
const glm::vec4 kAlwaysLit(1.0f);

// One invocation per pixel of the graph extent.
void s_DispatchOverExtent(const orv::gpu::ComputeEncoder& compute, const orv::render::RenderGraph& graph)
{
    const auto [width, height] = graph.GetExtent();
    compute.Dispatch(width / kGroup + 1, height / kGroup + 1, 1);
}

void s_DeclareAccumulation(orv::gpu::Device& device, orv::render::RenderGraph& graph)
{
    graph.AddPass("TA shadows", MakeComputePipeline(device, "temporal_accumulation_shadows"))
        .Swap(kTaShadowsA, kTaShadowsB)
        .Read(kTaShadowsA, EImageUsage::Sampled)
        .Read(kRtShadows, EImageUsage::Sampled)
        .Read(kMotionVectors, EImageUsage::Sampled)
        .Read(kShadowsM1, EImageUsage::Storage)
        .Read(kShadowsM2, EImageUsage::Storage)
        .Write(kShadowsM1, EImageUsage::Storage)
        .Write(kShadowsM2, EImageUsage::Storage)
        .Write(kTaShadowsB, EImageUsage::Storage)
        .Write(kTaShadowsVariance, EImageUsage::Storage, kShadowImage)
        .Compute([&graph, block = MakePushConstants(device, "temporal_accumulation_shadows")](
                     const orv::gpu::ComputeEncoder& compute) mutable {
            block["previous"] = Slot(graph, kTaShadowsA);
            block["current"] = Slot(graph, kRtShadows);
            block["velocity"] = Slot(graph, kMotionVectors);
            block["m1"] = Slot(graph, kShadowsM1);
            block["m2"] = Slot(graph, kShadowsM2);
            block["variance"] = Slot(graph, kTaShadowsVariance);
            block["output"] = Slot(graph, kTaShadowsB);
            block["alpha"] = kAccumulationAlpha;
            compute.PushConstants(block);
            s_DispatchOverExtent(compute, graph);
        });
}

void s_DeclareVarianceBlur(orv::gpu::Device& device, orv::render::RenderGraph& graph)
{
    graph.AddPass("Shadow variance blur", MakeComputePipeline(device, "gaussian33"))
        .Read(kTaShadowsVariance, EImageUsage::Sampled)
        .Write(kShadowVarianceBlurred, EImageUsage::Storage, kShadowImage)
        .Compute(
            [&graph, block = MakePushConstants(device, "gaussian33")](const orv::gpu::ComputeEncoder& compute) mutable {
                block["mask"] = glm::vec4(1.0f);
                block["input"] = Slot(graph, kTaShadowsVariance);
                block["output"] = Slot(graph, kShadowVarianceBlurred);
                compute.PushConstants(block);
                s_DispatchOverExtent(compute, graph);
            });
}

// One round of the a-trous filter: its images and the spacing of its taps.
struct AtrousRound {
    std::uint64_t input;
    std::uint64_t varianceIn;
    std::uint64_t output;
    std::uint64_t varianceOut;
    std::uint32_t stepSize;
};

// The rounds ping-pong so that the last one writes the mask.
constexpr std::array<AtrousRound, 3> kAtrousRounds{{
    {kTaShadowsB, kShadowVarianceBlurred, kShadowAtwfOutputB, kShadowAtwfVarianceB, 1},
    {kShadowAtwfOutputB, kShadowAtwfVarianceB, kShadowAtwfOutputA, kShadowAtwfVarianceA, 2},
    {kShadowAtwfOutputA, kShadowAtwfVarianceA, kShadowAtwfOutputB, kShadowAtwfVarianceB, 4},
}};

// The rounds are steps of one pass: each declares what its dispatch reads and writes, and the
// graph places the barriers between them (a round reads what the one before wrote, and the
// last overwrites what the second read).
void s_DeclareAtrousFilter(orv::gpu::Device& device, orv::render::RenderGraph& graph)
{
    auto& pass = graph.AddPass("Shadow ATWF", MakeComputePipeline(device, "atrousFilter_shadows"));
    for (std::size_t i = 0; i < kAtrousRounds.size(); ++i) {
        const AtrousRound& round = kAtrousRounds[i];
        if (i > 0) {
            pass.Step();
        }
        pass.Read(round.input, EImageUsage::Storage)
            .Read(round.varianceIn, EImageUsage::Storage)
            .Read(kGBuffer1, EImageUsage::Sampled)
            .Read(kZBuffer, EImageUsage::Sampled)
            .Write(round.output, EImageUsage::Storage, kShadowImage)
            .Write(round.varianceOut, EImageUsage::Storage, kShadowImage);
    }
    pass.Compute([&graph, block = MakePushConstants(device, "atrousFilter_shadows")](
                     const orv::gpu::ComputeEncoder& compute) mutable {
        block["depthSigma"] = 1.0f;
        block["normalSigma"] = 128.0f;
        block["luminanceSigma"] = 4.0f;
        for (std::size_t i = 0; i < kAtrousRounds.size(); ++i) {
            const AtrousRound& round = kAtrousRounds[i];
            if (i > 0) {
                graph.NextStep();
            }
            block["gbuffer_rt1"] = Slot(graph, kGBuffer1);
            block["gbuffer_rtZ"] = Slot(graph, kZBuffer);
            block["input"] = Slot(graph, round.input);
            block["varianceIn"] = Slot(graph, round.varianceIn);
            block["output"] = Slot(graph, round.output);
            block["varianceOut"] = Slot(graph, round.varianceOut);
            block["stepSize"] = round.stepSize;
            compute.PushConstants(block);
            s_DispatchOverExtent(compute, graph);
        }
    });
}

} // namespace

void HalcyneRenderer::m_DeclareShadows()
{
    m_PushTraceShadows = MakePushConstants(m_Device, "trace_shadows");
    for (const auto& [id, format] :
         {std::pair{kTaShadowsA, EFormat::R16G16B16A16Sfloat}, std::pair{kTaShadowsB, EFormat::R16G16B16A16Sfloat},
          std::pair{kShadowsM1, EFormat::R8G8B8A8Unorm}, std::pair{kShadowsM2, EFormat::R8G8B8A8Unorm}}) {
        m_Graph.AddPersistentImage(id, format);
        m_Graph.ClearPersistentOnCreate(id, kAlwaysLit);
    }

    m_Graph.AddPass("Trace shadows", MakeLightingPipeline(m_Device, "trace_shadows", 1))
        .Read(kGBuffer1, EImageUsage::Sampled)
        .Read(kZBuffer, EImageUsage::Sampled)
        // Ordering only: the shadows follow the environment map's pass.
        .Read(kAtmosphereEnvmap, EImageUsage::Sampled)
        .Write(kRtShadows, EImageUsage::Storage, kShadowImage)
        .Raytrace([this](const orv::gpu::RaytracingEncoder& raytrace) {
            m_PushTraceShadows["inGBufferRt1Id"] = Slot(m_Graph, kGBuffer1);
            m_PushTraceShadows["inGBufferRtZId"] = Slot(m_Graph, kZBuffer);
            m_PushTraceShadows["outTextureId"] = Slot(m_Graph, kRtShadows);
            raytrace.PushConstants(m_PushTraceShadows);
            const auto [width, height] = m_Graph.GetExtent();
            raytrace.TraceRays({width, height, 1});
        });
    s_DeclareAccumulation(m_Device, m_Graph);
    s_DeclareVarianceBlur(m_Device, m_Graph);
    s_DeclareAtrousFilter(m_Device, m_Graph);
}

void HalcyneRenderer::m_SetShadowFrameData()
{
    m_PushTraceShadows["frameUniforms"] = m_FrameUniformsBuffer->GetDeviceAddress();
    m_PushTraceShadows["tlasAddress"] = m_TopLevel->GetDeviceAddress();
    m_PushTraceShadows["sdfShapes"] = GetSdfShapeAddress();
}

} // namespace tarnel::common

// The denoiser chain. The graph orders every image use of the chain; the histories are cleared
// when they are created (first frame, new extent) and the accumulation drops its history on
// those frames, so neither a stale pool image nor a NaN reaches the result.

#include "runtime/common/halcyne/DenoiseChain.h"

#include "engine/core/HashString.h"
#include "engine/gpu/Pipeline.h"
#include "engine/gpu/ShaderStruct.h"
#include "engine/render/RenderGraph.h"
#include "runtime/common/halcyne/DenoiseReset.h"
#include "runtime/common/halcyne/LightingPipeline.h"
#include "runtime/common/halcyne/Passes.h"

#include <glm/vec4.hpp>

namespace tarnel::common::halcyne {

using orv::gpu::EFormat;
using orv::gpu::EImageUsage;
using orv::render::RGImageDesc;

namespace {

// Edge of the square work group that every denoiser shader is dispatched with; s_Dispatch divides
// the extent by it.
constexpr std::uint32_t kDenoiseGroup = 16;
// Format of the three transient images a chain writes; the two persistent images get the same
// format through AddPersistentImage.
const RGImageDesc kSignalImage{.format = EFormat::R16G16B16A16Sfloat};

// The ids of one chain's images: the signal name followed by the suffix.
struct ChainImages {
    // The ids depend only on the name, so two chains declared with one name would share every
    // image.
    explicit ChainImages(const std::string& name)
        : preblur(orv::HashString(name + "Denoise_Preblur")), accumulated(orv::HashString(name + "Denoise_TA_Output")),
          reblurred(orv::HashString(name + "Denoise_Reblur")), history(orv::HashString(name + "Denoise_History")),
          stabilized(orv::HashString(name + "Denoise_Stabilizer_History"))
    {}
    std::uint64_t preblur;
    std::uint64_t accumulated;
    std::uint64_t reblurred;
    std::uint64_t history;
    std::uint64_t stabilized;
};

// Pushes the block, then dispatches groups over the graph's extent as read at record time, so a
// resize needs no new declaration.
void s_Dispatch(const orv::render::RenderGraph& graph, const orv::gpu::ComputeEncoder& compute,
                const orv::gpu::ShaderStruct& block)
{
    const auto [width, height] = graph.GetExtent();
    compute.PushConstants(block);
    // Integer division plus one: 1920 x 1080 gives 121 x 68 groups, covering 1936 x 1088 texels,
    // one column of groups more than 1920 divides into.
    compute.Dispatch(width / kDenoiseGroup + 1, height / kDenoiseGroup + 1, 1);
}

} // namespace

std::uint64_t DeclareDenoiseChain(orv::gpu::Device& device, orv::render::RenderGraph& graph,
                                  const DenoiseChainDesc& desc)
{
    const ChainImages images(desc.name);
    const std::uint64_t input = desc.input;
    // Captured by value into every pass callback, so the callbacks reach the graph that stores
    // them.
    orv::render::RenderGraph* g = &graph;
    graph.AddPersistentImage(images.history, EFormat::R16G16B16A16Sfloat);
    graph.AddPersistentImage(images.stabilized, EFormat::R16G16B16A16Sfloat);
    // Both histories are zero when the graph creates them (first frame or new extent), so neither
    // the accumulation nor the stabiliser samples leftover pool memory.
    graph.ClearPersistentOnCreate(images.history, glm::vec4(0.0f));
    graph.ClearPersistentOnCreate(images.stabilized, glm::vec4(0.0f));
    // Dereferenced in the accumulation pass every frame, so desc.reset must be non-null.
    DenoiseReset* reset = desc.reset;
    const std::string label = "Denoise (" + desc.name + "): ";
    // Diffuse light blurs as if every surface were fully rough.
    const bool useVP = desc.settings.useVP;
    // Looked up each time a pass records, like every other slot, rather than once at declaration.
    const auto roughnessSlot = [g, useVP] { return useVP ? Slot(*g, kGBuffer2) : kNoImage; };
    // Copied out of desc so that the callbacks keep it after desc is gone; it is called every
    // frame, so the address may differ between frames.
    const std::function<std::uint64_t()> frameUniforms = desc.frameUniforms;

    // One block per pass, made at declaration and shared through shared_ptr by every copy of the
    // callback; each frame overwrites all of its members before the push.
    auto preblur = std::make_shared<orv::gpu::ShaderStruct>(MakePushConstants(device, "poisson8"));
    graph.AddPass(label + "Preblur", MakeComputePipeline(device, "poisson8"))
        .Read(kGBuffer1, EImageUsage::Sampled)
        .Read(kGBuffer2, EImageUsage::Sampled)
        .Read(kZBuffer, EImageUsage::Sampled)
        .Read(input, EImageUsage::Sampled)
        .Write(images.preblur, EImageUsage::Storage, kSignalImage)
        .Compute([=](const orv::gpu::ComputeEncoder& compute) {
            orv::gpu::ShaderStruct& pc = *preblur;
            pc["frameUniforms"] = frameUniforms();
            pc["rt1"] = Slot(*g, kGBuffer1);
            pc["rt2"] = roughnessSlot();
            pc["zbuffer"] = Slot(*g, kZBuffer);
            pc["input"] = Slot(*g, input);
            pc["output"] = Slot(*g, images.preblur);
            s_Dispatch(*g, compute, pc);
        });

    auto accumulation = std::make_shared<orv::gpu::ShaderStruct>(MakePushConstants(device, "temporal_accumulation"));
    // Reads images.history before the post-blur below rewrites it, so the graph's ordering hands
    // this pass the previous frame's post-blurred result as "previous".
    graph.AddPass(label + "TA", MakeComputePipeline(device, "temporal_accumulation"))
        .Read(images.history, EImageUsage::Sampled)
        .Read(images.preblur, EImageUsage::Sampled)
        .Read(kZBuffer, EImageUsage::Sampled)
        .Read(kZBufferPrev, EImageUsage::Sampled)
        .Read(kGBuffer1, EImageUsage::Sampled)
        .Read(kGBuffer2, EImageUsage::Sampled)
        .Read(kMotionVectors, EImageUsage::Sampled)
        .Write(images.accumulated, EImageUsage::Storage, kSignalImage)
        .Compute([=](const orv::gpu::ComputeEncoder& compute) {
            orv::gpu::ShaderStruct& pc = *accumulation;
            pc["frameUniforms"] = frameUniforms();
            pc["previous"] = Slot(*g, images.history);
            pc["current"] = Slot(*g, images.preblur);
            pc["output"] = Slot(*g, images.accumulated);
            pc["zbuffer"] = Slot(*g, kZBuffer);
            pc["zbuffer_prev"] = Slot(*g, kZBufferPrev);
            pc["rt1"] = Slot(*g, kGBuffer1);
            pc["rt2"] = Slot(*g, kGBuffer2);
            pc["motionVectors"] = Slot(*g, kMotionVectors);
            pc["useVP"] = std::int32_t{useVP ? 1 : 0};
            // Consume runs when the pass records, so the first recorded frame and the first after
            // an extent change push reset = 1, the same frames on which the histories were just
            // cleared.
            pc["reset"] = std::int32_t{reset->Consume(g->GetExtent()) ? 1 : 0};
            s_Dispatch(*g, compute, pc);
        });

    // The recurrent blur (no comparator) and the post-blur (compared with the accumulation).
    const auto adaptive = [&](const char* pass, std::uint64_t comparator, std::uint64_t from, std::uint64_t to,
                              std::optional<RGImageDesc> image) {
        auto block = std::make_shared<orv::gpu::ShaderStruct>(MakePushConstants(device, "poisson8_adaptive"));
        orv::render::RGPass& declared = graph.AddPass(label + pass, MakeComputePipeline(device, "poisson8_adaptive"))
                                            .Read(kGBuffer1, EImageUsage::Sampled)
                                            .Read(kGBuffer2, EImageUsage::Sampled)
                                            .Read(kZBuffer, EImageUsage::Sampled)
                                            .Read(from, EImageUsage::Sampled);
        // Id 0 means no comparator: the recurrent blur declares no extra read, and its shader gets
        // kNoImage in "comparator".
        if (comparator != 0) {
            declared.Read(comparator, EImageUsage::Sampled);
        }
        declared.Write(to, EImageUsage::Storage, image).Compute([=](const orv::gpu::ComputeEncoder& compute) {
            orv::gpu::ShaderStruct& pc = *block;
            pc["frameUniforms"] = frameUniforms();
            pc["rt1"] = Slot(*g, kGBuffer1);
            pc["rt2"] = roughnessSlot();
            pc["zbuffer"] = Slot(*g, kZBuffer);
            pc["comparator"] = comparator != 0 ? Slot(*g, comparator) : kNoImage;
            pc["input"] = Slot(*g, from);
            pc["output"] = Slot(*g, to);
            s_Dispatch(*g, compute, pc);
        });
    };
    adaptive("Recurrent blur", 0, images.accumulated, images.reblurred, kSignalImage);
    // Writes the persistent history declared above, hence no image description; the stabiliser
    // reads it this frame and the accumulation reads it as "previous" next frame.
    adaptive("Post-blur", images.accumulated, images.reblurred, images.history, std::nullopt);

    auto stabilization = std::make_shared<orv::gpu::ShaderStruct>(MakePushConstants(device, "temporal_stabilization"));
    // Reads and writes images.stabilized as storage in one pass, so the stabiliser updates its own
    // history in place, and that history is the chain's output.
    graph.AddPass(label + "Temporal stabilization", MakeComputePipeline(device, "temporal_stabilization"))
        .Read(images.history, EImageUsage::Sampled)
        .Read(images.stabilized, EImageUsage::Storage)
        .Write(images.stabilized, EImageUsage::Storage)
        .Compute([=](const orv::gpu::ComputeEncoder& compute) {
            orv::gpu::ShaderStruct& pc = *stabilization;
            pc["input"] = Slot(*g, images.history);
            pc["output"] = Slot(*g, images.stabilized);
            s_Dispatch(*g, compute, pc);
        });
    return images.stabilized;
}

} // namespace tarnel::common::halcyne

#include "runtime/postfx/MultiPassEffects.h"
#include "runtime/postfx/ParamBounds.h"

#include "engine/core/HashString.h"

#include <fmt/format.h>

namespace tarnel::postfx {

namespace {

using orv::HashString;

const std::uint64_t kInput = HashString("input");
const std::uint64_t kOutput = HashString("output");

std::uint64_t Mip(int level)
{
    return HashString(fmt::format("mip{}", level));
}

// The effect's output, bound by Execute: the graph takes its extent from it.
const orv::render::RGImageDesc kBoundOutput{.external = true};

} // namespace

Bloom::Bloom(orv::gpu::Device& device) : m_Passes(device, "Bloom", "/shaders/postfx/bloom.slang.spv")
{
    auto& block = m_Passes.Block();
    block["input"] = -1;
    block["bloom"] = -1;
    block["output"] = -1;
    block["threshold"] = 1.0f;
    block["intensity"] = 1.0f;
    block["radius"] = 1.0f;
    block["upscaleStrength"] = 1.0f;

    m_Passes.AddPass({
        .label = "Prefilter",
        .entryPoint = "Prefilter",
        .reads = {kInput},
        .writes = {{Mip(0), HalfFloatImage(1)}},
        .slots = {{"input", kInput}, {"output", Mip(0)}},
        .dispatchOver = Mip(0),
    });
    for (int g = 0; g + 1 < kLevels; ++g) {
        m_Passes.AddPass({
            .label = fmt::format("Downsample {}", g),
            .entryPoint = "Downsample",
            .reads = {Mip(g)},
            .writes = {{Mip(g + 1), HalfFloatImage(g + 2)}},
            .slots = {{"input", Mip(g)}, {"output", Mip(g + 1)}},
            .dispatchOver = Mip(g + 1),
        });
    }
    // Each level adds the tent of the level below to its own content, which the pass reads
    // through its storage view: declared as a storage read and a write, so the barrier before
    // the pass makes the level's earlier content visible to the read as well as the write.
    for (int i = 0; i + 1 < kLevels; ++i) {
        const int lower = kLevels - 1 - i;
        m_Passes.AddPass({
            .label = fmt::format("Upsample {}", i),
            .entryPoint = "Upsample",
            .reads = {Mip(lower)},
            .storageReads = {Mip(lower - 1)},
            .writes = {{Mip(lower - 1), std::nullopt}},
            .slots = {{"input", Mip(lower)}, {"output", Mip(lower - 1)}},
            .dispatchOver = Mip(lower - 1),
        });
    }
    m_Passes.AddPass({
        .label = "Composite",
        .entryPoint = "Composite",
        .reads = {kInput, Mip(0)},
        .writes = {{kOutput, kBoundOutput}},
        .slots = {{"input", kInput}, {"bloom", Mip(0)}, {"output", kOutput}},
        .dispatchOver = kOutput,
    });
    m_Passes.Compile();
}

std::uint64_t Bloom::Name()
{
    return HashString("bloom");
}

void Bloom::Execute(const orv::gpu::CommandEncoder& encoder, orv::gpu::Image& input, orv::gpu::Image& output,
                    const std::vector<orv::gpu::Image*>&, const BloomParams& params)
{
    auto& block = m_Passes.Block();
    block["threshold"] = AtLeast(params.threshold, 0.0f);
    block["intensity"] = AtLeast(params.intensity, 0.0f);
    block["radius"] = AtLeast(params.radius, 1.0f);
    block["upscaleStrength"] = AtLeast(params.upsampleStrength, 0.01f);
    m_Passes.Execute(
        encoder, {{.id = kInput, .image = &input}, {.id = kOutput, .image = &output, .flags = orv::render::MatchSize}});
}

} // namespace tarnel::postfx

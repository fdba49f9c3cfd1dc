/*
 * Builds an anisotropic streak flare as a pass graph compiled once in the constructor, then runs
 * it each frame from Execute. The input is prefiltered into mip0 and reduced into ping. It is then
 * blurred back and forth between ping and pong with a step that doubles each pass, and composited
 * over the input into the caller's output image. Execute only writes the shared parameter block
 * and binds input and output; all passes and intermediate images are fixed at construction.
 */
#include "runtime/postfx/MultiPassEffects.h"
#include "runtime/postfx/ParamBounds.h"

#include "engine/core/HashString.h"

#include <fmt/format.h>

#include <glm/vec2.hpp>

#include <cmath>

namespace tarnel::postfx {

namespace {

using orv::HashString;

const std::uint64_t kInput = HashString("input");
const std::uint64_t kOutput = HashString("output");
const std::uint64_t kMip0 = HashString("mip0");
const std::uint64_t kPing = HashString("ping");
const std::uint64_t kPong = HashString("pong");

// The output is not allocated by the graph but bound from outside in Execute, so it carries no
// format or size here.
const orv::render::RGImageDesc kBoundOutput{.external = true};

} // namespace

AnisotropicFlare::AnisotropicFlare(orv::gpu::Device& device)
    : m_Passes(device, "AnisotropicFlare", "/shaders/postfx/anisotropic_flare.slang.spv")
{
    m_Passes.AddPass({
        .label = "Prefilter",
        .entryPoint = "Prefilter",
        .reads = {kInput},
        .writes = {{kMip0, HalfFloatImage(1)}},
        .slots = {{"input", kInput}, {"output", kMip0}},
        .dispatchOver = kMip0,
    });
    m_Passes.AddPass({
        .label = "Downsample",
        .entryPoint = "Downsample",
        .reads = {kMip0},
        .writes = {{kPing, HalfFloatImage(2)}},
        .slots = {{"input", kMip0}, {"output", kPing}},
        .dispatchOver = kPing,
    });
    // Five blurs between the two quarter-size images, doubling the step; the last leaves its
    // result in "pong".
    for (int i = 0; i < kBlurPasses; ++i) {
        // Pass i reads what the previous pass wrote: i = 0 goes ping to pong with step 1, i = 1
        // pong to ping with step 2, and i = 4 ping to pong with step 16.
        const std::uint64_t source = i % 2 == 0 ? kPing : kPong;
        const std::uint64_t destination = i % 2 == 0 ? kPong : kPing;
        const float step = std::exp2(static_cast<float>(i));
        m_Passes.AddPass({
            .label = fmt::format("Blur {}", i),
            .entryPoint = "StreakBlur",
            .reads = {source},
            .writes = {{destination, HalfFloatImage(2)}},
            .slots = {{"input", source}, {"output", destination}},
            .setFields = [step](orv::gpu::ShaderStruct& block) { block["streakStep"] = step; },
            .dispatchOver = destination,
        });
    }
    m_Passes.AddPass({
        .label = "Composite",
        .entryPoint = "Composite",
        .reads = {kInput, kPong},
        .writes = {{kOutput, kBoundOutput}},
        .slots = {{"input", kInput}, {"flare", kPong}, {"output", kOutput}},
        .dispatchOver = kOutput,
    });
    // Compile comes after the last AddPass; the composite reads pong, which holds the final blur
    // only because the blur count is odd.
    m_Passes.Compile();
}

std::uint64_t AnisotropicFlare::Name()
{
    return HashString("anisotropic_flare");
}

void AnisotropicFlare::Execute(const orv::gpu::CommandEncoder& encoder, orv::gpu::Image& input, orv::gpu::Image& output,
                               const std::vector<orv::gpu::Image*>&, const AnisotropicFlareParams& params)
{
    // A non-finite direction or length falls back to 0 and a negative threshold or intensity is
    // raised to 0; the direction becomes the unit vector (cos, sin) the streak blur follows.
    const float direction = FiniteOr(params.direction, 0.0f);
    auto& block = m_Passes.Block();
    block["streakDir"] = glm::vec2(std::cos(direction), std::sin(direction));
    block["threshold"] = AtLeast(params.threshold, 0.0f);
    block["intensity"] = AtLeast(params.intensity, 0.0f);
    block["radius"] = FiniteOr(params.length, 0.0f) * 0.017453292f;
    block["upscaleStrength"] = AtLeast(params.upsampleStrength, 0.01f);
    block["streakAttenuation"] = 0.95f;
    m_Passes.Execute(
        encoder, {{.id = kInput, .image = &input}, {.id = kOutput, .image = &output, .flags = orv::render::MatchSize}});
}

} // namespace tarnel::postfx

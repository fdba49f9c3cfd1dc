/*
 * Runs AgX tone mapping and colour grading as single compute dispatches, each through its own
 * SinglePassProgram. Execute binds the input and output images, then fills the program's parameter
 * block from the params, sending each value through FiniteOr or AtLeast. After that it records the
 * dispatch. The block must be filled before Record, since Record is what issues the work.
 */
#include "runtime/postfx/ColourTransforms.h"
#include "runtime/postfx/ParamBounds.h"

#include "engine/core/HashString.h"

#include <glm/vec4.hpp>

namespace tarnel::postfx {

namespace {

// A project's keyframes can produce any float: non-finite values take the default.
glm::vec3 FiniteOr(const glm::vec3& v, float fallback)
{
    // Each component is checked on its own: (NaN, 2, inf) with fallback 1 becomes (1, 2, 1).
    return {postfx::FiniteOr(v.x, fallback), postfx::FiniteOr(v.y, fallback), postfx::FiniteOr(v.z, fallback)};
}

} // namespace

TonemapAGX::TonemapAGX(orv::gpu::Device& device)
    : m_Program(device, "Tonemap (AgX)", "/shaders/postfx/tonemap_agx.slang.spv", "cs_main", 16)
{}

std::uint64_t TonemapAGX::Name()
{
    return orv::HashString("tonemap_agx");
}

void TonemapAGX::Execute(const orv::gpu::CommandEncoder& encoder, orv::gpu::Image& input, orv::gpu::Image& output,
                         const std::vector<orv::gpu::Image*>&, const TonemapAGXParams& params)
{
    m_Program.SetImages(input, output);
    auto& block = m_Program.Block();
    // Each vec3 is packed with a scalar into one vec4: slope with exposure, offset with
    // saturation, and power with a zero in w.
    block["slopeExposure"] = glm::vec4(FiniteOr(params.slope, 1.0f), postfx::FiniteOr(params.exposure, 0.0f));
    block["offsetSaturation"] = glm::vec4(FiniteOr(params.offset, 0.0f), postfx::FiniteOr(params.saturation, 1.0f));
    block["power"] = glm::vec4(FiniteOr(params.power, 1.0f), 0.0f);
    m_Program.Record(encoder, input, output);
}

ColorGrading::ColorGrading(orv::gpu::Device& device)
    : m_Program(device, "ColorGrading", "/shaders/postfx/colorgrading.slang.spv", "cs_main", 8)
{}

std::uint64_t ColorGrading::Name()
{
    return orv::HashString("colorgrading");
}

void ColorGrading::Execute(const orv::gpu::CommandEncoder& encoder, orv::gpu::Image& input, orv::gpu::Image& output,
                           const std::vector<orv::gpu::Image*>&, const ColorGradingParams& params)
{
    m_Program.SetImages(input, output);
    auto& block = m_Program.Block();
    // Lift, gamma and gain are widened to vec4 with a zero w; only a non-finite component takes
    // the fallback, the others pass through unchanged.
    block["lift"] = glm::vec4(FiniteOr(params.lift, 0.0f), 0.0f);
    block["gamma"] = glm::vec4(FiniteOr(params.gamma, 1.0f), 0.0f);
    block["gain"] = glm::vec4(FiniteOr(params.gain, 1.0f), 0.0f);
    block["exposure"] = postfx::FiniteOr(params.exposure, 0.0f);
    block["temperature"] = postfx::FiniteOr(params.temperature, 0.0f);
    block["tint"] = postfx::FiniteOr(params.tint, 0.0f);
    block["contrastPivot"] = postfx::FiniteOr(params.contrastPivot, 0.5f);
    // The contrast exponent is its reciprocal: zero or below has no defined curve.
    block["contrastStrength"] = AtLeast(params.contrastStrength, 0.00001f);
    block["saturation"] = postfx::FiniteOr(params.saturation, 1.0f);
    m_Program.Record(encoder, input, output);
}

} // namespace tarnel::postfx

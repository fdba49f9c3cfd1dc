/*
 * Builds and records the single-pass effects. Each constructor gives SinglePassProgram a label, a
 * module path made from the file stem, an entry point and a work-group edge, and Name hashes the
 * effect's name. Execute first calls SetImages, which throws before anything is recorded when the
 * images do not fit. It then sets the effect's own block members and calls Record, which pushes
 * the block as it stands.
 */
#include "runtime/postfx/PostEffects.h"

#include "engine/core/HashString.h"
#include "engine/gpu/Image.h"

#include <fmt/format.h>

#include <glm/vec4.hpp>

#include <stdexcept>

namespace tarnel::postfx {

namespace {

constexpr const char* kModuleDir = "/shaders/postfx/";

std::string ModulePath(std::string_view file)
{
    // "fix_gamma" gives "/shaders/postfx/fix_gamma.slang.spv".
    return fmt::format("{}{}.slang.spv", kModuleDir, file);
}

} // namespace

// --- Colour transforms ---------------------------------------------------------------------

FixGamma::FixGamma(orv::gpu::Device& device) : ColourEffect(device, "FixGamma", ModulePath("fix_gamma"), 8)
{}

std::uint64_t FixGamma::Name()
{
    return orv::HashString("fix_gamma");
}

// Grayscale and Tonemap pass a group edge of 16 and FixGamma 8; for a 1920 x 1080 output that is
// 120 x 68 groups against 240 x 135.
Grayscale::Grayscale(orv::gpu::Device& device) : ColourEffect(device, "Grayscale", ModulePath("grayscale"), 16)
{}

std::uint64_t Grayscale::Name()
{
    return orv::HashString("grayscale");
}

Tonemap::Tonemap(orv::gpu::Device& device) : ColourEffect(device, "Tonemap", ModulePath("tonemap"), 16)
{}

std::uint64_t Tonemap::Name()
{
    return orv::HashString("tonemap");
}

// --- Effects with parameters -------------------------------------------------------------

Vignette::Vignette(orv::gpu::Device& device) : m_Program(device, "Vignette", ModulePath("vignette"), "cs_main", 8)
{}

std::uint64_t Vignette::Name()
{
    return orv::HashString("vignette");
}

void Vignette::Execute(const orv::gpu::CommandEncoder& encoder, orv::gpu::Image& input, orv::gpu::Image& output,
                       const std::vector<orv::gpu::Image*>&, const VignetteParams& params)
{
    m_Program.SetImages(input, output);
    auto& block = m_Program.Block();
    block["intensity"] = params.intensity;
    block["smoothness"] = params.smoothness;
    m_Program.Record(encoder, input, output);
}

MotionBlur::MotionBlur(orv::gpu::Device& device)
    : m_Program(device, "MotionBlur", ModulePath("motionblur"), "cs_main", 8)
{}

std::uint64_t MotionBlur::Name()
{
    return orv::HashString("motionblur");
}

void MotionBlur::Execute(const orv::gpu::CommandEncoder& encoder, orv::gpu::Image& input, orv::gpu::Image& output,
                         const std::vector<orv::gpu::Image*>& extra, const MotionBlurParams& params)
{
    // Checked before anything is set or recorded, so a missing image leaves the block and the
    // command stream untouched.
    if (extra.size() < 2 || !extra[1]) {
        throw std::invalid_argument("MotionBlur: no motion-vector image (extra image 1)");
    }
    orv::gpu::Image& motion = *extra[1];
    m_Program.SetImages(input, output);
    auto& block = m_Program.Block();
    block["motionVectors"] = m_Program.SampledSlot(motion, "motion-vector");
    block["strength"] = params.strength;
    // Passing the motion image makes Record move it to the read layout as well, so the read waits
    // for earlier writes to it.
    m_Program.Record(encoder, input, output, &motion);
}

// This module's entry point is "FXAA", not "cs_main".
FXAA::FXAA(orv::gpu::Device& device) : m_Program(device, "FXAA", ModulePath("fxaa"), "FXAA", 8)
{}

std::uint64_t FXAA::Name()
{
    return orv::HashString("fxaa");
}

void FXAA::Execute(const orv::gpu::CommandEncoder& encoder, orv::gpu::Image& input, orv::gpu::Image& output,
                   const std::vector<orv::gpu::Image*>&, const FXAAParams&)
{
    const auto sizeOf = [](const orv::gpu::Image& image) {
        const auto w = static_cast<float>(image.GetWidth());
        const auto h = static_cast<float>(image.GetHeight());
        // Size and texel size: a 1920 x 1080 image gives (1920, 1080, 1/1920, 1/1080).
        return glm::vec4(w, h, 1.0f / w, 1.0f / h);
    };
    m_Program.SetImages(input, output);
    auto& block = m_Program.Block();
    block["SourceSize"] = sizeOf(input);
    block["OutputSize"] = sizeOf(output);
    m_Program.Record(encoder, input, output);
}

} // namespace tarnel::postfx

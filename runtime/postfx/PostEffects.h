#pragma once

// The single-pass post effects: each one compute dispatch reading the input image and writing
// the output image, queued through orv::render::PostFXChain::Add<Effect>(params).

#include "engine/render/PostFX.h"
#include "runtime/postfx/SinglePass.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace orv::gpu {
class Device;
}

namespace tarnel::postfx {

struct FixGammaParams {};
struct GrayscaleParams {};
struct TonemapParams {};
struct FXAAParams {};

struct VignetteParams {
    float intensity = 0.5f;
    float smoothness = 1.2f;
};

struct MotionBlurParams {
    float strength = 1.0f;
};

// An effect whose program only reads `input` and writes `output` (no parameters, no extra
// images).
template <typename P>
class ColourEffect : public orv::render::PostFX<P> {
public:
    void Execute(const orv::gpu::CommandEncoder& encoder, orv::gpu::Image& input, orv::gpu::Image& output,
                 const std::vector<orv::gpu::Image*>&, const P&) override
    {
        m_Program.SetImages(input, output);
        m_Program.Record(encoder, input, output);
    }

protected:
    ColourEffect(orv::gpu::Device& device, std::string_view label, std::string_view module, std::uint32_t groupSize)
        : m_Program(device, label, module, "cs_main", groupSize)
    {}

private:
    SinglePassProgram m_Program;
};

// Raises colour to the power 2.2 (negative channels count as 0), keeps alpha. The player
// queues it last in every frame.
class FixGamma final : public ColourEffect<FixGammaParams> {
public:
    explicit FixGamma(orv::gpu::Device& device);
    static std::uint64_t Name(); // orv::HashString("fix_gamma")
};

// Grey of 0.3 r + 0.59 g + 0.11 b, keeps alpha.
class Grayscale final : public ColourEffect<GrayscaleParams> {
public:
    explicit Grayscale(orv::gpu::Device& device);
    static std::uint64_t Name(); // orv::HashString("grayscale")
};

// c / (c + 1) per colour channel, keeps alpha.
class Tonemap final : public ColourEffect<TonemapParams> {
public:
    explicit Tonemap(orv::gpu::Device& device);
    static std::uint64_t Name(); // orv::HashString("tonemap")
};

// Darkens towards the corners over a circle stretched by the aspect ratio; alpha 1.
class Vignette final : public orv::render::PostFX<VignetteParams> {
public:
    explicit Vignette(orv::gpu::Device& device);
    static std::uint64_t Name(); // orv::HashString("vignette")
    void Execute(const orv::gpu::CommandEncoder& encoder, orv::gpu::Image& input, orv::gpu::Image& output,
                 const std::vector<orv::gpu::Image*>& extra, const VignetteParams& params) override;

private:
    SinglePassProgram m_Program;
};

// Eight samples along each pixel's motion vector (extra image 1); alpha 1.
class MotionBlur final : public orv::render::PostFX<MotionBlurParams> {
public:
    explicit MotionBlur(orv::gpu::Device& device);
    static std::uint64_t Name(); // orv::HashString("motionblur")
    // Throws std::invalid_argument when `extra` holds no motion-vector image at index 1.
    void Execute(const orv::gpu::CommandEncoder& encoder, orv::gpu::Image& input, orv::gpu::Image& output,
                 const std::vector<orv::gpu::Image*>& extra, const MotionBlurParams& params) override;

private:
    SinglePassProgram m_Program;
};

// Fast approximate anti-aliasing; the outermost pixels get the input colour (alpha 1).
class FXAA final : public orv::render::PostFX<FXAAParams> {
public:
    explicit FXAA(orv::gpu::Device& device);
    static std::uint64_t Name(); // orv::HashString("fxaa")
    void Execute(const orv::gpu::CommandEncoder& encoder, orv::gpu::Image& input, orv::gpu::Image& output,
                 const std::vector<orv::gpu::Image*>& extra, const FXAAParams& params) override;

    // The push-constant block of the latest dispatch (SourceSize, OutputSize, input, output).
    const orv::gpu::ShaderStruct& GetBlock() const { return m_Program.Block(); }

private:
    SinglePassProgram m_Program;
};

} // namespace tarnel::postfx

#pragma once

// The per-pixel colour transforms with parameters: AgX tone mapping with a look, and colour
// grading in Oklab with lift, gamma and gain. Single dispatches, queued through
// orv::render::PostFXChain::Add<Effect>(params).

#include "engine/render/PostFX.h"
#include "runtime/postfx/SinglePass.h"

#include <glm/vec3.hpp>

#include <cstdint>
#include <vector>

namespace orv::gpu {
class Device;
}

namespace tarnel::postfx {

struct TonemapAGXParams {
    glm::vec3 slope{1.0f};
    glm::vec3 offset{0.0f};
    glm::vec3 power{1.0f};
    float saturation = 1.0f;
    float exposure = 0.0f; // stops
};
static_assert(sizeof(TonemapAGXParams) == 44);

struct ColorGradingParams {
    float exposure = 0.0f; // stops
    float temperature = 0.0f;
    float tint = 0.0f;
    float contrastPivot = 0.5f;
    float contrastStrength = 1.0f;
    float saturation = 1.0f;
    glm::vec3 lift{0.0f};
    glm::vec3 gamma{1.0f};
    glm::vec3 gain{1.0f};
};
static_assert(sizeof(ColorGradingParams) == 60);

// Scene light to display values through the AgX curve and a slope/offset/power look; keeps
// the input's alpha.
class TonemapAGX final : public orv::render::PostFX<TonemapAGXParams> {
public:
    explicit TonemapAGX(orv::gpu::Device& device);
    static std::uint64_t Name(); // orv::HashString("tonemap_agx")
    void Execute(const orv::gpu::CommandEncoder& encoder, orv::gpu::Image& input, orv::gpu::Image& output,
                 const std::vector<orv::gpu::Image*>& extra, const TonemapAGXParams& params) override;

private:
    SinglePassProgram m_Program;
};

// Exposure, white balance, contrast and saturation in Oklab, then lift, gamma and gain;
// alpha 1.
class ColorGrading final : public orv::render::PostFX<ColorGradingParams> {
public:
    explicit ColorGrading(orv::gpu::Device& device);
    static std::uint64_t Name(); // orv::HashString("colorgrading")
    void Execute(const orv::gpu::CommandEncoder& encoder, orv::gpu::Image& input, orv::gpu::Image& output,
                 const std::vector<orv::gpu::Image*>& extra, const ColorGradingParams& params) override;

private:
    SinglePassProgram m_Program;
};

} // namespace tarnel::postfx

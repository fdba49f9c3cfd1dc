#pragma once

// The post effects that run a render graph of several compute passes: bloom, anisotropic
// flare and depth of field. Queued through orv::render::PostFXChain::Add<Effect>(params).

#include "engine/render/PostFX.h"
#include "runtime/postfx/PassGraph.h"

#include <cstdint>
#include <vector>

namespace orv::gpu {
class Device;
}

namespace tarnel::postfx {

struct BloomParams {
    float threshold = 1.0f;
    float intensity = 1.0f;
    float radius = 1.0f;
    float upsampleStrength = 1.0f;
};
static_assert(sizeof(BloomParams) == 16);

struct AnisotropicFlareParams {
    float threshold = 1.0f;
    float intensity = 1.0f;
    float length = 1.0f;
    float upsampleStrength = 1.0f;
    float direction = 0.0f; // radians
};
static_assert(sizeof(AnisotropicFlareParams) == 20);

struct DepthOfFieldParams {
    float focalLength = 30.0f; // millimetres
    float fNumber = 2.8f;
    float focusDistance = 1.5f; // metres
    float sensorHeight = 24.0f; // millimetres
};
static_assert(sizeof(DepthOfFieldParams) == 16);

// A soft glow around bright parts: a thresholded half-size copy reduced through six levels,
// added back up from the smallest and over the input. Ignores the extra images.
class Bloom final : public orv::render::PostFX<BloomParams> {
public:
    static constexpr int kLevels = 6;

    explicit Bloom(orv::gpu::Device& device);
    static std::uint64_t Name(); // orv::HashString("bloom")
    void Execute(const orv::gpu::CommandEncoder& encoder, orv::gpu::Image& input, orv::gpu::Image& output,
                 const std::vector<orv::gpu::Image*>& extra, const BloomParams& params) override;

    const PassGraph& Passes() const { return m_Passes; }

private:
    PassGraph m_Passes;
};

// Streaks through bright parts along one direction, built at quarter size. Ignores the extra
// images.
class AnisotropicFlare final : public orv::render::PostFX<AnisotropicFlareParams> {
public:
    static constexpr int kBlurPasses = 5;

    explicit AnisotropicFlare(orv::gpu::Device& device);
    static std::uint64_t Name(); // orv::HashString("anisotropic_flare")
    void Execute(const orv::gpu::CommandEncoder& encoder, orv::gpu::Image& input, orv::gpu::Image& output,
                 const std::vector<orv::gpu::Image*>& extra, const AnisotropicFlareParams& params) override;

    const PassGraph& Passes() const { return m_Passes; }

private:
    PassGraph m_Passes;
};

// Thin-lens depth of field from the depth image (extra image 0): near and far fields blurred
// with a separable complex disc kernel and laid over the sharp input.
class DepthOfField final : public orv::render::PostFX<DepthOfFieldParams> {
public:
    explicit DepthOfField(orv::gpu::Device& device);
    static std::uint64_t Name(); // orv::HashString("depth_of_field")
    // Throws std::invalid_argument when `extra` holds no depth image at index 0.
    void Execute(const orv::gpu::CommandEncoder& encoder, orv::gpu::Image& input, orv::gpu::Image& output,
                 const std::vector<orv::gpu::Image*>& extra, const DepthOfFieldParams& params) override;

    const PassGraph& Passes() const { return m_Passes; }

private:
    PassGraph m_Passes;
};

} // namespace tarnel::postfx

#pragma once

// One chain of the indirect-lighting denoiser declared into a render graph: five compute
// passes (pre-blur, temporal accumulation, recurrent blur, post-blur, temporal stabilisation)
// over three transient images and two persistent ones, the history and the stabiliser's
// history, which is the chain's result. The chain reads the G-buffer images "gbuffer_rt1",
// "gbuffer_rt2", "zbuffer", "zbuffer_prev" and "motion_vectors" of the same graph.

#include <cstdint>
#include <functional>
#include <string>

namespace orv::gpu {
class Device;
}

namespace orv::render {
class RenderGraph;
}

namespace tarnel::common::halcyne {

struct DenoiseReset;

// `useVP` selects the specular behaviour: reprojection through the reflected point (the
// input's alpha is the reflection's hit distance) and the G-buffer roughness in the blurs.
// The four floats are carried with the settings and read by no pass.
struct DenoiseSettings {
    float temporalWeight = 0.0f;
    bool useVP = false;
    float blurScale = 0.0f;
    float maxBlurRadius = 0.0f;
    float maxHistory = 0.0f;
};

struct DenoiseChainDesc {
    std::string name;        // the images are named name + "Denoise_..."
    std::uint64_t input = 0; // the noisy image's resource id
    DenoiseSettings settings;
    std::function<std::uint64_t()> frameUniforms; // the frame-uniforms buffer's device address
    DenoiseReset* reset = nullptr;                // owned by the caller, outlives the graph
};

// Declares the chain's persistent images and appends its passes; returns the resource id of
// name + "Denoise_Stabilizer_History".
std::uint64_t DeclareDenoiseChain(orv::gpu::Device& device, orv::render::RenderGraph& graph,
                                  const DenoiseChainDesc& desc);

} // namespace tarnel::common::halcyne

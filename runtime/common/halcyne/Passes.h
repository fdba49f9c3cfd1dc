#pragma once

// Names the 3D renderer's passes share: shader module paths and render-graph resource ids.

#include "engine/core/HashString.h"
#include "engine/render/RenderGraph.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnel::common::halcyne {

// "/shaders/halcyne/{name}.slang.spv"
std::string ModulePath(std::string_view name);

inline constexpr std::uint64_t kOutput = orv::HashString("output");
inline constexpr std::uint64_t kGBuffer0 = orv::HashString("gbuffer_rt0");
inline constexpr std::uint64_t kGBuffer1 = orv::HashString("gbuffer_rt1");
inline constexpr std::uint64_t kGBuffer2 = orv::HashString("gbuffer_rt2");
inline constexpr std::uint64_t kMotionVectors = orv::HashString("motion_vectors");
inline constexpr std::uint64_t kZBuffer = orv::HashString("zbuffer");
inline constexpr std::uint64_t kZBufferR32 = orv::HashString("zbuffer_r32");
inline constexpr std::uint64_t kAtmosphereEnvmap = orv::HashString("atmosphere_envmap");
inline constexpr std::uint64_t kAtmosphereOut = orv::HashString("atmosphere_out");
inline constexpr std::uint64_t kZBufferPrev = orv::HashString("zbuffer_prev");
inline constexpr std::uint64_t kIndirectDiffuse = orv::HashString("rt_indirect_diffuse");
inline constexpr std::uint64_t kIndirectSpecular = orv::HashString("rt_indirect_specular");

// The bindless slot of graph image `id` as the shaders' push blocks take it.
inline std::uint32_t Slot(const orv::render::RenderGraph& graph, std::uint64_t id)
{
    return static_cast<std::uint32_t>(graph.GetBindlessIndex(id));
}

// Bindless index meaning "no image" to the shaders.
inline constexpr std::uint32_t kNoImage = 0xFFFFFFFFu;

} // namespace tarnel::common::halcyne

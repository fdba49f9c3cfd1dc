#pragma once

// Render-graph resources of the ray-traced shadows. Channel i of every image belongs to slot i
// of the frame's most important lights.

#include "engine/core/HashString.h"

#include <cstdint>

namespace tarnel::common::halcyne {

// This frame's visibility per slot, 0 or 1.
inline constexpr std::uint64_t kRtShadows = orv::HashString("rt_shadows");
// The accumulated visibility, exchanged every frame: last frame's result, this frame's.
inline constexpr std::uint64_t kTaShadowsA = orv::HashString("ta_shadows_A");
inline constexpr std::uint64_t kTaShadowsB = orv::HashString("ta_shadows_B");
// Running first and second moments of the visibility.
inline constexpr std::uint64_t kShadowsM1 = orv::HashString("shadows_m1");
inline constexpr std::uint64_t kShadowsM2 = orv::HashString("shadows_m2");
inline constexpr std::uint64_t kTaShadowsVariance = orv::HashString("ta_shadows_variance");
inline constexpr std::uint64_t kShadowVarianceBlurred = orv::HashString("ta_shadows_variance_atwf_input");
inline constexpr std::uint64_t kShadowAtwfOutputA = orv::HashString("ta_shadows_atwf_output_A");
inline constexpr std::uint64_t kShadowAtwfVarianceA = orv::HashString("ta_shadows_atwf_variance_A");
inline constexpr std::uint64_t kShadowAtwfOutputB = orv::HashString("ta_shadows_atwf_output_B");
inline constexpr std::uint64_t kShadowAtwfVarianceB = orv::HashString("ta_shadows_atwf_variance_B");
// The filtered mask the resolve multiplies into each light.
inline constexpr std::uint64_t kShadowMask = kShadowAtwfOutputB;

} // namespace tarnel::common::halcyne

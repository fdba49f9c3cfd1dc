#pragma once

// Bounds for effect parameters that come from a project (keyframes can go anywhere): a
// non-finite value never reaches a program.

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarnel::postfx {

// x when finite, else `fallback`.
inline float FiniteOr(float x, float fallback)
{
    return std::isfinite(x) ? x : fallback;
}

// x raised to at least `low` and held below the largest float; NaN gives `low`.
inline float AtLeast(float x, float low)
{
    if (std::isnan(x)) {
        return low;
    }
    return std::clamp(x, low, std::numeric_limits<float>::max());
}

} // namespace tarnel::postfx

/*
 * Maps a segment's linear fraction to its eased fraction for each interpolation code; unlisted
 * codes ease in and out.
 */
#include "runtime/demo/Keyframe.h"

namespace tarnel::demo {

float EaseKeyframe(std::uint32_t code, float f)
{
    switch (static_cast<Interpolation>(code)) {
    case Interpolation::Step:
        return f < 1.0f ? 0.0f : 1.0f;
    case Interpolation::Linear:
        return f;
    case Interpolation::EaseIn:
        return f * f * f;
    case Interpolation::EaseOut: {
        const float g = 1.0f - f;
        return 1.0f - g * g * g;
    }
    // Two cubic halves meet at f = 0.5: the first gives 4 * 0.125 = 0.5, and the second gives g =
    // 1, so 1 - 0.5 = 0.5.
    default: {
        if (f < 0.5f) {
            return 4.0f * f * f * f;
        }
        const float g = 2.0f - 2.0f * f;
        return 1.0f - g * g * g / 2.0f;
    }
    }
}

} // namespace tarnel::demo

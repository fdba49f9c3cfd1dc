#pragma once

#include <cstdint>

namespace orv::assets {

// IEEE 754 binary16 from binary32: round to nearest, ties to even; results below the
// smallest normal half are kept as subnormals; magnitudes that round beyond 65504 become
// infinity of the same sign; NaN stays a (quiet) NaN of the same sign.
std::uint16_t FloatToHalf(float value);

// Exact: every half is a float.
float HalfToFloat(std::uint16_t half);

} // namespace orv::assets

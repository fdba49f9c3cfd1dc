#include "engine/assets/images/HalfFloat.h"

#include <bit>

namespace orv::assets {

namespace {

// Shifts right by shift bits, rounding to nearest with ties to even.
std::uint32_t ShiftRoundEven(std::uint32_t value, std::uint32_t shift)
{
    const std::uint32_t kept = value >> shift;
    const std::uint32_t rest = value & ((1u << shift) - 1u);
    const std::uint32_t halfway = 1u << (shift - 1u);
    return kept + ((rest > halfway || (rest == halfway && (kept & 1u))) ? 1u : 0u);
}

} // namespace

std::uint16_t FloatToHalf(float value)
{
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t sign = (bits >> 16) & 0x8000u;
    const std::uint32_t magnitude = bits & 0x7FFFFFFFu;

    if (magnitude > 0x7F800000u) { // NaN: quiet, keeping the top payload bits
        return static_cast<std::uint16_t>(sign | 0x7E00u | ((magnitude >> 13) & 0x03FFu));
    }
    if (magnitude >= 0x477FF000u) { // 65520 and up (ties to even round 65520 up) and infinity
        return static_cast<std::uint16_t>(sign | 0x7C00u);
    }
    if (magnitude >= 0x38800000u) { // normal half: rebias the exponent, round the mantissa
        // The rounding carry may run into the exponent, which is the right result.
        return static_cast<std::uint16_t>(sign | ShiftRoundEven(magnitude - 0x38000000u, 13));
    }
    if (magnitude <= 0x33000000u) { // at most 2^-25: halfway to the smallest subnormal, ties to 0
        return static_cast<std::uint16_t>(sign);
    }
    // Subnormal half: the value in units of 2^-24 is mantissa * 2^(exponent - 126 - 23 + 23).
    const std::uint32_t exponent = magnitude >> 23;
    const std::uint32_t mantissa = (magnitude & 0x007FFFFFu) | 0x00800000u;
    return static_cast<std::uint16_t>(sign | ShiftRoundEven(mantissa, 126u - exponent));
}

float HalfToFloat(std::uint16_t half)
{
    const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
    const std::uint32_t exponent = (half >> 10) & 0x1Fu;
    std::uint32_t mantissa = half & 0x03FFu;
    if (exponent == 0x1Fu) {
        return std::bit_cast<float>(sign | 0x7F800000u | (mantissa << 13));
    }
    if (exponent != 0) {
        return std::bit_cast<float>(sign | ((exponent + 112u) << 23) | (mantissa << 13));
    }
    if (mantissa == 0) {
        return std::bit_cast<float>(sign);
    }
    // Subnormal half: normalise into a float.
    std::uint32_t floatExponent = 113u;
    while ((mantissa & 0x0400u) == 0) {
        mantissa <<= 1;
        --floatExponent;
    }
    return std::bit_cast<float>(sign | (floatExponent << 23) | ((mantissa & 0x03FFu) << 13));
}

} // namespace orv::assets

/*
 * Checks FloatToHalf and HalfToFloat against chosen values, NaN signs and payloads, and a round
 * trip over all 65536 half encodings.
 */
#include "engine/assets/images/HalfFloat.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace {

using orv::assets::FloatToHalf;
using orv::assets::HalfToFloat;

TEST(HalfFloatTest, ConvertsByRoundingToNearestEven)
{
    const float kSubnormalStep = std::ldexp(1.0f, -24); // smallest half subnormal
    const struct {
        float value;
        std::uint16_t half;
    } cases[] = {
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {1.0f, 0x3C00},
        {-2.0f, 0xC000},
        {65504.0f, 0x7BFF},   // largest half
        {65519.996f, 0x7BFF}, // just below the halfway point to 65536
        {65520.0f, 0x7C00},   // halfway: ties to even overflow to infinity
        {-65520.0f, 0xFC00},
        {1.0e9f, 0x7C00},
        {std::numeric_limits<float>::infinity(), 0x7C00},
        {-std::numeric_limits<float>::infinity(), 0xFC00},
        {1.0f + std::ldexp(1.0f, -11), 0x3C00},     // tie, even stays
        {1.0f + 3 * std::ldexp(1.0f, -11), 0x3C02}, // tie, odd rounds up
        {std::ldexp(1.0f, -14), 0x0400},            // smallest normal
        {1023 * kSubnormalStep, 0x03FF},            // largest subnormal
        {kSubnormalStep, 0x0001},                   // smallest subnormal
        {-5 * kSubnormalStep, 0x8005},
        {0.5f * kSubnormalStep, 0x0000}, // tie towards zero
        {0.75f * kSubnormalStep, 0x0001},
        {2.5f * kSubnormalStep, 0x0002},    // tie, even
        {3.5f * kSubnormalStep, 0x0004},    // tie, even
        {1023.5f * kSubnormalStep, 0x0400}, // rounds up into the normals
        {std::numeric_limits<float>::denorm_min(), 0x0000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FloatToHalf(c.value), c.half) << c.value;
    }
}

TEST(HalfFloatTest, NanStaysNanWithItsSign)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float signalling = std::numeric_limits<float>::signaling_NaN();
    // 0x7F800001 is a NaN whose only payload bit lies in the 13 low bits dropped when narrowing;
    // keeping only the high bits would turn it into infinity.
    for (float value : {nan, -nan, signalling, std::bit_cast<float>(0x7F800001u)}) {
        const std::uint16_t half = FloatToHalf(value);
        // An all-ones exponent with a non-zero mantissa is a NaN; a zero mantissa would be
        // infinity.
        EXPECT_EQ(half & 0x7C00u, 0x7C00u) << std::hex << half;
        EXPECT_NE(half & 0x03FFu, 0u) << std::hex << half;
        EXPECT_EQ(half & 0x8000u, std::signbit(value) ? 0x8000u : 0u);
        EXPECT_TRUE(std::isnan(HalfToFloat(half)));
    }
}

TEST(HalfFloatTest, EveryHalfSurvivesTheRoundTrip)
{
    // A 32-bit counter, because a 16-bit one would wrap from 0xFFFF to 0 and never end the loop.
    for (std::uint32_t bits = 0; bits <= 0xFFFF; ++bits) {
        const auto half = static_cast<std::uint16_t>(bits);
        const float value = HalfToFloat(half);
        // NaN halves are skipped here; the NaN test checks them by class and sign only.
        if (std::isnan(value)) {
            continue;
        }
        // ASSERT stops at the first mismatch rather than reporting thousands.
        ASSERT_EQ(FloatToHalf(value), half) << std::hex << bits;
    }
    // The largest finite half and the smallest subnormal, decoded to their exact values.
    EXPECT_EQ(HalfToFloat(0x7BFF), 65504.0f);
    EXPECT_EQ(HalfToFloat(0x0001), std::ldexp(1.0f, -24));
}

} // namespace

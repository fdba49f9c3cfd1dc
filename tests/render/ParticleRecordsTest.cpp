// The records nodes hand to the registry and what they become for the GPU.

#include "engine/render/ParticleRecords.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

namespace orv::render {
namespace {

// The point record copies the rate and the system's maxAge and maxAgeRandomness. Its position goes
// in data0 with w 0, and its velocity goes in data1 with the 0.25 randomness in w.
TEST(ParticleRecords, EmittersBecomeSpawnRecordsWithTheSystemLifetime)
{
    const auto point = particles::MakeEmitterData(
        ParticleEmitterDesc::Point(1.5f, {1.0f, 2.0f, 3.0f}, {4.0f, 5.0f, 6.0f}, 0.25f), 0.5f, 0.125f);
    EXPECT_EQ(point.type, 0u);
    EXPECT_EQ(point.rate, 1.5f);
    EXPECT_EQ(point.maxAge, 0.5f);
    EXPECT_EQ(point.maxAgeRandomness, 0.125f);
    EXPECT_EQ(point.data0, glm::vec4(1.0f, 2.0f, 3.0f, 0.0f));
    EXPECT_EQ(point.data1, glm::vec4(4.0f, 5.0f, 6.0f, 0.25f));
    EXPECT_EQ(point.data2, glm::vec4(0.0f)); // nothing carried: zeros

    // The primitive record packs two integers as float bits: the shape kBox in data0.w and the
    // surface flag in data1.w. Read them back with bit_cast, not as floats; the trailing pair 7
    // and 0.5 go to data2.x and y.
    const auto box =
        particles::MakeEmitterData(ParticleEmitterDesc::Primitive(2.0f, {-1.0f, 0.0f, 1.0f}, ParticleEmitterDesc::kBox,
                                                                  {1.0f, 2.0f, 3.0f}, true, 7.0f, 0.5f),
                                   1.0f, 0.0f);
    EXPECT_EQ(box.type, 1u);
    EXPECT_EQ(glm::vec3(box.data0), glm::vec3(-1.0f, 0.0f, 1.0f));
    EXPECT_EQ(std::bit_cast<std::int32_t>(box.data0.w), 2);
    EXPECT_EQ(glm::vec3(box.data1), glm::vec3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(std::bit_cast<std::int32_t>(box.data1.w), 1);
    EXPECT_EQ(box.data2, glm::vec4(7.0f, 0.5f, 0.0f, 0.0f)); // the extra pair in x, y
}

// Only non-finite rates are zeroed: NaN, +inf and -inf all become 0, while a negative finite rate
// such as -2 passes unchanged.
TEST(ParticleRecords, ANonFiniteRateCountsAsZero)
{
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float rate;
        float expected;
    } cases[] = {{std::nanf(""), 0.0f}, {inf, 0.0f}, {-inf, 0.0f}, {3.75f, 3.75f}, {-2.0f, -2.0f}};
    for (const auto& c : cases) {
        auto desc = ParticleEmitterDesc::Point(c.rate, {}, {}, 0.0f);
        EXPECT_EQ(particles::MakeEmitterData(desc, 1.0f, 0.0f).rate, c.expected) << "rate " << c.rate;
    }
}

// The type codes are 0 for constant force, 1 for curl noise and 2 for dampen. Curl noise puts its
// offset in data0.xyz and its two scalars in data1.xy.
TEST(ParticleRecords, AffectorsFillTheFieldsTheirKindReads)
{
    const auto curl = particles::MakeAffectorData(ParticleAffectorDesc::CurlNoise({1.0f, 2.0f, 3.0f}, 4.0f, 5.0f));
    EXPECT_EQ(curl.type, 1u);
    EXPECT_EQ(curl.data0, glm::vec4(1.0f, 2.0f, 3.0f, 0.0f));
    EXPECT_EQ(glm::vec2(curl.data1), glm::vec2(4.0f, 5.0f));

    const auto dampen = particles::MakeAffectorData(ParticleAffectorDesc::Dampen(0.5f));
    EXPECT_EQ(dampen.type, 2u);
    EXPECT_EQ(dampen.data0.x, 0.5f);

    const auto force = particles::MakeAffectorData(ParticleAffectorDesc::ConstantForce({0.0f, -9.81f, 0.0f}));
    EXPECT_EQ(force.type, 0u);
    EXPECT_EQ(glm::vec3(force.data0), glm::vec3(0.0f, -9.81f, 0.0f));
}

// The list runs from -inf to +inf through both denormal signs and both zeros. Each key must
// round-trip bit for bit, keeping the sign of -0, and must be strictly above the previous key, so
// -0 sorts below +0.
TEST(ParticleRecords, OrderedKeysSortLikeTheirFloats)
{
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> sorted{-inf, -1e30f, -2.5f, -1e-40f, -0.0f, 0.0f, 1e-40f, 1.0f, 3e38f, inf};
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(particles::FromOrderedKey(particles::OrderedKey(sorted[i]))),
                  std::bit_cast<std::uint32_t>(sorted[i]));
        if (i > 0) {
            EXPECT_LT(particles::OrderedKey(sorted[i - 1]), particles::OrderedKey(sorted[i])) << sorted[i];
        }
    }
    // The bounds' reset values: the key of +infinity, and 0 below every key.
    EXPECT_EQ(particles::OrderedKey(inf), 0xFF800000u);
    // -inf must still map above 0, so a bound reset to 0 lies below every real key.
    EXPECT_GT(particles::OrderedKey(-inf), 0u);
}

} // namespace
} // namespace orv::render

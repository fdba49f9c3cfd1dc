// The renderer's frame arithmetic on the CPU: light ranking and scores, the camera position of
// a view matrix, the matrix checks and the instance keys.

#include "runtime/common/halcyne/SceneRecords.h"

#include "engine/render/Mesh.h"

#include <glm/gtc/matrix_transform.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

namespace tarnel::common::halcyne {
namespace {

// Four best of six: 1002 at index 1, then 9 at 3, 7 at 5 and 5 at 0 give {1, 3, 5, 0}. Two lights
// fill only the first two slots and leave kNoLight in the rest, and no lights give four kNoLight.
TEST(LightRanking, FourBestScoresBestFirst)
{
    // scores holds one score per light in submission order, and expected holds the four indices
    // RankLights returns, best first.
    struct Case {
        std::vector<float> scores;
        std::array<std::uint32_t, 4> expected;
    };
    const Case cases[] = {
        {{5, 1002, 3, 9, 1, 7}, {1, 3, 5, 0}},
        {{2, 8}, {1, 0, kNoLight, kNoLight}},
        {{}, {kNoLight, kNoLight, kNoLight, kNoLight}},
        {{4, 4, 4, 4, 4}, {0, 1, 2, 3}}, // equal scores keep submission order
    };
    for (const Case& c : cases) {
        // The light count is streamed so a failing case can be told apart from the others.
        EXPECT_EQ(RankLights(c.scores), c.expected) << c.scores.size() << " lights";
    }
}

// The light sits 10 units from the eye. The expected 1/11 and 0.8/11 match intensity over one plus
// the distance, with type 2 scaled by 0.8.
TEST(LightRanking, ScoresByTypeAndDistance)
{
    const glm::vec3 eye(0.0f);
    const glm::mat4 at10 = glm::translate(glm::mat4(1.0f), glm::vec3(0, 10, 0));
    orv::render::LightDesc light{.type = 1, .color = glm::vec3(1.0f), .intensity = 1.0f};
    EXPECT_NEAR(LightScore(MakeLightRankInput(light, at10), eye), 1.0f / 11.0f, 1e-6f);
    light.type = 2;
    EXPECT_NEAR(LightScore(MakeLightRankInput(light, at10), eye), 0.8f / 11.0f, 1e-6f);
    light.type = 0;
    // At a magnitude of 1001 a float step is about 1e-4, so a tolerance of 1e-6 would be finer
    // than one step; 1e-3 is used instead.
    EXPECT_NEAR(LightScore(MakeLightRankInput(light, at10), eye), 1001.0f, 1e-3f);
    light.type = 7;
    // Type 7 is not a known type and scores exactly zero, so it ranks below every light with a
    // positive score.
    EXPECT_EQ(LightScore(MakeLightRankInput(light, at10), eye), 0.0f);
}

TEST(LightRecords, LightsThatReadADirectionNeedOneAndEveryLightNeedsFiniteValues)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const orv::render::LightDesc spot{
        .type = 2, .color = glm::vec3(1.0f), .intensity = 2.0f, .spotAngles = {0.2f, 0.4f}, .radius = 0.1f};
    const glm::mat4 at = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3));
    glm::mat4 withNan = at;
    // Column 3 holds the translation, so this puts NaN only in the position's y.
    withNan[3][1] = nan;
    // Scaling z by zero collapses the local +Z column that LightAxis measures, while x and y keep
    // their length.
    const glm::mat4 flat = glm::scale(at, glm::vec3(1, 1, 0));          // under a parent scaled (1, 1, 0)
    const glm::mat4 vanished = glm::scale(at, glm::vec3(0.0f));         // a group scaled through 0
    const glm::mat4 tooShort = glm::scale(at, glm::vec3(1, 1, 1e-30f)); // its length underflows to 0
    struct Case {
        const char* name;
        orv::render::LightDesc light;
        glm::mat4 transform;
        bool placed;
    };
    // Copies the placed spot and applies one change, so each case below differs from the accepted
    // light in exactly one field.
    const auto with = [&](auto change) {
        orv::render::LightDesc light = spot;
        change(light);
        return light;
    };
    // Changes only the type, so the result shows how each type treats the same bad axis.
    const auto ofType = [&](std::int32_t type) { return with([&](auto& l) { l.type = type; }); };
    const Case cases[] = {
        {"placed", spot, at, true},
        {"scaled flat in x and y only", spot, glm::scale(at, glm::vec3(0, 0, 1)), true},
        {"tiny scale along the axis", spot, glm::scale(at, glm::vec3(1, 1, 1e-6f)), true},
        // Without a direction: left out when the light reads one, placed when it does not.
        {"spot flat along the axis", spot, flat, false},
        {"directional flat along the axis", ofType(0), flat, false},
        {"point flat along the axis", ofType(1), flat, true},
        {"spot scaled to nothing", spot, vanished, false},
        {"directional scaled to nothing", ofType(0), vanished, false},
        {"point scaled to nothing", ofType(1), vanished, true},
        {"spot with an axis too short to measure", spot, tooShort, false},
        {"point with an axis too short to measure", ofType(1), tooShort, true},
        {"point under the zero matrix", ofType(1), glm::mat4(0.0f), true},
        {"unknown type flat along the axis", ofType(7), flat, true},
        {"zero matrix", spot, glm::mat4(0.0f), false},
        // Values that are not finite leave out every light.
        {"NaN in the transform", spot, withNan, false},
        {"point with NaN in the transform", ofType(1), withNan, false},
        {"NaN colour", with([&](auto& l) { l.color.g = nan; }), at, false},
        {"infinite intensity", with([&](auto& l) { l.intensity = inf; }), at, false},
        {"NaN spot angle", with([&](auto& l) { l.spotAngles.y = nan; }), at, false},
        {"NaN radius", with([&](auto& l) { l.radius = nan; }), at, false},
        {"point with a NaN radius", with([&](auto& l) {
             // A point light is accepted on the flat transform, so here the NaN radius alone is
             // what must reject it.
             l.type = 1;
             l.radius = nan;
         }),
         flat, false},
    };
    for (const Case& c : cases) {
        // The case name is streamed to show which light was misjudged.
        EXPECT_EQ(IsPlaceableLight(c.light, c.transform), c.placed) << c.name;
    }
}

TEST(LightRecords, TheDirectionIsTheUnitAxisOrNoneWithoutALength)
{
    // Because of the scale of 3, the axis arrives three units long; the check that x is about 1
    // shows it is normalised.
    const glm::mat4 turned = glm::rotate(glm::scale(glm::mat4(1.0f), glm::vec3(3.0f)), glm::radians(90.0f),
                                         glm::vec3(0, 1, 0)); // local +Z onto +X, three times longer
    const std::optional<glm::vec3> axis = LightAxis(turned);
    ASSERT_TRUE(axis.has_value());
    EXPECT_NEAR(axis->x, 1.0f, 1e-6f);
    EXPECT_NEAR(axis->z, 0.0f, 1e-6f);
    // The z scale of zero leaves the axis with no length, and the scale of 1e-30 gives a length
    // that underflows.
    EXPECT_FALSE(LightAxis(glm::scale(glm::mat4(1.0f), glm::vec3(1, 1, 0))).has_value());
    EXPECT_FALSE(LightAxis(glm::scale(glm::mat4(1.0f), glm::vec3(1, 1, 1e-30f))).has_value());
    EXPECT_FALSE(LightAxis(glm::mat4(0.0f)).has_value());
}

TEST(InstanceRecords, MeshTableEntriesPastTwentyFourBitsGetNoCustomIndex)
{
    // 2^24 entries fit the 24-bit field, so indices 0 to 0xFFFFFF map to themselves.
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 24;
    EXPECT_EQ(InstanceCustomIndex(0), 0u);
    EXPECT_EQ(InstanceCustomIndex(kLimit - 1), 0xFFFFFFu);
    // Cut to 24 bits these would be entries 0 and 5: another mesh's data.
    EXPECT_EQ(InstanceCustomIndex(kLimit), std::nullopt);
    EXPECT_EQ(InstanceCustomIndex(kLimit + 5), std::nullopt);
    // An index far past the limit is still refused rather than wrapped into range.
    EXPECT_EQ(InstanceCustomIndex(std::uint64_t{1} << 40), std::nullopt);
}

TEST(CameraMatrices, EyeOfALookAtView)
{
    const glm::vec3 eye(3.0f, -2.0f, 5.0f);
    // The view comes from glm::lookAt, so EyeFromView must undo its rotation and translation to
    // recover (3, -2, 5).
    const glm::vec3 got = EyeFromView(glm::lookAt(eye, glm::vec3(0.5f, 1.0f, 0.0f), glm::vec3(0, 1, 0)));
    EXPECT_NEAR(got.x, eye.x, 1e-5f);
    EXPECT_NEAR(got.y, eye.y, 1e-5f);
    EXPECT_NEAR(got.z, eye.z, 1e-5f);
}

TEST(CameraMatrices, InvertibleOnlyWhenFiniteAndRegular)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    glm::mat4 withNan(1.0f);
    withNan[2][1] = nan;
    EXPECT_TRUE(IsInvertible(glm::perspectiveRH_ZO(1.0f, 16.0f / 9.0f, 0.1f, 100.0f)));
    EXPECT_FALSE(IsInvertible(glm::mat4(0.0f)));
    EXPECT_FALSE(IsInvertible(withNan));
    // A zero y scale leaves a zero column and a determinant of zero, even though every entry is
    // finite.
    EXPECT_FALSE(IsInvertible(glm::scale(glm::mat4(1.0f), glm::vec3(1, 0, 1))));
    // Zero depth bounds: near equals far.
    EXPECT_FALSE(IsInvertible(glm::perspectiveRH_ZO(1.0f, 1.0f, 0.0f, 0.0f)));
}

TEST(InstanceKeys, EqualKeysHashEqualAndIdsTellApart)
{
    // Two separate objects give two distinct addresses for the keys, which hold a pointer and an
    // id.
    orv::render::MeshInstance a, b;
    // The same pointer and id must hash the same on every call.
    EXPECT_EQ(HashInstanceKey({&a, 3}), HashInstanceKey({&a, 3}));
    std::unordered_set<std::uint64_t> hashes;
    for (const InstanceKey key : {InstanceKey{&a, 0}, InstanceKey{&a, 1}, InstanceKey{&b, 0}, InstanceKey{&b, 1}}) {
        hashes.insert(HashInstanceKey(key));
    }
    // Four different hashes show that both the pointer and the id change the hash, with no
    // collision among these keys.
    EXPECT_EQ(hashes.size(), 4u);
}

} // namespace
} // namespace tarnel::common::halcyne

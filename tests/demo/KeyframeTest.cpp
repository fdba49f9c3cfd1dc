/*
 * Tests keyframe sampling and the Property value type. SampleTrack takes a track and a time and
 * returns an optional value, which is empty for a track with no keys. Each Keyframe is braced as
 * {time, value, code}, and the code of the key that starts a segment picks how that segment
 * blends: 0 holds, 1 is linear, 2 eases in, 3 eases out, 4 and unknown codes ease in and out, and
 * 5 is Catmull-Rom. A Property holds a static or an animated alternative; the Make functions build
 * one, GetValue reads it at a time, and SetPropertyKind swaps its kind in place.
 */
#include "runtime/demo/Keyframe.h"
#include "runtime/demo/Property.h"

#include <glm/gtc/constants.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <vector>

namespace {

using namespace tarnel::demo;

// Builds a float track from a braced list so the cases below can write their tracks inline.
KeyframeTrack<float> Track(std::initializer_list<Keyframe<float>> keys)
{
    return KeyframeTrack<float>(keys);
}

struct SampleCase {
    const char* what;
    KeyframeTrack<float> track;
    float time;
    float expected;
};

// Names the case in test listings.
void PrintTo(const SampleCase& c, std::ostream* os)
{
    *os << c.what;
}

// Each SampleCase in the instantiation below becomes its own test.
class FloatSampling : public testing::TestWithParam<SampleCase> {};

TEST_P(FloatSampling, GivesValue)
{
    const SampleCase& c = GetParam();
    const auto value = SampleTrack(c.track, c.time);
    // The ASSERT stops the test before an empty optional would be dereferenced.
    ASSERT_TRUE(value.has_value()) << c.what;
    EXPECT_FLOAT_EQ(*value, c.expected) << c.what << " at t=" << c.time;
}

// The second key's code 0 never applies, because no segment follows the last key.
const KeyframeTrack<float> kLinearThenStep = Track({{0, 0, 1}, {2, 10, 0}});
const KeyframeTrack<float> kStep = Track({{0, 0, 0}, {2, 10, 1}});
// The values lie on a line, so an inner segment, which has a real neighbour on each side,
// reproduces linear blending.
const KeyframeTrack<float> kCatmull = Track({{0, 0, 5}, {1, 1, 5}, {2, 2, 5}, {3, 3, 5}});

INSTANTIATE_TEST_SUITE_P(
    Keyframes, FloatSampling,
    testing::Values(SampleCase{"linear middle", kLinearThenStep, 1.0f, 5.0f},
                    SampleCase{"before first key", kLinearThenStep, -1.0f, 0.0f},
                    SampleCase{"at last key", kLinearThenStep, 2.0f, 10.0f},
                    SampleCase{"after last key", kLinearThenStep, 3.0f, 10.0f},
                    SampleCase{"step holds", kStep, 0.0f, 0.0f}, SampleCase{"step holds late", kStep, 1.999f, 0.0f},
                    SampleCase{"step reaches key", kStep, 2.0f, 10.0f},
                    SampleCase{"ease in", Track({{0, 0, 2}, {1, 1, 1}}), 0.5f, 0.125f},
                    SampleCase{"ease out", Track({{0, 0, 3}, {1, 1, 1}}), 0.5f, 0.875f},
                    SampleCase{"ease in-out middle", Track({{0, 0, 4}, {1, 1, 1}}), 0.5f, 0.5f},
                    SampleCase{"ease in-out quarter", Track({{0, 0, 4}, {1, 1, 1}}), 0.25f, 0.0625f},
                    SampleCase{"unknown code eases in-out", Track({{0, 0, 7}, {1, 1, 1}}), 0.25f, 0.0625f},
                    SampleCase{"catmull-rom inner segment is linear", kCatmull, 1.5f, 1.5f},
                    SampleCase{"catmull-rom first segment repeats first key", kCatmull, 0.5f, 0.4375f},
                    SampleCase{"inner key time gives its value", Track({{0, 0, 2}, {1, 7, 3}, {2, 0, 5}}), 1.0f, 7.0f},
                    SampleCase{"one key is constant", Track({{3, 4, 1}}), -10.0f, 4.0f},
                    SampleCase{"one key is constant after it", Track({{3, 4, 1}}), 10.0f, 4.0f},
                    SampleCase{"NaN time holds the first key", kLinearThenStep, std::nanf(""), 0.0f}));

// The second key's time is NaN. At t = 5 the sample must be 8, the value of the span's last key,
// and not 99.
TEST(Keyframes, NaNLastKeyTimeNeverReadsPastTheTrack)
{
    // The track is the first two keys; the third lies just past its end.
    const Keyframe<float> keys[] = {{0, 1, 1}, {std::nanf(""), 8, 1}, {100, 99, 1}};
    // A span of two keys hides the third key from SampleTrack.
    const auto value = SampleTrack(std::span<const Keyframe<float>>(keys, 2), 5.0f);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, 8.0f);
}

TEST(Keyframes, EmptyTrackGivesNothing)
{
    // A track with no keys gives nullopt rather than a zero value.
    EXPECT_FALSE(SampleTrack(KeyframeTrack<float>{}, 1.0f).has_value());
}

TEST(Keyframes, VectorsBlendPerComponent)
{
    // At t = 1 the sample is halfway between linear keys, so each component is the mean of its
    // keys: (1, 15, 0).
    const KeyframeTrack<glm::vec3> track{{0, glm::vec3(0, 10, -2), 1}, {2, glm::vec3(2, 20, 2), 1}};
    EXPECT_EQ(*SampleTrack(track, 1.0f), glm::vec3(1, 15, 0));
}

TEST(Keyframes, QuaternionsBlendByEulerAngles)
{
    // QuatFromXYZW takes w last, so this is the identity.
    const glm::quat identity = QuatFromXYZW(0, 0, 0, 1);
    const glm::quat quarter = glm::angleAxis(glm::half_pi<float>(), glm::vec3(1, 0, 0));
    const KeyframeTrack<glm::quat> track{{0, identity, 1}, {1, quarter, 1}};
    // Halfway from the identity to a quarter turn about X is an eighth turn about X; the
    // components are compared within 1e-5.
    const glm::quat half = *SampleTrack(track, 0.5f);
    const glm::quat expected = glm::angleAxis(glm::quarter_pi<float>(), glm::vec3(1, 0, 0));
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(half[i], expected[i], 1e-5f) << "component " << i;
    }
    // End keys come back unchanged, not through Euler angles.
    const glm::quat odd = QuatFromXYZW(0.1f, 0.2f, 0.3f, 0.4f); // not normalised
    const KeyframeTrack<glm::quat> ends{{0, odd, 1}, {1, identity, 1}};
    // Before the first key the stored quaternion is returned as it is, so even an unnormalised one
    // compares exactly equal.
    EXPECT_EQ(*SampleTrack(ends, -1.0f), odd);
}

TEST(Keyframes, QuaternionCatmullRomRunsPerComponent)
{
    const KeyframeTrack<glm::quat> track{{0, QuatFromXYZW(0, 0, 0, 0), 5}, {1, QuatFromXYZW(1, 2, 3, 4), 5}};
    // With both neighbours repeated, f = 0.5 gives the cubic's midpoint of each component.
    const glm::quat q = *SampleTrack(track, 0.5f);
    // x runs from 0 to 1 and w from 0 to 4, so the halves are 0.5 and 2. These values are
    // unnormalised, which shows the result is not renormalised.
    EXPECT_FLOAT_EQ(q.x, 0.5f);
    EXPECT_FLOAT_EQ(q.w, 2.0f);
}

// --- properties ---

PropertyInfo Named(const char* name)
{
    // Only the name is set; the flags, options and other fields keep their defaults.
    PropertyInfo info;
    info.name = name;
    return info;
}

TEST(Properties, DefaultIsStaticFalse)
{
    // A default Property is static (outer index 0) with inner alternative 0, and every getter
    // gives its type's zero value.
    const Property p;
    EXPECT_FALSE(p.IsAnimated());
    EXPECT_EQ(p.index(), 0u);
    EXPECT_EQ(std::get<0>(p).index(), 0u);
    EXPECT_EQ(p.GetValue<std::int32_t>(), 0);
    EXPECT_EQ(p.GetValue<float>(1.0), 0.0f);
    EXPECT_EQ(p.GetValue<std::string>(), "");
    EXPECT_FALSE(p.GetValue<bool>());
}

// A getter for a type the property does not hold returns that type's zero value rather than a
// converted one, and static values ignore the time.
TEST(Properties, GettersReadOnlyTheirOwnKind)
{
    const Property staticFloat = MakeStaticProperty(Named("f"), 2.5f);
    const Property staticInt = MakeStaticProperty<std::int32_t>(Named("i"), 7);
    const Property vec4 = MakeAnimatedProperty(Named("v"), glm::vec4(1, 2, 3, 4));
    const Property identity = MakeStaticProperty(Named("q"), QuatFromXYZW(0, 0, 0, 1));
    const Property flag = MakeStaticProperty(Named("b"), true);
    const Property size = MakeStaticProperty(Named("s"), glm::ivec2(4, 2));
    const Property count = MakeStaticProperty(Named("c"), glm::ivec3(1, 2, 3));

    EXPECT_EQ(staticFloat.GetValue<float>(0.0), 2.5f);
    EXPECT_EQ(staticFloat.GetValue<float>(99.0), 2.5f);
    EXPECT_EQ(staticFloat.GetValue<std::int32_t>(), 0);
    EXPECT_EQ(staticInt.GetValue<float>(0.0), 0.0f);
    EXPECT_EQ(staticInt.GetValue<std::int32_t>(), 7);
    EXPECT_EQ(vec4.GetValue<glm::vec4>(5.0), glm::vec4(1, 2, 3, 4));
    EXPECT_EQ(vec4.GetValue<glm::quat>(0.0), QuatFromXYZW(0, 0, 0, 0)); // zero, not the identity
    // glm's constructor takes w first, unlike QuatFromXYZW.
    EXPECT_EQ(identity.GetValue<glm::quat>(0.0), glm::quat(1, 0, 0, 0));
    EXPECT_TRUE(flag.GetValue<bool>());
    EXPECT_FALSE(staticInt.GetValue<bool>());
    EXPECT_EQ(size.GetValue<glm::ivec2>(), glm::ivec2(4, 2));
    // ivec2 and ivec3 are separate kinds, so reads neither truncate nor widen.
    EXPECT_EQ(count.GetValue<glm::ivec2>(), glm::ivec2(0));
    EXPECT_EQ(count.GetValue<glm::ivec3>(), glm::ivec3(1, 2, 3));
    EXPECT_EQ(size.GetValue<glm::ivec3>(), glm::ivec3(0));
}

TEST(Properties, AnimatedUsesTrackThenConstant)
{
    const Property noTrack = MakeAnimatedProperty(Named("a"), 3.0f);
    const Property emptyTrack = MakeAnimatedProperty(Named("a"), 3.0f, KeyframeTrack<float>{});
    const Property keyed = MakeAnimatedProperty(
        Named("a"), glm::vec3(9), KeyframeTrack<glm::vec3>{{1, glm::vec3(0), 1}, {3, glm::vec3(2, 4, 6), 1}});
    // With no track, or with an empty one, the constant is returned at any time.
    EXPECT_EQ(noTrack.GetValue<float>(10.0), 3.0f);
    EXPECT_EQ(emptyTrack.GetValue<float>(10.0), 3.0f);
    // The keys sit at t = 1 and t = 3, so t = 2 is halfway and gives (1, 2, 3). Before the first
    // key the value holds at (0, 0, 0), and after the last at (2, 4, 6).
    EXPECT_EQ(keyed.GetValue<glm::vec3>(2.0), glm::vec3(1, 2, 3));
    EXPECT_EQ(keyed.GetValue<glm::vec3>(0.0), glm::vec3(0));
    EXPECT_EQ(keyed.GetValue<glm::vec3>(8.0), glm::vec3(2, 4, 6));
}

TEST(Properties, EulerAnglesFollowGlmConvention)
{
    // glm builds a quaternion from Euler angles in radians: a pitch of 90 degrees gives x = sin 45
    // degrees and w = cos 45 degrees.
    const glm::quat id = glm::quat(glm::vec3(0.0f));
    EXPECT_EQ(id, QuatFromXYZW(0, 0, 0, 1));
    const glm::quat pitch = glm::quat(glm::vec3(glm::half_pi<float>(), 0.0f, 0.0f));
    EXPECT_NEAR(pitch.x, std::sin(glm::quarter_pi<float>()), 1e-6f);
    EXPECT_NEAR(pitch.w, std::cos(glm::quarter_pi<float>()), 1e-6f);
    EXPECT_NEAR(pitch.y, 0.0f, 1e-6f);
    EXPECT_NEAR(pitch.z, 0.0f, 1e-6f);
}

TEST(Properties, SetKindKeepsFlagsAndOptions)
{
    PropertyInfo info = Named("op");
    info.flags = PropertyFlagSelector;
    info.options.emplace_back(std::in_place_index<2>, "Negate");
    Property p = MakeAnimatedProperty(std::move(info), 5.0f);

    // Static code 2 succeeds. The value is replaced by a fresh inner alternative 2, the flags and
    // options are carried over, and the name is cleared.
    ASSERT_TRUE(SetPropertyKind(p, false, 2));
    EXPECT_FALSE(p.IsAnimated());
    EXPECT_EQ(std::get<0>(p).index(), 2u);
    EXPECT_EQ(p.GetInfo().flags, PropertyFlagSelector);
    ASSERT_EQ(p.GetInfo().options.size(), 1u);
    EXPECT_EQ(std::get<2>(p.GetInfo().options[0]), "Negate");
    EXPECT_EQ(p.GetInfo().name, ""); // a fresh alternative: the reader fills the header next

    // Animated code 7 gives animated alternative 4, and its value reads as an all-zero quaternion.
    ASSERT_TRUE(SetPropertyKind(p, true, 7));
    EXPECT_EQ(std::get<1>(p).index(), 4u);
    EXPECT_EQ(p.GetValue<glm::quat>(0.0), QuatFromXYZW(0, 0, 0, 0));

    // Kind code 9 and animated non-vector codes leave the property as it is.
    EXPECT_FALSE(SetPropertyKind(p, false, 9));
    // Both failed calls return false and leave alternative 4 in place.
    EXPECT_FALSE(SetPropertyKind(p, true, 2));
    EXPECT_EQ(std::get<1>(p).index(), 4u);
}

TEST(Properties, SetKindToTheKindHeldStartsItAfresh)
{
    // Switching to the kind already held still replaces the value. The name, display name and
    // category are cleared, the flags and options are kept, the track is dropped and the value is
    // zeroed.
    PropertyInfo info{.name = "speed", .displayName = "Speed", .category = "Motion", .flags = PropertyFlagAngle};
    info.options.emplace_back(std::in_place_index<1>, 3);
    Property animated = MakeAnimatedProperty(info, 5.0f, KeyframeTrack<float>{{0, 1, 1}, {1, 2, 1}});
    Property text = MakeStaticProperty<std::string>(info, "label");

    ASSERT_TRUE(SetPropertyKind(animated, true, 3));
    ASSERT_TRUE(SetPropertyKind(text, false, 8));
    for (const Property* p : {&animated, &text}) {
        const PropertyInfo& fresh = p->GetInfo();
        EXPECT_EQ(fresh.name, "");
        EXPECT_EQ(fresh.displayName, "");
        EXPECT_EQ(fresh.category, "");
        EXPECT_EQ(fresh.flags, PropertyFlagAngle);
        ASSERT_EQ(fresh.options.size(), 1u);
        EXPECT_EQ(std::get<1>(fresh.options[0]), 3);
    }
    // The fresh animated float has no track, so it reads 0 at any time.
    EXPECT_FALSE(std::get<0>(std::get<1>(animated)).track.has_value());
    EXPECT_EQ(animated.GetValue<float>(0.5), 0.0f);
    EXPECT_EQ(text.GetValue<std::string>(), "");
}

TEST(Properties, NamesAreCaseSensitiveAndCopiesDeep)
{
    Property a = MakeAnimatedProperty(Named("Alpha"), 1.0f, KeyframeTrack<float>{{0, 1, 1}});
    // A copy owns its own info and track, so b's edits below leave a unchanged.
    Property b = a;
    b.GetInfo().name = "alpha";
    // The track is an optional holding the keys. Setting its first key to 5 makes b read 5 at t =
    // 0 while a still reads 1.
    std::get<0>(std::get<1>(b)).track->front().value = 5;
    EXPECT_EQ(a.GetInfo().name, "Alpha");
    // Names compare case-sensitively, so "Alpha" and "alpha" differ.
    EXPECT_NE(a.GetInfo().name, b.GetInfo().name);
    EXPECT_EQ(a.GetValue<float>(0.0), 1.0f);
    EXPECT_EQ(b.GetValue<float>(0.0), 5.0f);
}

} // namespace

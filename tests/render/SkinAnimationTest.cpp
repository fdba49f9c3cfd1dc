// Animation sampling and joint matrices of a skin, on the CPU.

#include "engine/render/Skin.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace orv::render {
namespace {

using Node = Skin::Node;
using Channel = Skin::Channel;
using Animation = Skin::Animation;

Channel MakeChannel(std::uint32_t node, std::uint32_t path, std::vector<float> times, std::vector<glm::vec4> values,
                    std::uint32_t interpolation = Skin::kLinear)
{
    return Channel{.node = node,
                   .path = path,
                   .times = std::move(times),
                   .values = std::move(values),
                   .interpolation = interpolation};
}

glm::vec3 Translation(const glm::mat4& m)
{
    return glm::vec3(m[3]);
}

void ExpectVec(const glm::vec4& actual, const glm::vec4& expected, const std::string& where)
{
    for (int c = 0; c < 4; ++c) {
        EXPECT_NEAR(actual[c], expected[c], 1e-5f) << where << " component " << c;
    }
}

TEST(SkinSampleTest, ChannelValuesAtAndBetweenKeys)
{
    const glm::vec4 a(2.0f, 4.0f, 8.0f, 1.0f);
    const glm::vec4 b(6.0f, 0.0f, 0.0f, 1.0f);
    struct Case {
        const char* name;
        std::vector<float> times;
        std::vector<glm::vec4> values;
        std::uint32_t interpolation;
        float t;
        glm::vec4 expected;
    };
    const std::vector<Case> cases{
        {"linear a quarter in", {0.0f, 1.0f}, {a, b}, Skin::kLinear, 0.25f, a * 0.75f + b * 0.25f},
        {"step a quarter in", {0.0f, 1.0f}, {a, b}, Skin::kStep, 0.25f, a},
        {"cubic spline values blend like linear", {0.0f, 1.0f}, {a, b}, Skin::kCubicSpline, 0.5f, (a + b) * 0.5f},
        {"before the first key", {1.0f, 2.0f}, {a, b}, Skin::kLinear, 0.5f, a},
        {"at a key", {0.0f, 1.0f, 2.0f}, {a, b, a}, Skin::kLinear, 1.0f, b},
        {"single key", {0.5f}, {b}, Skin::kLinear, 3.0f, b},
        {"past the last key holds it (linear)", {0.0f, 1.0f}, {a, b}, Skin::kLinear, 1.5f, b},
        {"past the last key holds it (step)", {0.0f, 1.0f}, {a, b}, Skin::kStep, 1.5f, b},
    };
    for (const Case& c : cases) {
        ExpectVec(Skin::Sample(MakeChannel(0, Skin::kTranslation, c.times, c.values, c.interpolation), c.t), c.expected,
                  c.name);
    }
}

TEST(SkinSampleTest, RotationTakesTheShortestArc)
{
    // 0 and 90 degrees about z, the second given as the negated quaternion (the long way round
    // if interpolated component-wise).
    const glm::quat q0 = glm::angleAxis(0.0f, glm::vec3(0, 0, 1));
    const glm::quat q1 = -glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 0, 1));
    const Channel channel = MakeChannel(0, Skin::kRotation, {0.0f, 1.0f},
                                        {glm::vec4(q0.x, q0.y, q0.z, q0.w), glm::vec4(q1.x, q1.y, q1.z, q1.w)});
    const glm::vec4 v = Skin::Sample(channel, 0.5f);
    const glm::quat half(v.w, v.x, v.y, v.z);
    EXPECT_NEAR(std::abs(glm::dot(half, glm::angleAxis(glm::radians(45.0f), glm::vec3(0, 0, 1)))), 1.0f, 1e-5f);
}

// A root sliding along x over 2 s and a child one unit above it; the child is listed first,
// so evaluating in array order would read the root's stale matrix.
class SkinPoseTest : public testing::Test {
protected:
    static Skin MakeSkin()
    {
        std::vector<Node> nodes(2);
        nodes[0].name = "child";
        nodes[0].parent = 1;
        nodes[0].translation = glm::vec3(0.0f, 1.0f, 0.0f);
        nodes[0].inverseBind = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, -1.0f, 0.0f));
        nodes[1].name = "root";
        std::vector<Animation> animations(2);
        animations[0].name = "idle"; // moves nothing
        animations[1].name = "slide";
        animations[1].duration = 2.0f;
        animations[1].channels.push_back(
            MakeChannel(1, Skin::kTranslation, {0.0f, 2.0f}, {glm::vec4(0, 0, 0, 1), glm::vec4(2, 0, 0, 1)}));
        return Skin(std::move(nodes), std::move(animations));
    }
};

TEST_F(SkinPoseTest, TimeWrapsAroundTheDurationAndChildrenFollowTheirParent)
{
    struct Case {
        float time;
        float rootX;
    };
    for (const Case c : {Case{0.5f, 0.5f}, Case{5.5f, 1.5f}, Case{-0.5f, 1.5f}, Case{2.0f, 0.0f}}) {
        Skin skin = MakeSkin();
        const std::vector<glm::mat4> joints = skin.ComputeJointMatrices(c.time, 1);
        ASSERT_EQ(joints.size(), 2u);
        EXPECT_NEAR(Translation(joints[1]).x, c.rootX, 1e-5f) << "time " << c.time;
        // The child's joint matrix is its parent's motion: bind position (0, 1, 0) moves by x.
        const glm::vec4 moved = joints[0] * glm::vec4(0.0f, 1.0f, 0.0f, 1.0f);
        ExpectVec(moved, glm::vec4(c.rootX, 1.0f, 0.0f, 1.0f), "child at time " + std::to_string(c.time));
    }
}

TEST_F(SkinPoseTest, UndrivenNodesKeepTheirLastPoseAndTheBindPoseIsIdentity)
{
    Skin skin = MakeSkin();
    skin.ComputeJointMatrices(1.0f, 1);
    // "idle" drives nothing: the root stays where "slide" left it.
    const std::vector<glm::mat4> held = skin.ComputeJointMatrices(0.0f, 0);
    EXPECT_NEAR(Translation(held[1]).x, 1.0f, 1e-5f);

    const std::vector<glm::mat4> bind = skin.ComputeJointMatrices(3.0f, Skin::kBindPose);
    for (const glm::mat4& m : bind) {
        EXPECT_EQ(m, glm::mat4(1.0f));
    }
    EXPECT_NEAR(skin.GetNodes()[1].translation.x, 1.0f, 1e-5f) << "the bind pose leaves node transforms alone";
    EXPECT_EQ(skin.FindAnimation("slide"), 1u);
    EXPECT_EQ(skin.FindAnimation(""), Skin::kBindPose);
    EXPECT_EQ(skin.FindAnimation("walk"), Skin::kBindPose);
    EXPECT_THROW(skin.ComputeJointMatrices(0.0f, 2), std::out_of_range);
}

TEST(SkinTest, EvaluationOrderPutsParentsFirstWithoutRenumbering)
{
    // Joint 0's parent is 2, joint 2's parent is 1, joint 1 is a root.
    std::vector<Node> nodes(3);
    nodes[0].parent = 2;
    nodes[2].parent = 1;
    const Skin skin(std::move(nodes), {});
    EXPECT_EQ(skin.GetEvaluationOrder(), (std::vector<std::uint32_t>{1, 2, 0}));
    EXPECT_EQ(skin.GetNodes()[0].parent, 2);
}

TEST(SkinTest, ZeroDurationAnimationSamplesItsFirstKeys)
{
    std::vector<Animation> animations(1);
    animations[0].channels.push_back(MakeChannel(0, Skin::kScale, {0.0f}, {glm::vec4(2, 2, 2, 1)}));
    Skin skin(std::vector<Node>(1), std::move(animations));
    const glm::mat4 m = skin.ComputeJointMatrices(7.0f, 0)[0];
    EXPECT_FLOAT_EQ(m[0][0], 2.0f);
    EXPECT_FALSE(std::isnan(m[3][0]));
}

TEST(SkinTest, RejectsSkeletonsAndChannelsItCannotEvaluate)
{
    const auto withParent = [](std::int32_t parent0, std::int32_t parent1) {
        std::vector<Node> nodes(2);
        nodes[0].parent = parent0;
        nodes[1].parent = parent1;
        return nodes;
    };
    EXPECT_THROW(Skin(withParent(1, 0), {}), std::invalid_argument) << "cycle";
    EXPECT_THROW(Skin(withParent(0, -1), {}), std::invalid_argument) << "own parent";
    EXPECT_THROW(Skin(withParent(5, -1), {}), std::invalid_argument) << "parent out of range";

    const auto withChannel = [](Channel channel) {
        std::vector<Animation> animations(1);
        animations[0].channels.push_back(std::move(channel));
        return animations;
    };
    const glm::vec4 v(1.0f);
    EXPECT_THROW(Skin(std::vector<Node>(1), withChannel(MakeChannel(3, Skin::kTranslation, {0.0f}, {v}))),
                 std::invalid_argument)
        << "node out of range";
    EXPECT_THROW(Skin(std::vector<Node>(1), withChannel(MakeChannel(0, Skin::kTranslation, {}, {}))),
                 std::invalid_argument)
        << "no keys";
    EXPECT_THROW(Skin(std::vector<Node>(1), withChannel(MakeChannel(0, Skin::kTranslation, {0.0f, 1.0f}, {v}))),
                 std::invalid_argument)
        << "fewer values than keys";
}

} // namespace
} // namespace orv::render

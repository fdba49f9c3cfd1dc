// The previous-transform table of the renderer: the last of several submissions of one key
// counts, a new frame's submissions replace the last frame's whatever their number (the table
// grows, and after growing or shrinking keeps no key of an earlier frame).

#include "runtime/common/halcyne/TransformHistory.h"

#include "engine/render/Mesh.h"

#include <glm/gtc/matrix_transform.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace tarnel::common::halcyne {
namespace {

glm::mat4 Moved(float x)
{
    return glm::translate(glm::mat4(1.0f), glm::vec3(x, 0.0f, 0.0f));
}

TEST(TransformHistory, KeepsTheLastTransformOfEachKeyOfTheLastFrameOnly)
{
    std::vector<orv::render::MeshInstance> instances(3);
    TransformHistory history;
    EXPECT_EQ(history.Find({&instances[0], 0}), nullptr) << "empty before any frame";

    // A large frame: 3 instances x 2,000 ids, each submitted twice (the second counts).
    std::vector<orv::render::MeshSubmission> frame;
    for (int pass = 0; pass < 2; ++pass) {
        for (int id = 0; id < 2000; ++id) {
            for (auto& instance : instances) {
                frame.push_back({.id = id, .instance = &instance, .transform = Moved(static_cast<float>(id + pass))});
            }
        }
    }
    history.Assign(frame);
    EXPECT_EQ(history.Size(), 6000u);
    for (int id : {0, 1, 777, 1999}) {
        ASSERT_NE(history.Find({&instances[2], id}), nullptr) << id;
        EXPECT_EQ(*history.Find({&instances[2], id}), Moved(static_cast<float>(id + 1))) << id;
    }
    EXPECT_EQ(history.Find({&instances[0], 2000}), nullptr);

    // A small frame replaces it whole.
    history.Assign(
        std::vector<orv::render::MeshSubmission>{{.id = 5, .instance = &instances[1], .transform = Moved(9)}});
    EXPECT_EQ(history.Size(), 1u);
    ASSERT_NE(history.Find({&instances[1], 5}), nullptr);
    EXPECT_EQ(*history.Find({&instances[1], 5}), Moved(9));
    EXPECT_EQ(history.Find({&instances[2], 5}), nullptr);
    EXPECT_EQ(history.Find({&instances[1], 1999}), nullptr);

    history.Clear();
    EXPECT_EQ(history.Find({&instances[1], 5}), nullptr);
}

} // namespace
} // namespace tarnel::common::halcyne

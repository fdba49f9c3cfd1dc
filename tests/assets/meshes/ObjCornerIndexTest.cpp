// The index of corners the OBJ ear clipper finds by box: what it visits against every corner
// tested one by one, after corners are added (its short list and the trees it merges) and
// dropped.

#include "engine/assets/meshes/ObjCornerIndex.h"

#include <glm/vector_relational.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace {

using orv::assets::loaders::ObjCornerIndex;

TEST(ObjCornerIndexTest, VisitsExactlyTheCornersInABoxAfterCornersAreAddedAndDropped)
{
    // Corners spread over a square of side 1,000, a crowd of them within 0.001 of one place,
    // and some sharing places.
    std::mt19937 random(3);
    std::uniform_real_distribution<double> wide(-500.0, 500.0);
    std::uniform_real_distribution<double> near(0.0, 0.001);
    std::vector<glm::dvec2> points;
    for (int k = 0; k < 3000; ++k) {
        points.push_back(k % 3 == 0   ? glm::dvec2(100.0 + near(random), 100.0 + near(random))
                         : k % 7 == 0 ? points[static_cast<std::size_t>(k / 2)]
                                      : glm::dvec2(wide(random), wide(random)));
    }
    std::vector<std::uint32_t> first;
    for (std::uint32_t k = 0; k < 1000; ++k) {
        first.push_back(k);
    }
    ObjCornerIndex index;
    (void)index.Build(points, first);
    std::set<std::uint32_t> members(first.begin(), first.end());
    const auto check = [&](const char* stage) {
        EXPECT_EQ(index.Size(), members.size()) << stage;
        for (int query = 0; query < 200; ++query) {
            const glm::dvec2 corner = query % 2 == 0 ? glm::dvec2(wide(random), wide(random))
                                                     : glm::dvec2(100.0 + near(random), 100.0 + near(random));
            const double size = query % 2 == 0 ? 100.0 : 0.0005;
            const glm::dvec2 low = corner;
            const glm::dvec2 high = corner + glm::dvec2(size, size * 0.5);
            std::set<std::uint32_t> visited;
            (void)index.Visit(
                low, high, [](glm::dvec2, glm::dvec2) { return true; },
                [&](std::uint32_t k, glm::dvec2 place) {
                    EXPECT_EQ(place, points[k]);
                    EXPECT_TRUE(visited.insert(k).second) << stage << ": corner " << k << " visited twice";
                    return true;
                });
            std::set<std::uint32_t> inside;
            for (const std::uint32_t k : members) {
                if (glm::all(glm::greaterThanEqual(points[k], low)) && glm::all(glm::lessThanEqual(points[k], high))) {
                    inside.insert(k);
                }
            }
            EXPECT_EQ(visited, inside) << stage << ", query " << query;
        }
    };
    check("built");
    for (std::uint32_t k = 1000; k < 3000; ++k) { // through the short list into trees of 32, 64, ...
        (void)index.Insert(k, points[k]);
        members.insert(k);
        if (k == 1010 || k == 1500) {
            check("added");
        }
    }
    check("added");
    (void)index.DropIf([](std::uint32_t k) { return k % 3 == 1; });
    std::erase_if(members, [](std::uint32_t k) { return k % 3 == 1; });
    check("dropped");

    // A visitor that says stop ends the walk.
    int calls = 0;
    (void)index.Visit(
        glm::dvec2(-1000.0), glm::dvec2(1000.0), [](glm::dvec2, glm::dvec2) { return true; },
        [&](std::uint32_t, glm::dvec2) { return ++calls < 5; });
    EXPECT_EQ(calls, 5);
}

} // namespace

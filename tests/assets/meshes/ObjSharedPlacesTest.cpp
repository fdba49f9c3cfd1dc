// The corners of a face that share places, asked whether an edge leaves a place into a wedge
// or a half-plane: against every edge tested one by one, as the outline changes; and the exact
// sign of a cross product where double arithmetic cannot tell it.

#include "engine/assets/meshes/ObjSharedPlaces.h"

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using orv::assets::loaders::ObjSharedPlaces;

TEST(ObjSharedPlacesTest, CrossSignIsExactWhereDoublesCannotTell)
{
    // Whole numbers below 2^52 are doubles; their products are exact as 128-bit integers. Pairs
    // within a few units of parallel, at sizes where the products' rounding hides the difference.
    std::mt19937_64 random(5);
    std::uniform_int_distribution<std::int64_t> large(std::int64_t(1) << 40, std::int64_t(1) << 51);
    std::uniform_int_distribution<std::int64_t> nudge(-2, 2);
    int doublesWrong = 0;
    for (int trial = 0; trial < 20000; ++trial) {
        const std::int64_t ux = large(random);
        const std::int64_t uy = large(random) * (trial % 2 ? 1 : -1);
        const std::int64_t k = 1 + trial % 3;
        const std::int64_t vx = k * ux + nudge(random);
        const std::int64_t vy = k * uy + nudge(random);
        if (std::abs(vx) >= std::int64_t(1) << 53 || std::abs(vy) >= std::int64_t(1) << 53) {
            continue;
        }
        __extension__ typedef __int128 Wide;
        const Wide exact = static_cast<Wide>(ux) * vy - static_cast<Wide>(uy) * vx;
        const int want = (exact > 0) - (exact < 0);
        const glm::dvec2 u(static_cast<double>(ux), static_cast<double>(uy));
        const glm::dvec2 v(static_cast<double>(vx), static_cast<double>(vy));
        const double plain = u.x * v.y - u.y * v.x;
        doublesWrong += ((plain > 0.0) - (plain < 0.0)) != want ? 1 : 0;
        ASSERT_EQ(ObjSharedPlaces::CrossSign(u, v), want) << ux << ' ' << uy << ' ' << vx << ' ' << vy;
        ASSERT_EQ(ObjSharedPlaces::CrossSign(v, u), -want);
    }
    EXPECT_GT(doublesWrong, 300) << "the cases are ones double arithmetic gets wrong";
}

// A face whose corners stand at few places (a hub passed many times among others), as an
// outline of `n` corners walking them at random.
struct Outline {
    std::vector<glm::dvec2> points;
    std::vector<std::uint32_t> next;
    std::vector<std::uint32_t> previous;
    std::vector<bool> removed;
};

Outline s_Outline(std::mt19937& random, std::uint32_t n)
{
    std::uniform_int_distribution<int> place(0, 11);
    Outline outline;
    for (std::uint32_t k = 0; k < n; ++k) {
        const int at = place(random);
        // Places on a small grid, so that many edges share a direction; the hub most often.
        outline.points.push_back(at < 4 ? glm::dvec2(0.0) : glm::dvec2(at % 3 - 1, at / 3 - 2));
        outline.next.push_back((k + 1) % n);
        outline.previous.push_back((k + n - 1) % n);
    }
    outline.removed.assign(n, false);
    return outline;
}

// Whether some corner on the outline at `place` has an edge leaving it that `inside` takes.
template <class Inside>
bool s_AnyEdge(const Outline& outline, glm::dvec2 place, Inside&& inside)
{
    for (std::uint32_t k = 0; k < outline.points.size(); ++k) {
        if (!outline.removed[k] && outline.points[k] == place &&
            (inside(outline.points[outline.next[k]] - place) || inside(outline.points[outline.previous[k]] - place))) {
            return true;
        }
    }
    return false;
}

TEST(ObjSharedPlacesTest, AnswersAsEveryEdgeTestedOneByOneWhileCornersAreCut)
{
    std::mt19937 random(9);
    Outline outline = s_Outline(random, 600);
    ObjSharedPlaces places;
    (void)places.Build(outline.points, outline.next, outline.previous);
    std::uniform_real_distribution<double> angle(0.0, 6.283185307179586);
    const auto check = [&](const char* stage) {
        for (std::uint32_t group = 0; group < places.Groups(); ++group) {
            const glm::dvec2 place = outline.points[places.FirstCorner(group)];
            for (int query = 0; query < 40; ++query) {
                // Directions along grid edges and diagonals as well as anywhere.
                const double a =
                    query % 2 ? angle(random) : std::floor(angle(random) / 0.7853981633974483) * 0.7853981633974483;
                const glm::dvec2 from = query % 4 < 2 ? glm::dvec2(std::round(std::cos(a)), std::round(std::sin(a)))
                                                      : glm::dvec2(std::cos(a), std::sin(a));
                // Less than half a turn on from `from`: an eighth, a quarter or three eighths on a
                // grid direction, anywhere otherwise.
                const bool grid = query % 4 < 2;
                const double along = std::atan2(from.y, from.x) +
                                     (grid ? (1 + random() % 3) * 0.7853981633974483 : 0.01 + angle(random) / 2.1);
                const glm::dvec2 to = grid ? glm::dvec2(std::round(std::cos(along)), std::round(std::sin(along)))
                                           : glm::dvec2(std::cos(along), std::sin(along));
                const auto cross = [](glm::dvec2 u, glm::dvec2 v) { return u.x * v.y - u.y * v.x; };
                const bool between =
                    s_AnyEdge(outline, place, [&](glm::dvec2 d) { return cross(from, d) > 0.0 && cross(d, to) > 0.0; });
                const bool left = s_AnyEdge(outline, place, [&](glm::dvec2 d) { return cross(from, d) > 0.0; });
                ASSERT_EQ(places.AnyBetween(group, from, to), between) << stage << ", place " << group;
                ASSERT_EQ(places.AnyLeftOf(group, from), left) << stage << ", place " << group;
            }
        }
    };
    check("as built");
    // Cut corners as the ear clipper does: the corner's edges go, its neighbours join.
    std::uint32_t at = 0;
    for (int cut = 0; cut < 400; ++cut) {
        for (unsigned skip = random() % 3; skip > 0; --skip) {
            at = outline.next[at];
        }
        const std::uint32_t a = outline.previous[at];
        const std::uint32_t c = outline.next[at];
        places.DropEdge(a, at, true);
        places.DropEdge(c, at, false);
        places.DropEdge(at, a, false);
        places.DropEdge(at, c, true);
        places.DropCorner(at);
        outline.next[a] = c;
        outline.previous[c] = a;
        outline.removed[at] = true;
        places.AddEdge(a, c, true);
        places.AddEdge(c, a, false);
        at = c;
        if (cut % 100 == 99) {
            check("after cuts");
        }
    }
    for (std::uint32_t group = 0; group < places.Groups(); ++group) {
        std::uint32_t live = 0;
        for (std::uint32_t k = 0; k < outline.points.size(); ++k) {
            live += !outline.removed[k] && places.GroupOf(k) == group ? 1 : 0;
        }
        EXPECT_EQ(places.Live(group), live);
    }
}

} // namespace

// The sweep that splits what is left of a large simple face once ear clipping has taken long:
// its turn signs, exact however near corners lie to a line, and its verdict against a plain
// test of every pair of edges: every strictly simple outline is split into triangles of its
// winding that cover it once, and every other is refused untouched.

#include "engine/assets/meshes/ObjFacePlane.h"
#include "engine/assets/meshes/ObjSweepSplit.h"

#include <glm/vec2.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using orv::assets::loaders::ObjSweepVerdict;
using orv::assets::loaders::ObjTriangulationWork;
using orv::assets::loaders::ObjTurnSign;
using orv::assets::loaders::SplitBySweep;

using Point = std::pair<long long, long long>;

long long s_Turn(Point a, Point b, Point c)
{
    return (b.first - a.first) * (c.second - a.second) - (b.second - a.second) * (c.first - a.first);
}

// Whether p lies on the segment a-b (the three in line).
bool s_Within(Point a, Point b, Point p)
{
    return std::min(a.first, b.first) <= p.first && p.first <= std::max(a.first, b.first) &&
           std::min(a.second, b.second) <= p.second && p.second <= std::max(a.second, b.second);
}

// How an outline falls short of strictly simple (corners at places of their own, and edges
// that meet only where they follow each other, at their one shared corner): two edges cross,
// or it touches itself (corners at one place, a corner on an edge, edges along one line).
struct Shortfall {
    bool crosses = false;
    bool touches = false;
};

void s_HoldEdges(Point a, Point b, Point c, Point d, Shortfall& shortfall)
{
    const long long e0 = s_Turn(a, b, c);
    const long long e1 = s_Turn(a, b, d);
    const long long f0 = s_Turn(c, d, a);
    const long long f1 = s_Turn(c, d, b);
    shortfall.crosses =
        shortfall.crosses || (((e0 > 0 && e1 < 0) || (e0 < 0 && e1 > 0)) && ((f0 > 0 && f1 < 0) || (f0 < 0 && f1 > 0)));
    shortfall.touches = shortfall.touches || (e0 == 0 && s_Within(a, b, c)) || (e1 == 0 && s_Within(a, b, d)) ||
                        (f0 == 0 && s_Within(c, d, a)) || (f1 == 0 && s_Within(c, d, b));
}

Shortfall s_Shortfall(const std::vector<Point>& outline)
{
    const std::size_t n = outline.size();
    Shortfall shortfall;
    shortfall.touches = std::set<Point>(outline.begin(), outline.end()).size() != n;
    for (std::size_t i = 0; i < n; ++i) {
        const Point a = outline[i];
        const Point b = outline[(i + 1) % n];
        const Point c = outline[(i + 2) % n];
        // The edge after going back along this one.
        shortfall.touches = shortfall.touches || (s_Turn(a, b, c) == 0 && !s_Within(a, c, b));
        for (std::size_t j = i + 2; j < n; ++j) {
            if ((j + 1) % n != i) {
                s_HoldEdges(a, b, outline[j], outline[(j + 1) % n], shortfall);
            }
        }
    }
    return shortfall;
}

// What the sweep must answer: split a strictly simple outline and refuse any other, saying that
// it is not simple (nor is any outline it was cut from) where edges cross and it touches
// itself nowhere. Where it touches itself, more cuts may leave it simple or not: either answer.
bool s_AnswersRightly(const Shortfall& shortfall, ObjSweepVerdict verdict)
{
    if (!shortfall.crosses && !shortfall.touches) {
        return verdict == ObjSweepVerdict::kSplit;
    }
    if (!shortfall.touches) {
        return verdict == ObjSweepVerdict::kNotSimple;
    }
    return verdict == ObjSweepVerdict::kNotSimple || verdict == ObjSweepVerdict::kTouches;
}

long long s_TwiceArea(const std::vector<Point>& outline)
{
    long long area = 0;
    for (std::size_t k = 0; k < outline.size(); ++k) {
        area += s_Turn(Point{0, 0}, outline[k], outline[(k + 1) % outline.size()]);
    }
    return area;
}

struct Swept {
    ObjSweepVerdict verdict;
    std::vector<std::uint32_t> triangles;
};

// The outline split by the sweep, its corners listed from the second on (so that the sweep
// works through the numbers it is given), with work to spare.
Swept s_Sweep(const std::vector<Point>& outline)
{
    std::vector<glm::dvec2> points;
    std::vector<std::uint32_t> order;
    for (std::size_t k = 0; k < outline.size(); ++k) {
        points.emplace_back(static_cast<double>(outline[k].first), static_cast<double>(outline[k].second));
        order.push_back(static_cast<std::uint32_t>((k + 1) % outline.size()));
    }
    ObjTriangulationWork work(1u << 30);
    Swept swept{ObjSweepVerdict::kOutOfWork, {}};
    swept.verdict = SplitBySweep(points, order, work, swept.triangles);
    return swept;
}

// n - 2 triangles over every corner, none turning right, whose areas sum to the outline's.
std::string s_Unsound(const std::vector<Point>& outline, const std::vector<std::uint32_t>& triangles)
{
    if (triangles.size() != 3 * (outline.size() - 2)) {
        return "not n - 2 triangles";
    }
    std::set<std::uint32_t> used(triangles.begin(), triangles.end());
    if (used.size() != outline.size() || *used.rbegin() >= outline.size()) {
        return "not every corner";
    }
    long long area = 0;
    for (std::size_t t = 0; t < triangles.size(); t += 3) {
        const long long turn = s_Turn(outline[triangles[t]], outline[triangles[t + 1]], outline[triangles[t + 2]]);
        if (turn < 0) {
            return "a triangle wound the other way";
        }
        area += turn;
    }
    return area == s_TwiceArea(outline) ? "" : "areas not summing to the outline's";
}

std::string s_Describe(const std::vector<Point>& outline)
{
    std::string text;
    for (const auto& [x, y] : outline) {
        text += "(" + std::to_string(x) + ", " + std::to_string(y) + ") ";
    }
    return text;
}

TEST(ObjSweepSplitTest, TurnSignsAreExactHoweverNearALineCornersLie)
{
    // Whole numbers below 2^53 (doubles exactly) times 2^-20: a line 2^51 to 2^52 long through
    // a corner, and a third corner on it or a unit off it across x, where the turn is far below
    // what rounding the products may lose. The exact turn is a 128-bit integer's.
    std::mt19937_64 random(9);
    std::uniform_int_distribution<long long> start(-(1ll << 50), 1ll << 50);
    std::uniform_int_distribution<long long> direction(1ll << 24, 1ll << 25);
    std::uniform_int_distribution<long long> along(1ll << 26, 1ll << 27);
    for (int trial = 0; trial < 20000; ++trial) {
        const long long a[2] = {start(random), start(random)};
        const long long d[2] = {direction(random) * (trial % 2 ? 1 : -1), direction(random) * (trial % 4 < 2 ? 1 : -1)};
        const long long s = along(random) * (trial % 8 < 4 ? 1 : -1);
        const long long t = along(random);
        const long long off = trial % 3 - 1;
        const long long b[2] = {a[0] + s * d[0], a[1] + s * d[1]};
        const long long c[2] = {a[0] + t * d[0] + off, a[1] + t * d[1]};
        __extension__ typedef __int128 Wide;
        const Wide exact =
            static_cast<Wide>(b[0] - a[0]) * (c[1] - a[1]) - static_cast<Wide>(b[1] - a[1]) * (c[0] - a[0]);
        constexpr double kUnit = 0x1p-20;
        const auto place = [](const long long(&p)[2]) { return glm::dvec2(p[0], p[1]) * kUnit; };
        ASSERT_EQ(ObjTurnSign(place(a), place(b), place(c)), (exact > 0) - (exact < 0)) << trial;
    }
    // Places whose products fall below what double holds with their rounding are unsure.
    EXPECT_EQ(ObjTurnSign({0x1p-600, 0x1p-600}, {0x1p-599, 0x1p-599}, {0x1p-598, 0x1p-598}),
              orv::assets::loaders::kUnsureTurn);
}

TEST(ObjSweepSplitTest, SplitsEveryStrictlySimpleOutlineAndRefusesEveryOther)
{
    // Outlines on a grid of 6 x 6 places, where corners share lines, heights and places often:
    // corners strewn at random, and the same walked in order about their middle (star-shaped).
    std::mt19937 random(4);
    std::uniform_int_distribution<int> place(0, 5);
    int seen[4] = {};
    for (int trial = 0; trial < 40000; ++trial) {
        const int n = 4 + trial % 9;
        std::vector<Point> outline;
        for (int k = 0; k < n; ++k) {
            outline.emplace_back(place(random), place(random));
        }
        if (trial % 2 == 0) {
            std::sort(outline.begin(), outline.end(), [](Point p, Point q) {
                return std::atan2(p.second * 2.0 - 5.0, p.first * 2.0 - 5.1) <
                       std::atan2(q.second * 2.0 - 5.0, q.first * 2.0 - 5.1);
            });
        }
        const Shortfall shortfall = s_Shortfall(outline);
        const bool strictlySimple = !shortfall.crosses && !shortfall.touches;
        if (s_TwiceArea(outline) < 0) {
            std::reverse(outline.begin(), outline.end()); // wound as the loader gives faces
        }
        const Swept swept = s_Sweep(outline);
        ASSERT_TRUE(s_AnswersRightly(shortfall, swept.verdict)) << s_Describe(outline);
        if (strictlySimple) {
            ASSERT_EQ(s_Unsound(outline, swept.triangles), "") << s_Describe(outline);
        } else {
            ASSERT_TRUE(swept.triangles.empty());
        }
        ++seen[shortfall.crosses * 2 + shortfall.touches];
    }
    for (const int count : seen) {
        EXPECT_GT(count, 2000) << "simple, touching, crossing and both, each seen often";
    }
}

TEST(ObjSweepSplitTest, LargeOutlinesSplitSoundlyOrAreRefusedOnceACornerIsMovedOntoOrAcrossThem)
{
    // Star-shaped outlines of 1,000 corners about the origin, and the same with one corner
    // moved onto another's place, to the origin (a spike in, still simple) or across it.
    std::mt19937 random(6);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int trial = 0; trial < 30; ++trial) {
        std::vector<Point> outline;
        for (int k = 0; k < 1000; ++k) {
            const double angle = 2.0 * std::numbers::pi * (k + 0.5 * unit(random)) / 1000.0;
            const double radius = 1000.0 * (0.2 + unit(random));
            outline.emplace_back(std::llround(radius * std::cos(angle)), std::llround(radius * std::sin(angle)));
        }
        const Shortfall shortfall = s_Shortfall(outline);
        if (shortfall.crosses || shortfall.touches) {
            continue;
        }
        const Swept swept = s_Sweep(outline);
        ASSERT_EQ(swept.verdict, ObjSweepVerdict::kSplit) << trial;
        ASSERT_EQ(s_Unsound(outline, swept.triangles), "") << trial;
        std::vector<Point> moved = outline;
        const auto k = static_cast<std::size_t>(unit(random) * 990.0);
        if (trial % 3 == 0) {
            moved[k] = moved[k + 5];
        } else if (trial % 3 == 1) {
            moved[k] = {0, 0};
        } else {
            moved[k] = {-moved[k].first, -moved[k].second};
        }
        EXPECT_TRUE(s_AnswersRightly(s_Shortfall(moved), s_Sweep(moved).verdict)) << trial;
    }
}

} // namespace

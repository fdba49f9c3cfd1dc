// The distance-field generator on outlines given as point lists: edge colouring, the bitmap's
// size, stored values at known distances, and the cubic solver underneath.

#include "assets/fonts/OutlineInside.h"

#include "engine/assets/fonts/Msdf.h"
#include "engine/assets/fonts/MsdfDistance.h"
#include "engine/assets/fonts/MsdfScanline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace orv::assets {
namespace {

using msdf::OutlineVertex;

// A clockwise (y-up) rectangle in font units.
std::vector<OutlineVertex> s_Rectangle(float x0, float y0, float x1, float y1)
{
    return {
        {.kind = msdf::MoveTo, .p = {x0, y0}}, {.kind = msdf::LineTo, .p = {x0, y1}},
        {.kind = msdf::LineTo, .p = {x1, y1}}, {.kind = msdf::LineTo, .p = {x1, y0}},
        {.kind = msdf::LineTo, .p = {x0, y0}},
    };
}

// A circle of four quadratic curves through the axis points, clockwise (y-up).
std::vector<OutlineVertex> s_Circle(float cx, float cy, float r)
{
    return {
        {.kind = msdf::MoveTo, .p = {cx - r, cy}},
        {.kind = msdf::QuadraticTo, .p = {cx, cy + r}, .c = {cx - r, cy + r}},
        {.kind = msdf::QuadraticTo, .p = {cx + r, cy}, .c = {cx + r, cy + r}},
        {.kind = msdf::QuadraticTo, .p = {cx, cy - r}, .c = {cx + r, cy - r}},
        {.kind = msdf::QuadraticTo, .p = {cx - r, cy}, .c = {cx - r, cy - r}},
    };
}

std::array<float, 3> s_Texel(const MsdfResult& result, std::uint32_t x, std::uint32_t row)
{
    const float* t = &result.bitmap[(std::size_t{row} * result.width + x) * 3];
    return {t[0], t[1], t[2]};
}

float s_Median(const std::array<float, 3>& t)
{
    return std::max(std::min(t[0], t[1]), std::min(std::max(t[0], t[1]), t[2]));
}

TEST(Msdf, RectangleCornersSteerTheLastEdgeAwayFromTheFirstColour)
{
    msdf::Shape shape = msdf::BuildShape(s_Rectangle(0, 0, 640, 640));
    msdf::ColorEdges(shape);
    msdf::ComputeWindings(shape);
    ASSERT_EQ(shape.contours.size(), 1u);
    std::vector<std::uint32_t> colors;
    for (const auto& edge : shape.contours[0].edges) {
        colors.push_back(edge.color);
    }
    EXPECT_EQ(colors, (std::vector<std::uint32_t>{msdf::Cyan, msdf::Magenta, msdf::Yellow, msdf::Magenta}));
    EXPECT_EQ(shape.contours[0].winding, 1);
}

TEST(Msdf, SmallContoursWithOneCornerAreSplitIntoThreeColours)
{
    // A loop of one cubic from a point back to itself, and a drop of two quadratics meeting
    // smoothly at the top and at a corner at the bottom: each gets three colours around its
    // corner.
    struct Case {
        const char* name;
        std::vector<OutlineVertex> outline;
        std::size_t edges;
    };
    const std::array cases{
        Case{"one edge",
             {{.kind = msdf::MoveTo, .p = {0, 0}},
              {.kind = msdf::CubicTo, .p = {0, 0}, .c = {-640, 640}, .c1 = {640, 640}}},
             3},
        Case{"two edges",
             {{.kind = msdf::MoveTo, .p = {0, 0}},
              {.kind = msdf::QuadraticTo, .p = {0, 1280}, .c = {-640, 640}},
              {.kind = msdf::QuadraticTo, .p = {0, 0}, .c = {640, 1920}}},
             6},
    };
    for (const Case& c : cases) {
        msdf::Shape shape = msdf::BuildShape(c.outline);
        msdf::ColorEdges(shape);
        ASSERT_EQ(shape.contours.at(0).edges.size(), c.edges) << c.name;
        const auto& edges = shape.contours[0].edges;
        EXPECT_EQ(edges.front().color, msdf::Cyan) << c.name;
        EXPECT_EQ(edges.back().color, msdf::Magenta) << c.name;
        // The thirds join up: each part starts where the previous one ended.
        for (std::size_t i = 1; i < edges.size(); ++i) {
            const glm::dvec2 gap = edges[i].Point(0.0) - edges[i - 1].Point(1.0);
            EXPECT_LT(std::abs(gap.x) + std::abs(gap.y), 1e-9) << c.name << " part " << i;
        }
    }
}

TEST(Msdf, CircleWithoutCornersHasEqualChannels)
{
    MsdfResult result;
    ASSERT_TRUE(GenerateMsdf(result, s_Circle(640, 640, 640), {0, 0, 1280, 1280}, 2, 1.0f / 64.0f, 4.0f));
    msdf::Shape shape = msdf::BuildShape(s_Circle(640, 640, 640));
    msdf::ColorEdges(shape);
    for (const auto& edge : shape.contours[0].edges) {
        EXPECT_EQ(edge.color, msdf::White);
    }
    for (std::size_t i = 0; i < result.bitmap.size(); i += 3) {
        EXPECT_EQ(result.bitmap[i], result.bitmap[i + 1]);
        EXPECT_EQ(result.bitmap[i], result.bitmap[i + 2]);
    }
    // Texel (12, row 11) samples the centre (rows run top down from sample row h - 1), 10 units
    // from the curves' ends, their nearest points.
    EXPECT_NEAR(s_Texel(result, 12, 11)[0], 10.0f / 4.0f + 0.5f, 1e-6f);
}

TEST(Msdf, BitmapIsTheScaledBoxPaddedByTheBorder)
{
    MsdfResult result;
    // A 20 x 40 unit box at scale 0.5: 10 x 20 pixels.
    ASSERT_TRUE(GenerateMsdf(result, s_Rectangle(0, 0, 20, 40), {0, 0, 20, 40}, 2, 0.5f, 4.0f));
    EXPECT_EQ(result.width, 14u);
    EXPECT_EQ(result.height, 24u);
    EXPECT_EQ(result.bitmap.size(), 14u * 24u * 3u);
    EXPECT_EQ(result.offsetY, -2);
}

TEST(Msdf, StoredValuesAreDistanceOverRangePlusHalfUnclamped)
{
    // One texel per outline unit (scale 1/64), a 40-unit square, a border of 4 texels: texel x
    // samples x - 4 units from the left edge; row 23 is the middle height.
    MsdfResult result;
    ASSERT_TRUE(GenerateMsdf(result, s_Rectangle(0, 0, 2560, 2560), {0, 0, 2560, 2560}, 4, 1.0f / 64.0f, 4.0f));
    ASSERT_EQ(result.width, 48u);
    struct Case {
        std::uint32_t x;
        float expected;
    };
    for (const Case c : {Case{0, -0.5f}, Case{4, 0.5f}, Case{8, 1.5f}}) {
        const auto texel = s_Texel(result, c.x, 23);
        EXPECT_NEAR(s_Median(texel), c.expected, 1e-6f) << "x " << c.x;
        // The left edge (green and blue) gives the distance; red comes from the edges above and
        // below, which are far away.
        EXPECT_NEAR(texel[1], c.expected, 1e-6f) << "x " << c.x;
        EXPECT_NEAR(texel[2], c.expected, 1e-6f) << "x " << c.x;
        EXPECT_GT(texel[0], 4.0f) << "x " << c.x;
    }
}

// The outline drawn the other way round, each contour from the same start point.
std::vector<OutlineVertex> s_Reversed(const std::vector<OutlineVertex>& outline)
{
    std::vector<OutlineVertex> reversed;
    std::size_t start = 0;
    while (start < outline.size()) {
        std::size_t end = start + 1;
        while (end < outline.size() && outline[end].kind != msdf::MoveTo) {
            ++end;
        }
        reversed.push_back(outline[start]);
        for (std::size_t i = end - 1; i > start; --i) {
            OutlineVertex vertex = outline[i];
            vertex.p = outline[i - 1].p;
            std::swap(vertex.c, vertex.c1);
            if (vertex.kind == msdf::QuadraticTo) {
                vertex.c = outline[i].c;
            }
            reversed.push_back(vertex);
        }
        start = end;
    }
    return reversed;
}

TEST(Msdf, OutlinesDrawnEitherWayRoundGiveTheSameField)
{
    // A square ring with a round hole and a separate triangle, with the clockwise outer
    // contours of TrueType outlines, and reversed, as CFF outlines draw them.
    std::vector<OutlineVertex> outline = s_Rectangle(0, 0, 1280, 1280);
    for (const std::vector<OutlineVertex>& contour :
         {s_Reversed(s_Circle(640, 640, 320)),
          std::vector<OutlineVertex>{{.kind = msdf::MoveTo, .p = {1600, 0}},
                                     {.kind = msdf::LineTo, .p = {1920, 1280}},
                                     {.kind = msdf::CubicTo, .p = {2240, 0}, .c = {2100, 900}, .c1 = {2300, 400}},
                                     {.kind = msdf::LineTo, .p = {1600, 0}}}}) {
        outline.insert(outline.end(), contour.begin(), contour.end());
    }
    MsdfResult clockwise, counterClockwise;
    const GlyphBox box{0, 0, 2240, 1280};
    ASSERT_TRUE(GenerateMsdf(clockwise, outline, box, 2, 1.0f / 64.0f, 4.0f));
    ASSERT_TRUE(GenerateMsdf(counterClockwise, s_Reversed(outline), box, 2, 1.0f / 64.0f, 4.0f));
    EXPECT_EQ(clockwise.bitmap, counterClockwise.bitmap);
    // Inside the ring, in the hole, and outside.
    EXPECT_GT(s_Median(s_Texel(clockwise, 6, 11)), 0.5f);
    EXPECT_LT(s_Median(s_Texel(clockwise, 12, 11)), 0.5f);
    EXPECT_LT(s_Median(s_Texel(clockwise, 0, 0)), 0.5f);
}

std::vector<OutlineVertex> s_Join(std::initializer_list<std::vector<OutlineVertex>> contours)
{
    std::vector<OutlineVertex> outline;
    for (const std::vector<OutlineVertex>& contour : contours) {
        outline.insert(outline.end(), contour.begin(), contour.end());
    }
    return outline;
}

TEST(Msdf, EveryContourCountsWithTheSideTheNonZeroRuleFills)
{
    // A 50-unit square (one texel per unit) with something in or beside it, against the
    // outline's own inside by the non-zero rule; each case also drawn the other way round.
    const std::vector<OutlineVertex> square = s_Rectangle(0, 0, 3200, 3200);
    // A crescent hole, counter-clockwise, whose edges start on its inner arc: the polygon of
    // its start points runs clockwise.
    const std::vector<OutlineVertex> crescent{
        {.kind = msdf::MoveTo, .p = {800, 1600}},
        {.kind = msdf::QuadraticTo, .p = {1600, 1900}, .c = {1000, 1900}},
        {.kind = msdf::QuadraticTo, .p = {2400, 1600}, .c = {2200, 1900}},
        {.kind = msdf::CubicTo, .p = {800, 1600}, .c = {2400, 2800}, .c1 = {800, 2800}},
    };
    struct Case {
        const char* name;
        std::vector<OutlineVertex> outline;
        GlyphBox box;
    };
    const std::array cases{
        // A hinted font's anchor: a contour of one point, which has no inside.
        Case{"an anchor point inside",
             s_Join({square, {{.kind = msdf::MoveTo, .p = {1600, 1600}}, {.kind = msdf::LineTo, .p = {1600, 1600}}}}),
             {0, 0, 3200, 3200}},
        Case{"a sliver drawn there and back",
             s_Join({square,
                     {{.kind = msdf::MoveTo, .p = {1000, 1000}},
                      {.kind = msdf::LineTo, .p = {2000, 1400}},
                      {.kind = msdf::LineTo, .p = {1000, 1000}}}}),
             {0, 0, 3200, 3200}},
        Case{"a hole whose start points run the other way", s_Join({square, crescent}), {0, 0, 3200, 3200}},
        // An accent drawn counter-clockwise beside the letter: the non-zero rule fills it.
        Case{"a part drawn the other way round",
             s_Join({square, s_Reversed(s_Rectangle(800, 3800, 2400, 4800))}),
             {0, 0, 3200, 4800}},
        // Drawn the same way as the square around it: filled twice, a hole of neither rule.
        Case{"a contour inside drawn the same way",
             s_Join({square, s_Rectangle(800, 800, 2400, 2400)}),
             {0, 0, 3200, 3200}},
        // Overlapping a hole of the square ring, the bar fills what it covers of the hole.
        Case{"a part across a hole",
             s_Join({square, s_Reversed(s_Rectangle(800, 800, 2400, 2400)), s_Rectangle(1400, 400, 1800, 2800)}),
             {0, 0, 3200, 3200}},
        // Drawn against the square and overlapping it: their overlap is not filled.
        Case{"parts of opposite turns overlapping",
             s_Join({square, s_Reversed(s_Rectangle(1600, 1600, 4800, 4800))}),
             {0, 0, 4800, 4800}},
        // One contour crossing itself in the middle: the loops run opposite ways and their
        // areas cancel, yet the non-zero rule fills both.
        Case{"a figure-eight",
             {{.kind = msdf::MoveTo, .p = {0, 0}},
              {.kind = msdf::LineTo, .p = {3200, 3200}},
              {.kind = msdf::LineTo, .p = {3200, 0}},
              {.kind = msdf::LineTo, .p = {0, 3200}},
              {.kind = msdf::LineTo, .p = {0, 0}}},
             {0, 0, 3200, 3200}},
    };
    for (const Case& c : cases) {
        for (const bool reversed : {false, true}) {
            const std::vector<OutlineVertex> outline = reversed ? s_Reversed(c.outline) : c.outline;
            MsdfResult field;
            ASSERT_TRUE(GenerateMsdf(field, outline, c.box, 2, 1.0f / 64.0f, 4.0f)) << c.name;
            EXPECT_EQ(test::CountTexelsOnTheWrongSide(field, outline, c.box, 2, 1.0f / 64.0f, 0.05), 0)
                << c.name << (reversed ? ", reversed" : "");
        }
    }
}

TEST(Msdf, ContoursThatCoverNoAreaAreDropped)
{
    // A square, an anchor point, a point drawn as a line, a curve drawn there and back, and a
    // figure-eight of two curves whose loops cover as much area one way round as the other.
    msdf::Shape shape = msdf::BuildShape(s_Join({
        s_Rectangle(0, 0, 640, 640),
        {{.kind = msdf::MoveTo, .p = {100, 100}}},
        {{.kind = msdf::MoveTo, .p = {100, 100}}, {.kind = msdf::LineTo, .p = {100, 100}}},
        {{.kind = msdf::MoveTo, .p = {0, 0}},
         {.kind = msdf::QuadraticTo, .p = {300, 300}, .c = {0, 300}},
         {.kind = msdf::QuadraticTo, .p = {0, 0}, .c = {0, 300}}},
        {{.kind = msdf::MoveTo, .p = {0, 0}},
         {.kind = msdf::QuadraticTo, .p = {640, 640}, .c = {320, 100}},
         {.kind = msdf::LineTo, .p = {640, 0}},
         {.kind = msdf::QuadraticTo, .p = {0, 640}, .c = {320, 100}},
         {.kind = msdf::LineTo, .p = {0, 0}}},
    }));
    // A repeated point in a contour is an edge of no length.
    shape.contours[0].edges.insert(
        shape.contours[0].edges.begin() + 1,
        msdf::EdgeSegment{.color = msdf::White, .p = {glm::dvec2(0, 10), glm::dvec2(0, 10)}, .kind = msdf::LineTo});
    msdf::DropContoursWithoutArea(shape);
    ASSERT_EQ(shape.contours.size(), 2u);
    EXPECT_EQ(shape.contours[0].edges.size(), 4u);
    EXPECT_EQ(shape.contours[1].edges.size(), 4u);
    MsdfResult field;
    const std::vector<OutlineVertex> anchor{{.kind = msdf::MoveTo, .p = {100, 100}},
                                            {.kind = msdf::LineTo, .p = {100, 100}}};
    EXPECT_FALSE(GenerateMsdf(field, anchor, {100, 100, 100, 100}, 2, 1.0f / 64.0f, 4.0f));
}

// Where a line at height y crosses the piece, by halving its parameter interval: the height
// only rises or only falls along it.
double s_CrossingByHalving(const msdf::EdgeSegment& edge, const msdf::MonotonePiece& piece, double y)
{
    double low = piece.t0, high = piece.t1;
    const bool lowBelow = edge.Point(low).y <= y;
    for (int step = 0; step < 60; ++step) {
        const double middle = 0.5 * (low + high);
        ((edge.Point(middle).y <= y) == lowBelow ? low : high) = middle;
    }
    return edge.Point(0.5 * (low + high)).x;
}

TEST(Msdf, ScanlineCrossingsLieOnTheCurves)
{
    // Lines, quadratic and cubic curves with random points in a square of 64 units, and curves
    // that start and end level, crossed at random heights and at the heights of their ends, where
    // a level end is a double root of the curve's height.
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> coordinate(0.0, 64.0);
    std::vector<msdf::EdgeSegment> edges;
    for (int i = 0; i < 300; ++i) {
        msdf::EdgeSegment edge{.kind = static_cast<std::uint32_t>(msdf::LineTo + i % 3)};
        for (glm::dvec2& point : edge.p) {
            point = {coordinate(random), coordinate(random)};
        }
        if (i % 2 == 1) {
            edge.p[1].y = edge.p[0].y;
            edge.p[edge.kind - 2].y = edge.p[edge.kind - 1].y;
        }
        edges.push_back(edge);
    }
    for (const msdf::EdgeSegment& edge : edges) {
        msdf::Shape shape;
        shape.contours.push_back({.edges = {edge}});
        const std::vector<msdf::MonotonePiece> pieces = msdf::MonotonePieces(shape);
        // Heights and how closely the crossings are known there: a billionth of a unit inside a
        // piece's end, the height of a level curve changes by less than the double's precision
        // along a millionth of the curve.
        std::vector<std::pair<double, double>> heights;
        for (const msdf::MonotonePiece& piece : pieces) {
            heights.insert(
                heights.end(),
                {{piece.low, 1e-5}, {piece.high, 1e-5}, {piece.low + 1e-9, 1e-5}, {piece.high - 1e-9, 1e-5}});
        }
        for (int i = 0; i < 20; ++i) {
            heights.emplace_back(coordinate(random), 1e-9);
        }
        std::sort(heights.begin(), heights.end());
        msdf::ScanlineSweep sweep(shape, pieces);
        std::vector<msdf::ScanlineCrossing> crossings;
        for (const auto& [y, tolerance] : heights) {
            sweep.Cross(y, crossings);
            std::vector<double> expected;
            for (const msdf::MonotonePiece& piece : pieces) {
                if (piece.low <= y && y < piece.high) {
                    expected.push_back(s_CrossingByHalving(edge, piece, y));
                }
            }
            std::sort(expected.begin(), expected.end());
            ASSERT_EQ(crossings.size(), expected.size()) << "kind " << edge.kind << " y " << y;
            for (std::size_t i = 0; i < expected.size(); ++i) {
                EXPECT_NEAR(crossings[i].x, expected[i], tolerance) << "kind " << edge.kind << " y " << y;
            }
        }
    }
}

TEST(Msdf, ContourAreaFollowsTheCurves)
{
    // The circle of four quadratics (r = 10 units) encloses the square of its chords, 2 r^2,
    // and four parabolic segments of 2/3 of the triangle of chord and control point, r^2 / 3
    // each: 10/3 r^2, positive clockwise. Twice the area is returned.
    msdf::Shape shape = msdf::BuildShape(s_Circle(0, 0, 640));
    EXPECT_NEAR(msdf::ContourArea(shape.contours[0]), 2.0 * 10.0 / 3.0 * 100.0, 1e-9);
    shape = msdf::BuildShape(s_Reversed(s_Circle(0, 0, 640)));
    EXPECT_NEAR(msdf::ContourArea(shape.contours[0]), -2.0 * 10.0 / 3.0 * 100.0, 1e-9);
}

TEST(Msdf, TruncatedCffContoursCloseWithoutAStub)
{
    // A contour ending a unit short of its start, closed by a line back to it, and one whose
    // closing line is longer than that (a real edge).
    std::vector<OutlineVertex> outline{
        {.kind = msdf::MoveTo, .p = {100, 0}},   {.kind = msdf::CubicTo, .p = {99, 1}, .c = {0, 300}, .c1 = {300, 300}},
        {.kind = msdf::LineTo, .p = {100, 0}},   {.kind = msdf::MoveTo, .p = {500, 0}},
        {.kind = msdf::LineTo, .p = {500, 300}}, {.kind = msdf::LineTo, .p = {502, 0}},
        {.kind = msdf::LineTo, .p = {500, 0}},
    };
    CloseTruncatedContours(outline);
    ASSERT_EQ(outline.size(), 6u);
    EXPECT_EQ(outline[1].kind, msdf::CubicTo);
    EXPECT_EQ(outline[1].p, glm::vec2(100, 0));
    EXPECT_EQ(outline[2].kind, msdf::MoveTo);
    EXPECT_EQ(outline[4].p, glm::vec2(502, 0));
    EXPECT_EQ(outline[5].p, glm::vec2(500, 0));
}

TEST(Msdf, OutlineWithoutContourGivesNoBitmap)
{
    MsdfResult result;
    EXPECT_FALSE(GenerateMsdf(result, {}, {0, 0, 100, 100}, 2, 1.0f, 4.0f));
    EXPECT_TRUE(result.bitmap.empty());
    const std::vector<OutlineVertex> noMoveTo{{.kind = msdf::LineTo, .p = {10, 10}}};
    EXPECT_FALSE(GenerateMsdf(result, noMoveTo, {0, 0, 100, 100}, 2, 1.0f, 4.0f));
    EXPECT_TRUE(result.bitmap.empty());
}

TEST(Msdf, CubicSolverFindsEveryRealRoot)
{
    struct Case {
        const char* name;
        std::array<double, 4> coefficients; // a, b, c, d
        int count;
        std::vector<double> roots;
    };
    const std::array cases{
        // (t - 0.25)(t - 0.5)(t - 2)
        Case{"three roots", {1.0, -2.75, 1.625, -0.25}, 3, {0.25, 0.5, 2.0}},
        // (t - 1)(t^2 + 1)
        Case{"one real root", {1.0, -1.0, 1.0, -1.0}, 1, {1.0}},
        // 2 (t - 3)(t + 1)
        Case{"quadratic", {0.0, 2.0, -4.0, -6.0}, 2, {-1.0, 3.0}},
        Case{"linear", {0.0, 0.0, 2.0, -1.0}, 1, {0.5}},
        Case{"no solution", {0.0, 0.0, 0.0, 1.0}, 0, {}},
        Case{"every t", {0.0, 0.0, 0.0, 0.0}, -1, {}},
    };
    for (const Case& c : cases) {
        std::array<double, 3> roots{};
        const auto [a, b, cc, d] = c.coefficients;
        ASSERT_EQ(msdf::SolveCubic(roots, a, b, cc, d), c.count) << c.name;
        std::vector<double> found(roots.begin(), roots.begin() + std::max(c.count, 0));
        std::sort(found.begin(), found.end());
        for (std::size_t i = 0; i < c.roots.size(); ++i) {
            EXPECT_NEAR(found[i], c.roots[i], 1e-9) << c.name;
        }
    }
}

TEST(Msdf, EdgeDistancesAreSignedPositiveInside)
{
    // A clockwise (y-up) outline has its inside to the right of the direction of travel.
    const msdf::EdgeSegment line{
        .color = msdf::White, .p = {glm::dvec2(0, 0), glm::dvec2(0, 10)}, .kind = msdf::LineTo};
    const msdf::EdgeSegment quadratic{
        .color = msdf::White, .p = {glm::dvec2(0, 0), glm::dvec2(0, 5), glm::dvec2(0, 10)}, .kind = msdf::QuadraticTo};
    const msdf::EdgeSegment cubic{.color = msdf::White,
                                  .p = {glm::dvec2(0, 0), glm::dvec2(0, 3), glm::dvec2(0, 7), glm::dvec2(0, 10)},
                                  .kind = msdf::CubicTo};
    for (const auto* edge : {&line, &quadratic, &cubic}) {
        double t = 0.0;
        EXPECT_NEAR(msdf::EdgeDistance(*edge, {2.0, 5.0}, t).distance, 2.0, 1e-9) << "kind " << edge->kind;
        EXPECT_NEAR(t, 0.5, 1e-6);
        EXPECT_NEAR(msdf::EdgeDistance(*edge, {-3.0, 5.0}, t).distance, -3.0, 1e-9) << "kind " << edge->kind;
        // Beyond an end: the distance to the end point, and the tangent line's distance as
        // the pseudo-distance.
        msdf::SignedDistance beyond = msdf::EdgeDistance(*edge, {-3.0, 14.0}, t);
        EXPECT_NEAR(beyond.distance, -5.0, 1e-9) << "kind " << edge->kind;
        EXPECT_GT(t, 1.0);
        msdf::ToPseudoDistance(beyond, *edge, {-3.0, 14.0}, t);
        EXPECT_NEAR(beyond.distance, -3.0, 1e-9) << "kind " << edge->kind;
    }
}

} // namespace
} // namespace orv::assets

// The time of one unit of the distance-field generator's work count (MsdfWork) on outlines
// built to make each part of the work cost the most: texels against many lines, quadratic or
// cubic curves; many small contours; a cell of the largest size with few edges; thin contours
// that every line across the glyph crosses; contours without area whose every band is probed;
// cells of a few texels whose outlines are as large as a glyph's may be, where the work done
// once for each vertex, edge and contour counts most; and a ring of so many edges that they
// outgrow the caches. Each glyph is counted and then generated, as the font loader does. The
// counter "per_unit" is the CPU time of one unit; the loader's budget times the largest of them
// is the longest a font within the budget can take on one core.

#include "engine/assets/fonts/Msdf.h"
#include "engine/assets/fonts/MsdfScanline.h"
#include "engine/assets/fonts/MsdfShape.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace {

using orv::assets::GlyphBox;
using orv::assets::MsdfResult;
using orv::assets::msdf::OutlineVertex;
namespace msdf = orv::assets::msdf;

struct Outline {
    std::vector<OutlineVertex> vertices;
    GlyphBox box;
    float scale = 1.0f / 64.0f; // pixels per font unit
};

void s_MoveTo(Outline& o, float x, float y)
{
    o.vertices.push_back({.kind = msdf::MoveTo, .p = {x, y}});
}
void s_LineTo(Outline& o, float x, float y)
{
    o.vertices.push_back({.kind = msdf::LineTo, .p = {x, y}});
}
void s_QuadraticTo(Outline& o, float cx, float cy, float x, float y)
{
    o.vertices.push_back({.kind = msdf::QuadraticTo, .p = {x, y}, .c = {cx, cy}});
}
void s_CubicTo(Outline& o, float c0x, float c0y, float c1x, float c1y, float x, float y)
{
    o.vertices.push_back({.kind = msdf::CubicTo, .p = {x, y}, .c = {c0x, c0y}, .c1 = {c1x, c1y}});
}

// A ring of `points` edges of the kind around (r, r), outer radius r, and its hole; the cell is
// (2 r scale)^2 texels.
Outline s_Ring(std::uint32_t kind, int points, float r, float scale, bool sharp = false)
{
    Outline o;
    o.scale = scale;
    o.box = {0, 0, static_cast<int>(2 * r), static_cast<int>(2 * r)};
    for (const float radius : {r, 0.7f * r}) {
        const float turn = radius == r ? -1.0f : 1.0f; // outer clockwise
        const auto at = [&](double i, float swing) {
            const double angle = turn * 2.0 * std::numbers::pi * i / points;
            return std::array<float, 2>{static_cast<float>(r + swing * radius * std::cos(angle)),
                                        static_cast<float>(r + swing * radius * std::sin(angle))};
        };
        s_MoveTo(o, at(0, 1.0f)[0], at(0, 1.0f)[1]);
        for (int i = 1; i <= points; ++i) {
            const auto end = at(i, 1.0f);
            if (kind == msdf::LineTo) {
                s_LineTo(o, end[0], end[1]);
            } else if (kind == msdf::QuadraticTo) {
                const auto c = at(i - 0.5, sharp ? 1.5f : 1.02f);
                s_QuadraticTo(o, c[0], c[1], end[0], end[1]);
            } else {
                // Wavy: the curve swings out and in between its ends.
                // Or looped: the control points change places.
                const auto c0 = at(sharp ? i + 0.5 : i - 0.67, 1.06f);
                const auto c1 = at(sharp ? i - 1.5 : i - 0.33, 0.94f);
                s_CubicTo(o, c0[0], c0[1], c1[0], c1[1], end[0], end[1]);
            }
        }
    }
    return o;
}

// `count` small contours in rows over a square of side `side`, each drawn by draw(o, x, y, step)
// in its square of side step at (x, y).
template <typename Draw>
Outline s_Spread(int count, float side, float scale, Draw draw)
{
    Outline o;
    o.scale = scale;
    o.box = {0, 0, static_cast<int>(side), static_cast<int>(side)};
    const int perRow = static_cast<int>(std::ceil(std::sqrt(count)));
    const float step = side / perRow;
    for (int i = 0; i < count; ++i) {
        draw(o, (i % perRow) * step, (i / perRow) * step, step);
    }
    return o;
}

// `count` small triangles spread over a square of side `side`.
Outline s_Triangles(int count, float side, float scale)
{
    return s_Spread(count, side, scale, [](Outline& o, float x, float y, float step) {
        s_MoveTo(o, x, y);
        s_LineTo(o, x, y + 0.5f * step);
        s_LineTo(o, x + 0.5f * step, y);
        s_LineTo(o, x, y);
    });
}

// `count` thin contours side by side, each of two edges of the kind (three lines for lines),
// spanning the height `height` with their ends a little apart: every line across the glyph
// crosses every contour, and no two contours share the heights their sides are found at.
Outline s_Stripes(std::uint32_t kind, int count, float height, float scale)
{
    Outline o;
    o.scale = scale;
    o.box = {0, -200, 2 * count + 2, static_cast<int>(height) + 200};
    for (int i = 0; i < count; ++i) {
        const float x = 2.0f * i + 1.0f;
        const float bottom = static_cast<float>((37 * i) % 101), top = height - static_cast<float>((53 * i) % 97);
        const float middle = 0.5f * (bottom + top);
        s_MoveTo(o, x, bottom);
        if (kind == msdf::LineTo) {
            s_LineTo(o, x - 0.5f, middle);
            s_LineTo(o, x, top);
            s_LineTo(o, x, bottom);
        } else if (kind == msdf::QuadraticTo) {
            s_QuadraticTo(o, x - 1.0f, middle, x, top);
            s_QuadraticTo(o, x + 1.0f, middle, x, bottom);
        } else {
            s_CubicTo(o, x - 1.0f, bottom + 0.3f * (top - bottom), x - 1.0f, bottom + 0.7f * (top - bottom), x, top);
            s_CubicTo(o, x + 1.0f, bottom + 0.7f * (top - bottom), x + 1.0f, bottom + 0.3f * (top - bottom), x, bottom);
        }
    }
    return o;
}

// One contour drawn there and back along a zigzag of `count` tall lines whose ends are all at
// different heights: it covers nothing, its area along its curves is 0, and every band between
// two of its heights is crossed by most of its lines.
Outline s_ZigzagThereAndBack(int count, float height, float scale)
{
    Outline o;
    o.scale = scale;
    o.box = {0, 0, count + 1, static_cast<int>(height) + 1};
    std::vector<std::array<float, 2>> points;
    for (int i = 0; i < count; ++i) {
        const float y =
            (i % 2 == 0) ? static_cast<float>(i % 997) * 0.25f : height - static_cast<float>(i % 991) * 0.25f;
        points.push_back({static_cast<float>(i), y});
    }
    s_MoveTo(o, points[0][0], points[0][1]);
    for (std::size_t i = 1; i < points.size(); ++i) {
        s_LineTo(o, points[i][0], points[i][1]);
    }
    for (std::size_t i = points.size() - 1; i-- > 0;) {
        s_LineTo(o, points[i][0], points[i][1]);
    }
    return o;
}

// `count` move-tos, each a contour of nothing, and one small triangle.
Outline s_MoveTos(int count, float scale)
{
    Outline o;
    o.scale = scale;
    o.box = {0, 0, 2000, 2000};
    for (int i = 0; i < count; ++i) {
        s_MoveTo(o, static_cast<float>(i % 2000), static_cast<float>(i % 1999));
    }
    s_LineTo(o, 0, 0);
    s_LineTo(o, 100, 0);
    s_LineTo(o, 0, 100);
    return o;
}

// `count` contours of one line each, spread over a square of side `side`: each is cut in thirds.
Outline s_Dashes(int count, float side, float scale)
{
    return s_Spread(count, side, scale, [](Outline& o, float x, float y, float step) {
        s_MoveTo(o, x, y);
        s_LineTo(o, x + 0.5f * step, y + 0.3f * step);
    });
}

// A square filling a cell of side texels: the work of each texel beyond its edges.
Outline s_LargeSquare(int side)
{
    Outline o;
    o.scale = 1.0f;
    o.box = {0, 0, side - 4, side - 4};
    s_MoveTo(o, 0, 0);
    s_LineTo(o, 0, static_cast<float>(side - 4));
    s_LineTo(o, static_cast<float>(side - 4), static_cast<float>(side - 4));
    s_LineTo(o, static_cast<float>(side - 4), 0);
    s_LineTo(o, 0, 0);
    return o;
}

void s_Generate(benchmark::State& state, const Outline& outline)
{
    const std::uint64_t units = orv::assets::MsdfWork(outline.vertices, outline.box, 2, outline.scale);
    for (auto _ : state) {
        benchmark::DoNotOptimize(orv::assets::MsdfWork(outline.vertices, outline.box, 2, outline.scale));
        MsdfResult result;
        benchmark::DoNotOptimize(
            orv::assets::GenerateMsdf(result, outline.vertices, outline.box, 2, outline.scale, 4.0f));
    }
    state.counters["units"] = static_cast<double>(units);
    state.counters["per_unit"] = benchmark::Counter(
        static_cast<double>(units), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The parts: finding which contours cover area, and which side of each is filled.
template <typename Count, typename Run>
void s_Part(benchmark::State& state, const Outline& outline, Count count, Run run)
{
    msdf::Shape shape = msdf::BuildShape(outline.vertices);
    msdf::DropEdgesWithoutLength(shape);
    const std::uint64_t units = count(shape);
    for (auto _ : state) {
        msdf::Shape copy = shape;
        run(copy);
        benchmark::DoNotOptimize(copy);
    }
    state.counters["units"] = static_cast<double>(units);
    state.counters["per_unit"] = benchmark::Counter(
        static_cast<double>(units), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void s_Coverage(benchmark::State& state, const Outline& outline)
{
    s_Part(state, outline, msdf::CoverageWork, msdf::DropContoursWithoutArea);
}

void s_Orientation(benchmark::State& state, const Outline& outline)
{
    const auto count = [](const msdf::Shape& shape) {
        return msdf::OrientationWork(shape, msdf::CrossingCounter(shape, msdf::MonotonePieces(shape)));
    };
    s_Part(state, outline, count, msdf::OrientContours);
}

void s_Options(benchmark::internal::Benchmark* bench)
{
    bench->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK_CAPTURE(s_Generate, LineRing, s_Ring(msdf::LineTo, 400, 1500.0f, 0.05f))->Apply(s_Options);
BENCHMARK_CAPTURE(s_Generate, QuadraticRing, s_Ring(msdf::QuadraticTo, 200, 1500.0f, 0.05f))->Apply(s_Options);
BENCHMARK_CAPTURE(s_Generate, CubicRing, s_Ring(msdf::CubicTo, 50, 1500.0f, 0.05f))->Apply(s_Options);
BENCHMARK_CAPTURE(s_Generate, SharpQuadraticRing, s_Ring(msdf::QuadraticTo, 200, 1500.0f, 0.05f, true))
    ->Apply(s_Options);
BENCHMARK_CAPTURE(s_Generate, LoopedCubicRing, s_Ring(msdf::CubicTo, 50, 1500.0f, 0.05f, true))->Apply(s_Options);
BENCHMARK_CAPTURE(s_Generate, SmallTriangles, s_Triangles(1000, 1500.0f, 0.05f))->Apply(s_Options);
BENCHMARK_CAPTURE(s_Generate, LargeSquare, s_LargeSquare(1024))->Apply(s_Options);
BENCHMARK_CAPTURE(s_Generate, LineStripes, s_Stripes(msdf::LineTo, 1000, 32000.0f, 0.0015f))->Apply(s_Options);
BENCHMARK_CAPTURE(s_Generate, QuadraticStripes, s_Stripes(msdf::QuadraticTo, 1000, 32000.0f, 0.0015f))
    ->Apply(s_Options);
BENCHMARK_CAPTURE(s_Generate, CubicStripes, s_Stripes(msdf::CubicTo, 1000, 32000.0f, 0.0015f))->Apply(s_Options);
BENCHMARK_CAPTURE(s_Generate, ZigzagThereAndBack, s_ZigzagThereAndBack(2000, 32000.0f, 0.0015f))->Apply(s_Options);
// Cells of 6 x 6 texels (2,000 units at the scale of a font whose ascender and descender span
// 65,535 units), outlines of up to 260,000 vertices, the most a composite glyph may expand into.
constexpr float kTinyScale = 48.0f / 65535.0f;
BENCHMARK_CAPTURE(s_Generate, TinyCellTriangles, s_Triangles(52000, 2000.0f, kTinyScale))->Apply(s_Options);
BENCHMARK_CAPTURE(s_Generate, TinyCellDashes, s_Dashes(130000, 2000.0f, kTinyScale))->Apply(s_Options);
BENCHMARK_CAPTURE(s_Generate, TinyCellLineRing, s_Ring(msdf::LineTo, 100000, 1000.0f, kTinyScale))->Apply(s_Options);
BENCHMARK_CAPTURE(s_Generate, TinyCellQuadraticRing, s_Ring(msdf::QuadraticTo, 100000, 1000.0f, kTinyScale))
    ->Apply(s_Options);
BENCHMARK_CAPTURE(s_Generate, TinyCellCubicRing, s_Ring(msdf::CubicTo, 50000, 1000.0f, kTinyScale))->Apply(s_Options);
BENCHMARK_CAPTURE(s_Generate, TinyCellLoopedCubicRing, s_Ring(msdf::CubicTo, 50000, 1000.0f, kTinyScale, true))
    ->Apply(s_Options);
BENCHMARK_CAPTURE(s_Generate, TinyCellMoveTos, s_MoveTos(250000, kTinyScale))->Apply(s_Options);
// 200,000 edges (14 MB) against each texel of a cell of 44 x 44.
BENCHMARK_CAPTURE(s_Generate, LongLineRing, s_Ring(msdf::LineTo, 100000, 1000.0f, 0.02f))
    ->Apply(s_Options)
    ->Iterations(1);
BENCHMARK_CAPTURE(s_Coverage, ZigzagThereAndBack, s_ZigzagThereAndBack(2000, 32000.0f, 0.0015f))->Apply(s_Options);
// Lines that each cross some 60,000 edges: the sorting of a line's crossings no longer fits the
// caches.
BENCHMARK_CAPTURE(s_Coverage, LongZigzagThereAndBack, s_ZigzagThereAndBack(60000, 32000.0f, 0.0015f))->Apply(s_Options);
BENCHMARK_CAPTURE(s_Orientation, SmallTriangles, s_Triangles(20000, 3000.0f, 0.05f))->Apply(s_Options);
BENCHMARK_CAPTURE(s_Orientation, LineStripes, s_Stripes(msdf::LineTo, 1000, 32000.0f, 0.0015f))->Apply(s_Options);
BENCHMARK_CAPTURE(s_Orientation, QuadraticStripes, s_Stripes(msdf::QuadraticTo, 1000, 32000.0f, 0.0015f))
    ->Apply(s_Options);
BENCHMARK_CAPTURE(s_Orientation, CubicStripes, s_Stripes(msdf::CubicTo, 1000, 32000.0f, 0.0015f))->Apply(s_Options);

// Which side of each contour of a glyph outline is filled: the outline's area along its curves,
// contours that cover no area, and the turning of each contour so that its filled side lies to
// the right of its edges.

#include "engine/assets/fonts/MsdfShape.h"

#include "engine/assets/fonts/MsdfDistance.h"
#include "engine/assets/fonts/MsdfScanline.h"

#include <glm/common.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace orv::assets::msdf {

namespace {

// Contours smaller than this fraction of their extent squared enclose no area: what is left of
// drawing there and back again after rounding.
constexpr double kNoArea = 1e-9;

// Scanlines through each contour, at these fractions of its height: spread out and away from
// simple fractions, where vertices tend to lie.
constexpr std::array<double, 5> kScanlineHeights{0.5, 0.1180339887, 0.7360679775, 0.3541019662, 0.9721359550};

// The derivative of the edge's curve at t.
glm::dvec2 s_Derivative(const EdgeSegment& edge, double t)
{
    return static_cast<double>(edge.kind - 1) * edge.Direction(t);
}

void s_Reverse(EdgeSegment& edge)
{
    std::reverse(edge.p.begin(), edge.p.begin() + static_cast<std::ptrdiff_t>(edge.kind));
}

void s_Reverse(Contour& contour)
{
    std::reverse(contour.edges.begin(), contour.edges.end());
    for (EdgeSegment& edge : contour.edges) {
        s_Reverse(edge);
    }
}

bool s_HasLength(const EdgeSegment& edge)
{
    for (std::uint32_t i = 1; i < edge.kind; ++i) {
        if (edge.p[i] != edge.p[0]) {
            return true;
        }
    }
    return false;
}

// The box around the contour's points, control points among them (the curves lie inside).
struct Bounds {
    glm::dvec2 low{0.0};
    glm::dvec2 high{0.0};
};

Bounds s_Bounds(const Contour& contour)
{
    Bounds bounds;
    bool first = true;
    for (const EdgeSegment& edge : contour.edges) {
        for (std::uint32_t i = 0; i < edge.kind; ++i) {
            bounds.low = first ? edge.p[i] : glm::min(bounds.low, edge.p[i]);
            bounds.high = first ? edge.p[i] : glm::max(bounds.high, edge.p[i]);
            first = false;
        }
    }
    return bounds;
}

// One line across the outline at which a contour's filled side is sought.
struct OrientationLine {
    double y = 0.0;
    std::size_t contour = 0;
};

// Five lines through each contour, lowest first.
std::vector<OrientationLine> s_OrientationLines(const Shape& shape)
{
    std::vector<OrientationLine> lines;
    lines.reserve(shape.contours.size() * kScanlineHeights.size());
    for (std::size_t i = 0; i < shape.contours.size(); ++i) {
        const Bounds bounds = s_Bounds(shape.contours[i]);
        for (const double height : kScanlineHeights) {
            lines.push_back({bounds.low.y + (bounds.high.y - bounds.low.y) * height, i});
        }
    }
    std::sort(lines.begin(), lines.end(), [](const OrientationLine& a, const OrientationLine& b) { return a.y < b.y; });
    return lines;
}

// Runs `each(y, first, last)` once for each height among the lines, with the lines [first,
// last) at that height.
template <typename Each>
void s_ForEachHeight(const std::vector<OrientationLine>& lines, Each&& each)
{
    for (std::size_t first = 0; first < lines.size();) {
        std::size_t last = first + 1;
        while (last < lines.size() && lines[last].y == lines[first].y) {
            ++last;
        }
        each(lines[first].y, first, last);
        first = last;
    }
}

// For each contour that takes its side from this line (`uses` times), adds how often its
// crossings find the filled side (non-zero rule over the whole outline) to the right of the
// contour's direction, less how often to its left. Crossings where the filled side is on both
// sides, or where contours meet, say nothing.
void s_Vote(const std::vector<ScanlineCrossing>& crossings, const std::vector<int>& uses, std::vector<int>& votes)
{
    int winding = 0; // of the outline just left of the next crossing
    for (std::size_t i = 0; i < crossings.size();) {
        std::size_t end = i;
        int change = 0;
        while (end < crossings.size() && crossings[end].x == crossings[i].x) {
            change += crossings[end].direction;
            ++end;
        }
        const int after = winding + change;
        const std::size_t contour = crossings[i].contour;
        if (end == i + 1 && uses[contour] != 0 && (winding == 0) != (after == 0)) {
            // Running upward, a contour has +x on its right.
            const bool filledToPlusX = after != 0;
            votes[contour] += uses[contour] * (filledToPlusX == (crossings[i].direction > 0) ? 1 : -1);
        }
        winding = after;
        i = end;
    }
}

// Contours whose area along their curves is this small may still cover area: loops of a
// contour that crosses itself, whose areas cancel.
bool s_AreaMayCancel(const Contour& contour, double extent)
{
    return std::abs(ContourArea(contour)) <= kNoArea * extent * extent;
}

double s_Extent(const Contour& contour)
{
    const Bounds bounds = s_Bounds(contour);
    return std::max(bounds.high.x - bounds.low.x, bounds.high.y - bounds.low.y);
}

// Between two heights at which a piece of the contour starts or ends, its crossings with a line
// keep their order but where pieces cross each other, at single heights: whether the contour
// covers anything there shows on a line at any other height. One line through each such band,
// at an uneven fraction of its height.
std::vector<double> s_CoverageLines(const std::vector<MonotonePiece>& pieces)
{
    std::vector<double> ends;
    ends.reserve(pieces.size() * 2);
    for (const MonotonePiece& piece : pieces) {
        ends.push_back(piece.low);
        ends.push_back(piece.high);
    }
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    constexpr double kFraction = 0.3819660113; // 2 minus the golden ratio
    std::vector<double> lines;
    for (std::size_t i = 0; i + 1 < ends.size(); ++i) {
        lines.push_back(ends[i] + (ends[i + 1] - ends[i]) * kFraction);
    }
    return lines;
}

// The length of the line's stretches that the contour crossed winds around.
double s_CoveredLength(const std::vector<ScanlineCrossing>& crossings)
{
    double length = 0.0;
    int winding = 0;
    for (std::size_t i = 0; i + 1 < crossings.size(); ++i) {
        winding += crossings[i].direction;
        if (winding != 0) {
            length += crossings[i + 1].x - crossings[i].x;
        }
    }
    return length;
}

// Whether contour i of the shape, alone, covers any area by the non-zero rule.
bool s_Covers(const Shape& shape, std::size_t i)
{
    const Contour& contour = shape.contours[i];
    if (contour.edges.empty()) {
        return false;
    }
    const double extent = s_Extent(contour);
    if (!s_AreaMayCancel(contour, extent)) {
        return true;
    }
    std::vector<MonotonePiece> pieces = MonotonePieces(shape, i);
    const std::vector<double> lines = s_CoverageLines(pieces);
    ScanlineSweep sweep(shape, std::move(pieces));
    std::vector<ScanlineCrossing> crossings;
    for (const double y : lines) {
        sweep.Cross(y, crossings);
        if (s_CoveredLength(crossings) > kNoArea * extent) {
            return true;
        }
    }
    return false;
}

} // namespace

double ContourArea(const Contour& contour)
{
    // Twice the integral of y dx along each edge: a polynomial of degree 5 at most in t, which
    // three-point Gauss-Legendre quadrature integrates exactly.
    constexpr double kOffset = 0.38729833462074168852; // sqrt(3 / 5) / 2
    constexpr std::array<double, 3> kNodes{0.5 - kOffset, 0.5, 0.5 + kOffset};
    constexpr std::array<double, 3> kWeights{5.0 / 18.0, 8.0 / 18.0, 5.0 / 18.0};
    double total = 0.0;
    for (const EdgeSegment& edge : contour.edges) {
        for (std::size_t i = 0; i < 3; ++i) {
            total += kWeights[i] * edge.Point(kNodes[i]).y * s_Derivative(edge, kNodes[i]).x;
        }
    }
    return 2.0 * total;
}

void DropEdgesWithoutLength(Shape& shape)
{
    for (Contour& contour : shape.contours) {
        std::erase_if(contour.edges, [](const EdgeSegment& edge) { return !s_HasLength(edge); });
    }
}

void DropContoursWithoutArea(Shape& shape)
{
    DropEdgesWithoutLength(shape);
    std::vector<bool> covers(shape.contours.size());
    for (std::size_t i = 0; i < shape.contours.size(); ++i) {
        covers[i] = s_Covers(shape, i);
    }
    std::vector<Contour> kept;
    for (std::size_t i = 0; i < shape.contours.size(); ++i) {
        if (covers[i]) {
            kept.push_back(std::move(shape.contours[i]));
        }
    }
    shape.contours = std::move(kept);
}

void OrientContours(Shape& shape)
{
    const std::vector<OrientationLine> lines = s_OrientationLines(shape);
    ScanlineSweep sweep(shape, MonotonePieces(shape));
    std::vector<int> votes(shape.contours.size(), 0);
    std::vector<int> uses(shape.contours.size(), 0);
    std::vector<ScanlineCrossing> crossings;
    // One line serves every contour that has a line at its height.
    s_ForEachHeight(lines, [&](double y, std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            ++uses[lines[i].contour];
        }
        sweep.Cross(y, crossings);
        s_Vote(crossings, uses, votes);
        for (std::size_t i = first; i < last; ++i) {
            uses[lines[i].contour] = 0;
        }
    });
    for (std::size_t i = 0; i < shape.contours.size(); ++i) {
        Contour& contour = shape.contours[i];
        // A contour that nowhere bounds the filled area lies wholly inside it: turned to enclose
        // area of its own, it joins the area around it.
        if (votes[i] < 0 || (votes[i] == 0 && ContourArea(contour) < 0.0)) {
            s_Reverse(contour);
            contour.turned = !contour.turned;
        }
    }
}

std::uint64_t CoverageWork(const Shape& shape)
{
    std::uint64_t work = 0;
    for (std::size_t i = 0; i < shape.contours.size(); ++i) {
        const Contour& contour = shape.contours[i];
        if (contour.edges.empty() || !s_AreaMayCancel(contour, s_Extent(contour))) {
            continue;
        }
        const std::vector<MonotonePiece> pieces = MonotonePieces(shape, i);
        const CrossingCounter counter(shape, pieces);
        for (const double y : s_CoverageLines(pieces)) {
            work += ScanlineWork(counter.At(y));
        }
    }
    return work;
}

std::uint64_t OrientationWork(const Shape& shape, const CrossingCounter& counter)
{
    std::uint64_t work = 0;
    s_ForEachHeight(s_OrientationLines(shape),
                    [&](double y, std::size_t, std::size_t) { work += ScanlineWork(counter.At(y)); });
    return work;
}

} // namespace orv::assets::msdf

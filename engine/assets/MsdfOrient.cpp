// Which side of each contour of a glyph outline is filled: the outline's area along its curves,
// contours without area, and the turning of each contour so that its filled side lies to the
// right of its edges.

#include "engine/assets/MsdfShape.h"

#include "engine/assets/MsdfDistance.h"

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

// The parameters that cut the edge into pieces along which its height only rises or only
// falls: 0, where its height turns (ascending), and 1. Returns how many there are.
std::size_t s_MonotonicPieces(const EdgeSegment& edge, std::array<double, 5>& ts)
{
    std::array<double, 3> roots{};
    int count = 0;
    const auto& p = edge.p;
    if (edge.kind == QuadraticTo) {
        count = SolveCubic(roots, 0.0, 0.0, p[0].y - 2.0 * p[1].y + p[2].y, p[1].y - p[0].y);
    } else if (edge.kind == CubicTo) {
        count = SolveCubic(roots, 0.0, -p[0].y + 3.0 * p[1].y - 3.0 * p[2].y + p[3].y,
                           2.0 * (p[0].y - 2.0 * p[1].y + p[2].y), p[1].y - p[0].y);
    }
    std::size_t n = 0;
    ts[n++] = 0.0;
    for (int i = 0; i < count; ++i) {
        const double t = roots[static_cast<std::size_t>(i)];
        if (t > 0.0 && t < 1.0) {
            ts[n++] = t;
        }
    }
    for (std::size_t i = 2; i < n; ++i) { // the few turns in ascending order
        for (std::size_t j = i; j > 1 && ts[j - 1] > ts[j]; --j) {
            std::swap(ts[j - 1], ts[j]);
        }
    }
    ts[n++] = 1.0;
    return n;
}

// Adds where the edge crosses the horizontal line at height y. The edge is taken in pieces
// along which its height only rises or only falls; each piece counts from its lower end up to,
// not including, its upper end, so that a line through a vertex crosses once where the outline
// passes through it (edges share their ends exactly).
void s_CrossEdge(const EdgeSegment& edge, std::size_t contour, double y, std::vector<ScanlineCrossing>& crossings)
{
    // The curve lies within its control points' heights.
    double bottom = edge.p[0].y, top = edge.p[0].y;
    for (std::uint32_t i = 1; i < edge.kind; ++i) {
        bottom = std::min(bottom, edge.p[i].y);
        top = std::max(top, edge.p[i].y);
    }
    if (y < bottom || y >= top) {
        return;
    }
    std::array<double, 5> ts{};
    const std::size_t count = s_MonotonicPieces(edge, ts);
    for (std::size_t i = 0; i + 1 < count; ++i) {
        double low = ts[i], high = ts[i + 1];
        const bool lowBelow = edge.Point(low).y <= y;
        const double yHigh = edge.Point(high).y;
        if (lowBelow == (yHigh <= y)) {
            continue;
        }
        const int direction = lowBelow ? 1 : -1;
        if (edge.kind == LineTo) {
            const double t = (y - edge.p[0].y) / (edge.p[1].y - edge.p[0].y);
            crossings.push_back({edge.Point(t).x, direction, contour});
            continue;
        }
        // The piece's height is monotonic: halve the interval down to the double's precision.
        for (int step = 0; step < 52; ++step) {
            const double middle = 0.5 * (low + high);
            if ((edge.Point(middle).y <= y) == lowBelow) {
                low = middle;
            } else {
                high = middle;
            }
        }
        crossings.push_back({edge.Point(0.5 * (low + high)).x, direction, contour});
    }
}

// How often the crossings of contour `target` along one scanline find the filled side (non-zero
// rule over the whole outline) to the right of the contour's direction, less how often to its
// left. Crossings where the filled side is on both sides, or where contours meet, say nothing.
int s_Vote(const std::vector<ScanlineCrossing>& crossings, std::size_t target)
{
    int vote = 0;
    int winding = 0; // of the outline just left of the next crossing
    for (std::size_t i = 0; i < crossings.size();) {
        std::size_t end = i;
        int change = 0;
        while (end < crossings.size() && crossings[end].x == crossings[i].x) {
            change += crossings[end].direction;
            ++end;
        }
        const int after = winding + change;
        if (end == i + 1 && crossings[i].contour == target && (winding == 0) != (after == 0)) {
            // Running upward, a contour has +x on its right.
            const bool filledToPlusX = after != 0;
            vote += filledToPlusX == (crossings[i].direction > 0) ? 1 : -1;
        }
        winding = after;
        i = end;
    }
    return vote;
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

void DropContoursWithoutArea(Shape& shape)
{
    for (Contour& contour : shape.contours) {
        std::erase_if(contour.edges, [](const EdgeSegment& edge) { return !s_HasLength(edge); });
    }
    std::erase_if(shape.contours, [](const Contour& contour) {
        if (contour.edges.empty()) {
            return true;
        }
        const Bounds bounds = s_Bounds(contour);
        const double extent = std::max(bounds.high.x - bounds.low.x, bounds.high.y - bounds.low.y);
        return std::abs(ContourArea(contour)) <= kNoArea * extent * extent;
    });
}

void CrossScanline(const Shape& shape, double y, std::vector<ScanlineCrossing>& crossings)
{
    crossings.clear();
    for (std::size_t i = 0; i < shape.contours.size(); ++i) {
        for (const EdgeSegment& edge : shape.contours[i].edges) {
            s_CrossEdge(edge, i, y, crossings);
        }
    }
    std::sort(crossings.begin(), crossings.end(),
              [](const ScanlineCrossing& a, const ScanlineCrossing& b) { return a.x < b.x; });
}

void OrientContours(Shape& shape)
{
    std::vector<bool> reverse(shape.contours.size(), false);
    std::vector<ScanlineCrossing> crossings;
    for (std::size_t target = 0; target < shape.contours.size(); ++target) {
        const Bounds bounds = s_Bounds(shape.contours[target]);
        int vote = 0;
        for (const double height : kScanlineHeights) {
            CrossScanline(shape, bounds.low.y + (bounds.high.y - bounds.low.y) * height, crossings);
            vote += s_Vote(crossings, target);
        }
        // A contour that nowhere bounds the filled area lies wholly inside it: turned to enclose
        // area of its own, it joins the area around it.
        reverse[target] = vote < 0 || (vote == 0 && ContourArea(shape.contours[target]) < 0.0);
    }
    for (std::size_t i = 0; i < shape.contours.size(); ++i) {
        if (reverse[i]) {
            s_Reverse(shape.contours[i]);
        }
    }
}

} // namespace orv::assets::msdf

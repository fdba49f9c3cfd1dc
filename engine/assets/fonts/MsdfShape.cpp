/*
 * Builds a shape of coloured edges from a glyph outline and prepares it for a multi-channel
 * distance field. BuildShape turns move-to, line, quadratic and cubic vertices into contours of
 * white EdgeSegments. ColorEdges then finds each contour's corners from the tangents where edges
 * meet, assigns channel sets with SwitchColor, and may replace a contour's edges with exact thirds
 * cut out by blossoming. ComputeWindings records the sign of each contour's area. Point and
 * Direction evaluate segments by de Casteljau's construction; Direction gives a tangent scaled by
 * kind, not the exact derivative.
 */
#include "engine/assets/fonts/MsdfShape.h"

#include <glm/geometric.hpp>

#include <cmath>
#include <cstddef>

namespace orv::assets::msdf {

namespace {

// Edges meeting at an angle sharper than this (radians) form a corner.
const double kCornerCross = std::sin(3.0);

// Linear interpolation: t = 0 gives a and t = 1 gives b; every curve evaluation here is built from
// it.
glm::dvec2 s_Mix(const glm::dvec2& a, const glm::dvec2& b, double t)
{
    return a * (1.0 - t) + b * t;
}

double s_Cross(const glm::dvec2& a, const glm::dvec2& b)
{
    return a.x * b.y - a.y * b.x;
}

glm::dvec2 s_Normalize(const glm::dvec2& v)
{
    const double length = glm::length(v);
    // A zero vector stays zero rather than dividing by zero, so s_Corners sees a dot product of 0
    // and counts that join as a corner.
    return length == 0.0 ? glm::dvec2(0.0) : v / length;
}

std::size_t s_Degree(const EdgeSegment& edge)
{
    // Relies on LineTo, QuadraticTo and CubicTo being 2, 3 and 4.
    return edge.kind - 1; // line 1, quadratic 2, cubic 3
}

// The blossom of the edge's Bezier polynomial at (ts[0], ..., ts[degree - 1]): de Casteljau
// with one parameter per level.
glm::dvec2 s_Blossom(const EdgeSegment& edge, const std::array<double, 3>& ts)
{
    // A copy keeps the edge untouched; each level overwrites slots in place, reading points[i + 1]
    // before that slot is updated at the same level. With every ts equal to t this is Point(t).
    std::array<glm::dvec2, 4> points = edge.p;
    const std::size_t degree = s_Degree(edge);
    for (std::size_t level = 0; level < degree; ++level) {
        for (std::size_t i = 0; i + level < degree; ++i) {
            points[i] = s_Mix(points[i], points[i + 1], ts[level]);
        }
    }
    return points[0];
}

// The sub-curve on [a, b]: control point k is the blossom at (degree - k) times a, k times b.
EdgeSegment s_SubCurve(const EdgeSegment& edge, double a, double b)
{
    // Starting from a copy keeps the colour, the kind and any control-point slots past the degree.
    EdgeSegment part = edge;
    const std::size_t degree = s_Degree(edge);
    for (std::size_t k = 0; k <= degree; ++k) {
        std::array<double, 3> ts{};
        for (std::size_t i = 0; i < degree; ++i) {
            // Example for a quadratic on [1/3, 2/3]: k = 0 blossoms at (1/3, 1/3), the start
            // point; k = 1 at (1/3, 2/3), the new control point; k = 2 at (2/3, 2/3), the end
            // point.
            ts[i] = i < degree - k ? a : b;
        }
        part.p[k] = s_Blossom(edge, ts);
    }
    return part;
}

// The start of every edge where the outline turns sharply.
std::vector<std::size_t> s_Corners(const Contour& contour)
{
    std::vector<std::size_t> corners;
    // Seeding with the last edge's end tangent makes the join back to the first edge count for
    // edge 0, treating the contour as closed; a one-edge contour compares its end with its own
    // start.
    glm::dvec2 previous = s_Normalize(contour.edges.back().Direction(1.0));
    for (std::size_t j = 0; j < contour.edges.size(); ++j) {
        const glm::dvec2 direction = s_Normalize(contour.edges[j].Direction(0.0));
        // A turn of 90 degrees or more (dot at most 0) is a corner; otherwise the sine of the
        // turn, the cross of two unit vectors, is compared with kCornerCross.
        if (glm::dot(previous, direction) <= 0.0 || std::abs(s_Cross(previous, direction)) > kCornerCross) {
            corners.push_back(j);
        }
        previous = s_Normalize(contour.edges[j].Direction(1.0));
    }
    // Indices come out ascending, the order s_ColorCorners walks them in.
    return corners;
}

void s_ColorOneCorner(Contour& contour, std::size_t corner)
{
    const std::uint32_t c0 = SwitchColor(White);
    // With the default ban, SwitchColor maps White to Cyan and Cyan to Magenta, so the colours are
    // Cyan, White and Magenta.
    const std::array<std::uint32_t, 3> colors{c0, White, SwitchColor(c0)};
    std::vector<EdgeSegment>& edges = contour.edges;
    const std::size_t m = edges.size();
    if (m >= 3) {
        for (std::size_t j = 0; j < m; ++j) {
            // n runs from 2.0625 at j = 0 to 4.9375 at j = m - 1, so the truncated index splits
            // the edges, from the corner on, into first, middle and last groups. For m = 4: 2.06
            // gives index 0, 3.02 and 3.98 give index 1, 4.94 gives index 2.
            const double n = 3.0 + 2.875 * static_cast<double>(j) / static_cast<double>(m - 1) - 1.4375 + 0.5;
            edges[(corner + j) % m].color = colors[static_cast<std::size_t>(static_cast<int>(n) - 2)];
        }
        return;
    }
    // A single edge whose end meets its start at a corner: its three thirds take the three colours
    // in order.
    if (m == 1) {
        const auto parts = edges[0].SplitInThirds();
        edges.assign(parts.begin(), parts.end());
        for (std::size_t i = 0; i < 3; ++i) {
            edges[i].color = colors[i];
        }
        return;
    }
    // Two edges: six thirds, the corner edge's first.
    std::array<EdgeSegment, 6> slots;
    // Placing the corner edge's thirds first starts the colour sequence at the corner; each colour
    // then covers two consecutive thirds.
    for (std::size_t e = 0; e < 2; ++e) {
        const auto parts = edges[e].SplitInThirds();
        const std::size_t first = e == corner ? 0 : 3;
        for (std::size_t i = 0; i < 3; ++i) {
            slots[first + i] = parts[i];
        }
    }
    for (std::size_t i = 0; i < 6; ++i) {
        slots[i].color = colors[i / 2];
    }
    edges.assign(slots.begin(), slots.end());
}

// Expects at least two ascending corners. Visits every edge once, starting at corners[0], so edges
// before the first corner come last and keep the final spline's colour.
void s_ColorCorners(Contour& contour, const std::vector<std::size_t>& corners)
{
    const std::size_t m = contour.edges.size();
    const std::size_t k = corners.size();
    std::uint32_t color = SwitchColor(White);
    const std::uint32_t initial = color;
    std::size_t spline = 0;
    for (std::size_t j = 0; j < m; ++j) {
        const std::size_t i = (corners[0] + j) % m;
        if (spline + 1 < k && corners[spline + 1] == i) {
            ++spline;
            // Each new corner switches colour; on the final spline the ban is the initial colour
            // met again after wrapping. With three corners: Cyan, then Magenta, then Magenta &
            // Cyan is Blue, giving Yellow.
            color = SwitchColor(color, spline == k - 1 ? initial : Black);
        }
        contour.edges[i].color = color;
    }
}

} // namespace

glm::dvec2 EdgeSegment::Point(double t) const
{
    // Any kind other than LineTo and QuadraticTo is evaluated as a cubic.
    switch (kind) {
    case LineTo:
        return s_Mix(p[0], p[1], t);
    case QuadraticTo:
        return s_Mix(s_Mix(p[0], p[1], t), s_Mix(p[1], p[2], t), t);
    default: {
        const glm::dvec2 middle = s_Mix(p[1], p[2], t);
        return s_Mix(s_Mix(s_Mix(p[0], p[1], t), middle, t), s_Mix(middle, s_Mix(p[2], p[3], t), t), t);
    }
    }
}

glm::dvec2 EdgeSegment::Direction(double t) const
{
    // The result is the derivative divided by the degree (half for a quadratic, a third for a
    // cubic), which keeps its direction.
    switch (kind) {
    case LineTo:
        return p[1] - p[0];
    case QuadraticTo:
        return s_Mix(p[1] - p[0], p[2] - p[1], t);
    default: {
        const glm::dvec2 d = s_Mix(s_Mix(p[1] - p[0], p[2] - p[1], t), s_Mix(p[2] - p[1], p[3] - p[2], t), t);
        // The cubic's tangent is zero at an end whose neighbouring control point coincides with
        // it; there, exactly at t = 0 or 1, the chord to the next control point gives the
        // direction. A zero elsewhere is returned as it is.
        if (d != glm::dvec2(0.0)) {
            return d;
        }
        if (t == 0.0) {
            return p[2] - p[0];
        }
        if (t == 1.0) {
            return p[3] - p[1];
        }
        return d;
    }
    }
}

std::array<EdgeSegment, 3> EdgeSegment::SplitInThirds() const
{
    return {s_SubCurve(*this, 0.0, 1.0 / 3.0), s_SubCurve(*this, 1.0 / 3.0, 2.0 / 3.0),
            s_SubCurve(*this, 2.0 / 3.0, 1.0)};
}

Shape BuildShape(std::span<const OutlineVertex> vertices)
{
    Shape shape;
    glm::dvec2 current(0.0);
    for (const OutlineVertex& vertex : vertices) {
        // The division by 64 is done in float before widening to double.
        const glm::dvec2 end = glm::vec2(vertex.p / 64.0f);
        if (vertex.kind == MoveTo) {
            shape.contours.emplace_back();
            current = end;
            continue;
        }
        if (shape.contours.empty()) {
            continue; // drawing before any move-to belongs to no contour
        }
        EdgeSegment edge{.color = White, .p = {current, end, glm::dvec2(0.0), glm::dvec2(0.0)}, .kind = LineTo};
        if (vertex.kind == QuadraticTo) {
            glm::dvec2 control = glm::vec2(vertex.c / 64.0f);
            // A control point on an endpoint would make the tangent there zero; the midpoint
            // traces the same straight segment with a usable direction.
            if (control == current || control == end) {
                control = (current + end) * 0.5;
            }
            edge = {.color = White, .p = {current, control, end, glm::dvec2(0.0)}, .kind = QuadraticTo};
        } else if (vertex.kind == CubicTo) {
            // Cubic control points are kept even when they coincide with an endpoint; Direction
            // handles that case.
            edge = {.color = White,
                    .p = {current, glm::vec2(vertex.c / 64.0f), glm::vec2(vertex.c1 / 64.0f), end},
                    .kind = CubicTo};
        }
        shape.contours.back().edges.push_back(edge);
        current = end;
    }
    return shape;
}

std::uint32_t SwitchColor(std::uint32_t color, std::uint32_t banned)
{
    // If the colour and the ban share exactly one channel, the result is the other two: Magenta
    // with Cyan banned shares Blue and gives Yellow.
    const std::uint32_t combined = color & banned;
    if (combined == Red || combined == Green || combined == Blue) {
        return combined ^ White;
    }
    // Black and White are unchanged by rotation, so they restart the cycle at Cyan.
    if (color == Black || color == White) {
        return Cyan;
    }
    // Rotates the three channel bits left: Red to Green to Blue to Red, and Cyan to Magenta to
    // Yellow to Cyan.
    return ((color << 1) | (color >> 2)) & White;
}

void ColorEdges(Shape& shape)
{
    for (Contour& contour : shape.contours) {
        if (contour.edges.empty()) {
            continue;
        }
        const std::vector<std::size_t> corners = s_Corners(contour);
        // A contour without corners is smooth throughout, so every edge carries all three
        // channels.
        if (corners.empty()) {
            for (EdgeSegment& edge : contour.edges) {
                edge.color = White;
            }
        } else if (corners.size() == 1) {
            s_ColorOneCorner(contour, corners[0]);
        } else {
            s_ColorCorners(contour, corners);
        }
        // Only a corner-free single edge is still whole here: s_ColorOneCorner has already split a
        // single edge with a corner, and two corners need two edges.
        if (contour.edges.size() == 1) {
            const auto parts = contour.edges[0].SplitInThirds();
            contour.edges.assign(parts.begin(), parts.end());
        }
    }
}

void ComputeWindings(Shape& shape)
{
    for (Contour& contour : shape.contours) {
        const double total = ContourArea(contour);
        // Only the sign of the area is kept; an area of exactly 0 gives winding 0.
        contour.winding = total > 0.0 ? 1 : (total < 0.0 ? -1 : 0);
    }
}

} // namespace orv::assets::msdf

#pragma once

// The outline of one glyph as the distance-field generator works on it: contours of coloured
// line and curve segments in outline units (font units / 64).

#include <glm/vec2.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orv::assets::msdf {

// Channel bit sets of an edge.
enum EdgeColor : std::uint32_t {
    Black = 0,
    Red = 1,
    Green = 2,
    Yellow = 3,
    Blue = 4,
    Magenta = 5,
    Cyan = 6,
    White = 7,
};

// The vertex codes of a glyph outline (stb_truetype's numbering).
enum VertexKind : std::uint32_t {
    MoveTo = 1,
    LineTo = 2,
    QuadraticTo = 3,
    CubicTo = 4,
};

// One vertex of a glyph outline in font units: the end point, and the control points of a
// curve (c for a quadratic, c and c1 for a cubic).
struct OutlineVertex {
    std::uint32_t kind = MoveTo;
    glm::vec2 p{0.0f};
    glm::vec2 c{0.0f};
    glm::vec2 c1{0.0f};
};

// A line (p0, p1), quadratic (p0..p2) or cubic (p0..p3) segment; kind is LineTo, QuadraticTo
// or CubicTo.
struct EdgeSegment {
    std::uint32_t color = White;
    std::array<glm::dvec2, 4> p{};
    std::uint32_t kind = LineTo;

    glm::dvec2 Point(double t) const;
    glm::dvec2 Direction(double t) const;
    // The exact sub-curves on [0, 1/3], [1/3, 2/3] and [2/3, 1], same kind and colour.
    std::array<EdgeSegment, 3> SplitInThirds() const;
};

struct Contour {
    std::vector<EdgeSegment> edges;
    int winding = 0;     // +1 clockwise in y-up coordinates, -1 counter-clockwise, 0 degenerate
    bool turned = false; // runs against the way the font draws it
};

struct Shape {
    std::vector<Contour> contours;
};

// The contours of an outline, every edge white; empty when the outline has no move-to.
Shape BuildShape(std::span<const OutlineVertex> vertices);

// Twice the area the contour encloses, followed along its curves: positive when it runs
// clockwise (y-up), the way the outer contours of TrueType glyphs run.
double ContourArea(const Contour& contour);

// Removes edges of zero length.
void DropEdgesWithoutLength(Shape& shape);

// Removes edges of zero length, and contours that cover no area by the non-zero rule (the
// anchor points and the slivers drawn there and back of hinted fonts): they have no inside
// whose side a distance could tell. A contour that crosses itself covers its loops, also where
// their areas cancel (a figure-eight).
void DropContoursWithoutArea(Shape& shape);

// Turns each contour so that the filled side of the outline (by the non-zero winding rule,
// over all its contours) lies to the right of its edges: outer contours run clockwise (y-up)
// and the contours of holes counter-clockwise, however the font draws them. A contour that
// nowhere bounds the filled area is turned to run clockwise. A turned contour keeps its start
// point and is marked as turned.
void OrientContours(Shape& shape);

// The colour after `color` that avoids `banned` where it can.
std::uint32_t SwitchColor(std::uint32_t color, std::uint32_t banned = Black);

// Gives every edge its channels so that corners keep two channels apart; splits contours of
// one or two edges with a corner, and any contour still of one edge, into thirds.
void ColorEdges(Shape& shape);

// Sets each contour's winding from the sign of its area along its curves.
void ComputeWindings(Shape& shape);

class CrossingCounter;

// The work, in the units of MsdfWork, of DropContoursWithoutArea and of OrientContours on a
// shape whose edges all have length: the lines they cross the outline with. `counter` counts
// the crossings of the shape's pieces (MonotonePieces).
std::uint64_t CoverageWork(const Shape& shape);
std::uint64_t OrientationWork(const Shape& shape, const CrossingCounter& counter);

} // namespace orv::assets::msdf

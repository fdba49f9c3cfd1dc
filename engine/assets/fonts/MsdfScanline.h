#pragma once

// Horizontal lines across a glyph outline: where they cross its edges, each line working only
// with the edges whose heights it passes, and how many crossings lines at given heights find.

#include "engine/assets/fonts/MsdfShape.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orv::assets::msdf {

// Where a horizontal line crosses the outline: x, +1 where the contour, as the font draws it,
// runs upward there and -1 where it runs downward, and the contour.
struct ScanlineCrossing {
    double x = 0.0;
    std::uint32_t contour = 0;
    int direction = 0;
};

// A part of an edge, from parameter t0 to t1, along which its height only rises or only falls,
// from `low` to `high` (low < high). A line at height y crosses it when low <= y < high, so that
// a line through a vertex, or through a curve's highest or lowest point, crosses the outline
// once where the outline passes through it.
struct MonotonePiece {
    double low = 0.0;
    double high = 0.0;
    double t0 = 0.0;
    double t1 = 0.0;
    std::uint32_t contour = 0;
    std::uint32_t edge = 0;
    int direction = 0; // as ScanlineCrossing's
};

// The rising and falling pieces of the edges of every contour, or of one; level pieces cross no
// line and are left out.
std::vector<MonotonePiece> MonotonePieces(const Shape& shape);
std::vector<MonotonePiece> MonotonePieces(const Shape& shape, std::size_t contour);

// Lines taken at heights that never decrease, each crossing only the pieces whose heights it
// passes: a piece is taken up when the lines reach its lower end and let go past its upper end.
class ScanlineSweep {
public:
    // The shape must stay as it is while the sweep is used.
    ScanlineSweep(const Shape& shape, std::vector<MonotonePiece> pieces);

    // Every crossing of the line at height y (not below the previous line's) with the outline,
    // left to right. The directions of the crossings left of a point add up to the winding
    // number of the outline, as the font draws it, around the point (counter-clockwise
    // positive).
    void Cross(double y, std::vector<ScanlineCrossing>& crossings);

private:
    // A piece the lines pass through, with its edge at hand.
    struct Active {
        EdgeSegment edge;
        MonotonePiece piece;
    };

    const Shape& m_Shape;
    std::vector<MonotonePiece> m_Pieces;
    std::size_t m_Next = 0;
    std::vector<Active> m_Active;
};

// How many crossings one line finds, by the kind of edge crossed: straight, quadratic curve or
// cubic curve.
struct CrossingTally {
    std::uint64_t straight = 0;
    std::uint64_t quadratic = 0;
    std::uint64_t cubic = 0;

    std::uint64_t Total() const { return straight + quadratic + cubic; }
};

// The work, in the units of MsdfWork, of finding and sorting a line's crossings and passing
// along them once.
std::uint64_t ScanlineWork(const CrossingTally& tally);

// How many crossings a line at a given height finds among pieces, without finding them.
class CrossingCounter {
public:
    CrossingCounter(const Shape& shape, const std::vector<MonotonePiece>& pieces);

    CrossingTally At(double y) const;

private:
    // Per kind of edge (line, quadratic, cubic): the pieces' lower and upper ends, ascending.
    std::array<std::vector<double>, 3> m_Lows;
    std::array<std::vector<double>, 3> m_Highs;
};

} // namespace orv::assets::msdf

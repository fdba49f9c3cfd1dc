#include "engine/assets/fonts/MsdfScanline.h"

#include "engine/assets/fonts/MsdfDistance.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

namespace orv::assets::msdf {

namespace {

// The parameters that cut the edge into pieces along which its height only rises or only
// falls: 0, where its height turns (ascending), and 1. Returns how many there are.
std::size_t s_MonotonicCuts(const EdgeSegment& edge, std::array<double, 5>& ts)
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

void s_AddPieces(const Shape& shape, std::size_t contour, std::vector<MonotonePiece>& pieces)
{
    const Contour& c = shape.contours[contour];
    const int drawn = c.turned ? -1 : 1;
    for (std::size_t e = 0; e < c.edges.size(); ++e) {
        const EdgeSegment& edge = c.edges[e];
        std::array<double, 5> ts{};
        const std::size_t cuts = s_MonotonicCuts(edge, ts);
        for (std::size_t i = 0; i + 1 < cuts; ++i) {
            const double from = edge.Point(ts[i]).y;
            const double to = edge.Point(ts[i + 1]).y;
            if (from == to) {
                continue;
            }
            pieces.push_back({.low = std::min(from, to),
                              .high = std::max(from, to),
                              .t0 = ts[i],
                              .t1 = ts[i + 1],
                              .contour = static_cast<std::uint32_t>(contour),
                              .edge = static_cast<std::uint32_t>(e),
                              .direction = (to > from ? 1 : -1) * drawn});
        }
    }
}

// Of the first `count` roots, the one nearest to [t0, t1], moved into it.
double s_Nearest(const std::array<double, 3>& roots, int count, double t0, double t1)
{
    double best = t0;
    double bestGap = std::numeric_limits<double>::infinity();
    for (int i = 0; i < count; ++i) {
        const double t = roots[static_cast<std::size_t>(i)];
        const double gap = t < t0 ? t0 - t : (t > t1 ? t - t1 : 0.0);
        if (gap < bestGap) {
            best = std::clamp(t, t0, t1);
            bestGap = gap;
        }
    }
    return best;
}

// Where a quadratic piece reaches height y: the root of a t^2 + b t + c in the piece, without
// the cancellation of the textbook formula.
double s_QuadraticCrossing(const EdgeSegment& edge, const MonotonePiece& piece, double y)
{
    const auto& p = edge.p;
    const double a = p[0].y - 2.0 * p[1].y + p[2].y;
    const double b = 2.0 * (p[1].y - p[0].y);
    const double c = p[0].y - y;
    std::array<double, 3> roots{};
    int count = 0;
    if (a == 0.0) {
        roots[count++] = -c / b;
    } else {
        const double q = -0.5 * (b + std::copysign(std::sqrt(std::max(b * b - 4.0 * a * c, 0.0)), b));
        roots[count++] = q / a;
        if (q != 0.0) {
            roots[count++] = c / q;
        }
    }
    return s_Nearest(roots, count, piece.t0, piece.t1);
}

// Where a cubic piece reaches height y: the root of the cubic in the piece, refined by a few
// Newton steps kept inside the part of the piece known to hold it.
double s_CubicCrossing(const EdgeSegment& edge, const MonotonePiece& piece, double y)
{
    const auto& p = edge.p;
    std::array<double, 3> roots{};
    const int count = SolveCubic(roots, -p[0].y + 3.0 * p[1].y - 3.0 * p[2].y + p[3].y,
                                 3.0 * p[0].y - 6.0 * p[1].y + 3.0 * p[2].y, 3.0 * (p[1].y - p[0].y), p[0].y - y);
    double t = s_Nearest(roots, count, piece.t0, piece.t1);
    // Above the height on one side of the root, below on the other.
    const bool rising = edge.Point(piece.t1).y > edge.Point(piece.t0).y;
    double below = rising ? piece.t0 : piece.t1;
    double above = rising ? piece.t1 : piece.t0;
    constexpr int kSteps = 6;
    for (int step = 0; step < kSteps; ++step) {
        const double f = edge.Point(t).y - y;
        if (f == 0.0) {
            break;
        }
        (f < 0.0 ? below : above) = t;
        double next = t - f / (3.0 * edge.Direction(t).y);
        if (next == t) {
            break;
        }
        if (!(next > std::min(below, above) && next < std::max(below, above))) {
            next = 0.5 * (below + above); // a step out of the bracket halves it instead
        }
        t = next;
    }
    return t;
}

double s_Crossing(const EdgeSegment& edge, const MonotonePiece& piece, double y)
{
    if (y == piece.low) {
        // The line passes through the piece's lower end, where a curve may turn: a root of two
        // there is found no closer than the square root of the double's precision.
        const double t = edge.Point(piece.t0).y == y ? piece.t0 : piece.t1;
        return edge.Point(t).x;
    }
    switch (edge.kind) {
    case LineTo: {
        const double t = (y - edge.p[0].y) / (edge.p[1].y - edge.p[0].y);
        return edge.Point(t).x;
    }
    case QuadraticTo:
        return edge.Point(s_QuadraticCrossing(edge, piece, y)).x;
    default:
        return edge.Point(s_CubicCrossing(edge, piece, y)).x;
    }
}

// The work of finding one crossing, by the kind of edge crossed: a quadratic curve's solves a
// quadratic equation, a cubic curve's a cubic one and takes a few Newton steps.
constexpr std::uint64_t kStraightCrossingWork = 1;
constexpr std::uint64_t kQuadraticCrossingWork = 2;
constexpr std::uint64_t kCubicCrossingWork = 8;
// Sorting a line's crossings: half a unit per crossing for each doubling of their number. A
// sort that cannot guess its comparisons takes about 5 ns per crossing and doubling, also where
// the crossings outgrow the caches (60,000 of them).
constexpr std::uint64_t kSortShift = 1;
// Each line, however few crossings it finds: taking up and letting go of pieces, passing along
// its crossings.
constexpr std::uint64_t kLineWork = 4;

std::size_t s_KindSlot(std::uint32_t kind)
{
    return kind == LineTo ? 0 : (kind == QuadraticTo ? 1 : 2);
}

} // namespace

std::vector<MonotonePiece> MonotonePieces(const Shape& shape)
{
    std::vector<MonotonePiece> pieces;
    for (std::size_t i = 0; i < shape.contours.size(); ++i) {
        s_AddPieces(shape, i, pieces);
    }
    return pieces;
}

std::vector<MonotonePiece> MonotonePieces(const Shape& shape, std::size_t contour)
{
    std::vector<MonotonePiece> pieces;
    s_AddPieces(shape, contour, pieces);
    return pieces;
}

ScanlineSweep::ScanlineSweep(const Shape& shape, std::vector<MonotonePiece> pieces)
    : m_Shape(shape), m_Pieces(std::move(pieces))
{
    std::sort(m_Pieces.begin(), m_Pieces.end(),
              [](const MonotonePiece& a, const MonotonePiece& b) { return a.low < b.low; });
}

void ScanlineSweep::Cross(double y, std::vector<ScanlineCrossing>& crossings)
{
    for (; m_Next < m_Pieces.size() && m_Pieces[m_Next].low <= y; ++m_Next) {
        const MonotonePiece& piece = m_Pieces[m_Next];
        m_Active.push_back({m_Shape.contours[piece.contour].edges[piece.edge], piece});
    }
    std::erase_if(m_Active, [&](const Active& active) { return active.piece.high <= y; });
    crossings.clear();
    for (const Active& active : m_Active) {
        crossings.push_back({s_Crossing(active.edge, active.piece, y), active.piece.contour, active.piece.direction});
    }
    std::sort(crossings.begin(), crossings.end(),
              [](const ScanlineCrossing& a, const ScanlineCrossing& b) { return a.x < b.x; });
}

std::uint64_t ScanlineWork(const CrossingTally& tally)
{
    const std::uint64_t total = tally.Total();
    return kLineWork + tally.straight * kStraightCrossingWork + tally.quadratic * kQuadraticCrossingWork +
           tally.cubic * kCubicCrossingWork +
           ((total * static_cast<std::uint64_t>(std::bit_width(total))) >> kSortShift);
}

CrossingCounter::CrossingCounter(const Shape& shape, const std::vector<MonotonePiece>& pieces)
{
    for (const MonotonePiece& piece : pieces) {
        const std::size_t slot = s_KindSlot(shape.contours[piece.contour].edges[piece.edge].kind);
        m_Lows[slot].push_back(piece.low);
        m_Highs[slot].push_back(piece.high);
    }
    for (std::size_t slot = 0; slot < 3; ++slot) {
        std::sort(m_Lows[slot].begin(), m_Lows[slot].end());
        std::sort(m_Highs[slot].begin(), m_Highs[slot].end());
    }
}

CrossingTally CrossingCounter::At(double y) const
{
    std::array<std::uint64_t, 3> counts{};
    for (std::size_t slot = 0; slot < 3; ++slot) {
        // The pieces that start at or below y, less those that also end there.
        const auto started = std::upper_bound(m_Lows[slot].begin(), m_Lows[slot].end(), y) - m_Lows[slot].begin();
        const auto ended = std::upper_bound(m_Highs[slot].begin(), m_Highs[slot].end(), y) - m_Highs[slot].begin();
        counts[slot] = static_cast<std::uint64_t>(started - ended);
    }
    return {.straight = counts[0], .quadratic = counts[1], .cubic = counts[2]};
}

} // namespace orv::assets::msdf

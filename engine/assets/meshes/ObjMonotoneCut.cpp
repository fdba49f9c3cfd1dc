#include "engine/assets/meshes/ObjMonotoneCut.h"

#include "engine/assets/meshes/ObjFacePlane.h"

#include <algorithm>

namespace orv::assets::loaders {

namespace {

class MonotonePieces {
public:
    MonotonePieces(std::span<const glm::dvec2> points, std::span<const std::uint32_t> outline,
                   std::span<const std::uint32_t> rank,
                   std::span<const std::pair<std::uint32_t, std::uint32_t>> diagonals, ObjTriangulationWork& work)
        : m_Points(points), m_Outline(outline), m_Rank(rank), m_Diagonals(diagonals), m_Work(work),
          m_Count(static_cast<std::uint32_t>(outline.size()))
    {}

    bool Cut(std::vector<std::uint32_t>& out);

private:
    std::uint32_t Next(std::uint32_t k) const { return k + 1 == m_Count ? 0 : k + 1; }
    glm::dvec2 Place(std::uint32_t k) const { return m_Points[m_Outline[k]]; }
    int Turn(std::uint32_t a, std::uint32_t b, std::uint32_t c)
    {
        const int sign = ObjTurnSign(Place(a), Place(b), Place(c));
        m_Failed = m_Failed || sign == kUnsureTurn;
        return sign == kUnsureTurn ? 0 : sign;
    }
    // The corner a half-edge leaves: half-edge k < m_Count is the outline's from corner k,
    // m_Count + 2d diagonal d from its first corner and m_Count + 2d + 1 back.
    std::uint32_t From(std::uint32_t half) const
    {
        if (half < m_Count) {
            return half;
        }
        const auto& [a, b] = m_Diagonals[(half - m_Count) / 2];
        return (half - m_Count) % 2 == 0 ? a : b;
    }
    bool SortDiagonals();
    bool CutPiece(std::span<const std::uint32_t> piece, std::vector<std::uint32_t>& out);
    bool AddTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::vector<std::uint32_t>& out);

    std::span<const glm::dvec2> m_Points;
    std::span<const std::uint32_t> m_Outline;
    std::span<const std::uint32_t> m_Rank;
    std::span<const std::pair<std::uint32_t, std::uint32_t>> m_Diagonals;
    ObjTriangulationWork& m_Work;
    std::uint32_t m_Count;
    // The diagonal half-edges leaving each corner (from m_First[corner] on), counter-clockwise
    // from its outline edge on, and each one's place among them.
    std::vector<std::uint32_t> m_First;
    std::vector<std::uint32_t> m_Out;
    std::vector<std::uint32_t> m_Position;
    // A piece's corners in the sweep's order, each with its side (true: left), and the stack.
    std::vector<std::pair<std::uint32_t, bool>> m_Order;
    std::vector<std::pair<std::uint32_t, bool>> m_Stack;
    std::uint64_t m_Steps = 0;
    bool m_Failed = false;
};

// Orders each corner's diagonals counter-clockwise from its outline edge on (all lie before the
// outline edge coming in): by the half of the turn they lie in, then by their turn.
bool MonotonePieces::SortDiagonals()
{
    const auto diagonals = static_cast<std::uint32_t>(m_Diagonals.size());
    m_First.assign(m_Count + 1, 0);
    for (const auto& [a, b] : m_Diagonals) {
        ++m_First[a + 1];
        ++m_First[b + 1];
    }
    for (std::uint32_t k = 0; k < m_Count; ++k) {
        m_First[k + 1] += m_First[k];
    }
    m_Out.resize(2 * diagonals);
    std::vector<std::uint32_t> filled(m_First.begin(), m_First.end() - 1);
    for (std::uint32_t d = 0; d < diagonals; ++d) {
        m_Out[filled[m_Diagonals[d].first]++] = m_Count + 2 * d;
        m_Out[filled[m_Diagonals[d].second]++] = m_Count + 2 * d + 1;
    }
    m_Position.resize(2 * diagonals);
    for (std::uint32_t v = 0; v < m_Count; ++v) {
        const auto begin = m_Out.begin() + m_First[v];
        const auto end = m_Out.begin() + m_First[v + 1];
        const auto to = [&](std::uint32_t half) { return From(m_Count + ((half - m_Count) ^ 1u)); };
        std::sort(begin, end, [&](std::uint32_t p, std::uint32_t q) {
            ++m_Steps;
            const bool pLow = Turn(v, Next(v), to(p)) > 0;
            const bool qLow = Turn(v, Next(v), to(q)) > 0;
            return pLow != qLow ? pLow : Turn(v, to(p), to(q)) > 0;
        });
        for (std::uint32_t k = m_First[v]; k < m_First[v + 1]; ++k) {
            m_Position[m_Out[k] - m_Count] = k;
        }
    }
    m_Steps += m_Count + diagonals;
    return !m_Failed;
}

bool MonotonePieces::Cut(std::vector<std::uint32_t>& out)
{
    const std::size_t first = out.size();
    if (!SortDiagonals() || !m_Work.Spend(m_Steps)) {
        return false;
    }
    const std::uint32_t halves = m_Count + 2 * static_cast<std::uint32_t>(m_Diagonals.size());
    std::vector<std::uint8_t> walked(halves, 0);
    std::vector<std::uint32_t> piece;
    for (std::uint32_t start = 0; start < halves; ++start) {
        if (walked[start]) {
            continue;
        }
        piece.clear();
        std::uint32_t half = start;
        do {
            if (walked[half]) {
                return false; // a walk that does not close
            }
            walked[half] = 1;
            piece.push_back(From(half));
            const std::uint32_t to = half < m_Count ? Next(half) : From(m_Count + ((half - m_Count) ^ 1u));
            // On by the diagonal before the way back in `to`'s order, or by the outline's edge.
            const std::uint32_t place = half < m_Count ? m_First[to + 1] : m_Position[(half - m_Count) ^ 1u];
            half = place == m_First[to] ? to : m_Out[place - 1];
        } while (half != start);
        m_Steps = piece.size();
        if (!CutPiece(piece, out) || !m_Work.Spend(m_Steps)) {
            return false;
        }
    }
    return out.size() - first == 3 * (m_Count - 2);
}

// Appends a triangle wound counter-clockwise, or flat; false for one wound the other way.
bool MonotonePieces::AddTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::vector<std::uint32_t>& out)
{
    out.insert(out.end(), {m_Outline[a], m_Outline[b], m_Outline[c]});
    return Turn(a, b, c) >= 0 && !m_Failed;
}

// Cuts a piece monotone along the sweep, given counter-clockwise.
bool MonotonePieces::CutPiece(std::span<const std::uint32_t> piece, std::vector<std::uint32_t>& out)
{
    const std::size_t n = piece.size();
    if (n < 3) {
        return false;
    }
    const auto rank = [&](std::size_t k) { return m_Rank[piece[k % n]]; };
    std::size_t top = 0;
    std::size_t bottom = 0;
    for (std::size_t k = 1; k < n; ++k) {
        top = rank(k) < rank(top) ? k : top;
        bottom = rank(k) > rank(bottom) ? k : bottom;
    }
    // Down the left side from the top (counter-clockwise), up the right side from the bottom;
    // merged into the sweep's order, each corner with its side.
    m_Order.clear();
    std::size_t left = top;
    std::size_t right = top + n;
    while (m_Order.size() < n) {
        const bool leftDone = left % n == bottom;
        const bool rightDone = (right - 1) % n == bottom;
        if (m_Order.size() + 1 == n || rightDone || (!leftDone && rank(left) < rank(right - 1))) {
            m_Order.emplace_back(piece[left % n], true);
            ++left;
        } else {
            m_Order.emplace_back(piece[(right - 1) % n], false);
            --right;
        }
    }
    for (std::size_t k = 1; k < n; ++k) {
        if (m_Rank[m_Order[k].first] <= m_Rank[m_Order[k - 1].first]) {
            return false; // not monotone after all
        }
    }
    m_Stack.assign({m_Order[0], m_Order[1]});
    for (std::size_t j = 2; j + 1 < n; ++j) {
        const auto [corner, onLeft] = m_Order[j];
        if (onLeft != m_Stack.back().second) {
            // On the other side: it sees the whole stack.
            for (std::size_t k = 1; k < m_Stack.size(); ++k) {
                const std::uint32_t earlier = m_Stack[k - 1].first;
                const std::uint32_t later = m_Stack[k].first;
                if (!(onLeft ? AddTriangle(corner, later, earlier, out) : AddTriangle(corner, earlier, later, out))) {
                    return false;
                }
            }
            m_Stack.assign({m_Order[j - 1], m_Order[j]});
            continue;
        }
        // On the same side: it sees down the stack while the side turns towards the piece.
        std::pair<std::uint32_t, bool> last = m_Stack.back();
        m_Stack.pop_back();
        while (!m_Stack.empty()) {
            const std::uint32_t earlier = m_Stack.back().first;
            const std::uint32_t a = onLeft ? earlier : corner;
            const std::uint32_t c = onLeft ? corner : earlier;
            if (Turn(a, last.first, c) <= 0) {
                break;
            }
            out.insert(out.end(), {m_Outline[a], m_Outline[last.first], m_Outline[c]});
            last = m_Stack.back();
            m_Stack.pop_back();
        }
        m_Stack.push_back(last);
        m_Stack.emplace_back(corner, onLeft);
    }
    const std::uint32_t end = m_Order[n - 1].first;
    for (std::size_t k = 1; k < m_Stack.size(); ++k) {
        const std::uint32_t earlier = m_Stack[k - 1].first;
        const auto [later, onLeft] = m_Stack[k];
        if (!(onLeft ? AddTriangle(earlier, later, end, out) : AddTriangle(end, later, earlier, out))) {
            return false;
        }
    }
    m_Steps += n;
    return !m_Failed;
}

} // namespace

bool CutMonotonePieces(std::span<const glm::dvec2> points, std::span<const std::uint32_t> outline,
                       std::span<const std::uint32_t> rank,
                       std::span<const std::pair<std::uint32_t, std::uint32_t>> diagonals, ObjTriangulationWork& work,
                       std::vector<std::uint32_t>& triangles)
{
    MonotonePieces pieces(points, outline, rank, diagonals, work);
    return pieces.Cut(triangles);
}

} // namespace orv::assets::loaders

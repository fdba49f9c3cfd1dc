#include "engine/assets/meshes/ObjEarClipper.h"

#include "engine/assets/meshes/ObjCornerIndex.h"

#include <glm/common.hpp>
#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <utility>

namespace orv::assets::loaders {

namespace {

double s_Cross(glm::dvec2 u, glm::dvec2 v)
{
    return u.x * v.y - u.y * v.x;
}

double s_Turn(glm::dvec2 a, glm::dvec2 b, glm::dvec2 c)
{
    return s_Cross(b - a, c - a);
}

// Whether `direction` points strictly inside the corner that turns left from `from` to `to`
// (by less than half a turn).
bool s_Inside(glm::dvec2 from, glm::dvec2 to, glm::dvec2 direction)
{
    return s_Cross(from, direction) > 0.0 && s_Cross(direction, to) > 0.0;
}

// An ear a, b, c (turning left) and where a point stands against its sides: the point's turn
// from each side (a-b, b-c, c-a), positive inside.
struct Ear {
    glm::dvec2 a, b, c;
    double ab = 0.0, bc = 0.0, ca = 0.0;

    // For a point on the ear's outline: whether `direction` from it leaves into the ear.
    bool Enters(glm::dvec2 direction) const
    {
        if (ab == 0.0 && ca == 0.0) {
            return s_Inside(b - a, c - a, direction);
        }
        if (ab == 0.0 && bc == 0.0) {
            return s_Inside(c - b, a - b, direction);
        }
        if (bc == 0.0 && ca == 0.0) {
            return s_Inside(a - c, b - c, direction);
        }
        const glm::dvec2 side = ab == 0.0 ? b - a : bc == 0.0 ? c - b : a - c;
        return s_Cross(side, direction) > 0.0;
    }

    // Whether the box [low, high] may hold a point inside the ear or on its outline: no side
    // has the whole box clearly outside (by more than rounding could make it seem).
    bool Meets(glm::dvec2 low, glm::dvec2 high) const
    {
        return s_MayMeet(a, b, low, high) && s_MayMeet(b, c, low, high) && s_MayMeet(c, a, low, high);
    }

private:
    // Whether some point of the box lies left of the line from `from` to `to`, or so near it
    // that rounding may put it there: the box's corner farthest to the left decides.
    static bool s_MayMeet(glm::dvec2 from, glm::dvec2 to, glm::dvec2 low, glm::dvec2 high)
    {
        const glm::dvec2 side = to - from;
        const glm::dvec2 farthest(side.y > 0.0 ? low.x : high.x, side.x > 0.0 ? high.y : low.y);
        const glm::dvec2 offset = farthest - from;
        const double turn = side.x * offset.y - side.y * offset.x;
        const double size = std::abs(side.x * offset.y) + std::abs(side.y * offset.x);
        return turn >= -1e-9 * size;
    }
};

constexpr std::uint32_t kNone = ~0u;

class EarClipper {
public:
    EarClipper(const ObjFacePlane& plane, ObjTriangulationWork& work, std::vector<std::uint32_t>& triangles)
        : m_Plane(plane), m_Points(plane.points), m_Work(work), m_Triangles(triangles), m_Next(plane.points.size()),
          m_Previous(plane.points.size()), m_Removed(plane.points.size(), 0), m_Left(plane.points.size())
    {
        const auto n = static_cast<std::uint32_t>(m_Points.size());
        for (std::uint32_t k = 0; k < n; ++k) {
            m_Next[k] = (k + 1) % n;
            m_Previous[k] = (k + n - 1) % n;
        }
        IndexBlockers();
    }

    bool Run();

private:
    void IndexBlockers();
    bool IsEar(std::uint32_t a, std::uint32_t b, std::uint32_t c);
    bool IsFlat(std::uint32_t a, std::uint32_t b, std::uint32_t c) const;
    bool Blocks(std::uint32_t corner, glm::dvec2 place, Ear& ear) const;
    std::uint32_t SharpestLeftTurn(std::uint32_t from);
    void Cut(std::uint32_t b);
    void IndexIfBlocking(std::uint32_t corner);
    void CutWithSpikes(std::uint32_t b);

    const ObjFacePlane& m_Plane;
    std::span<const glm::dvec2> m_Points;
    ObjTriangulationWork& m_Work;
    std::vector<std::uint32_t>& m_Triangles;
    std::vector<std::uint32_t> m_Next;
    std::vector<std::uint32_t> m_Previous;
    std::vector<std::uint8_t> m_Removed;
    std::size_t m_Left;
    ObjCornerIndex m_Blockers;
    std::size_t m_RemovedBlockers = 0;
    std::vector<std::uint8_t> m_IsBlocker;
    std::uint32_t m_AfterCut = 0;  // the corner after the last one cut
    std::uint32_t m_Retry = kNone; // the corner before it, when the cut turned it left
    std::vector<std::uint32_t> m_Pending;
};

// The corners that can block an ear: those turning right or in line, and those sharing their
// place with another corner.
void EarClipper::IndexBlockers()
{
    const std::size_t n = m_Points.size();
    m_IsBlocker.assign(n, 0);
    // Sorted by place, the place beside its corner's number so that the sort reads no far memory.
    std::vector<std::pair<glm::dvec2, std::uint32_t>> order(n);
    for (std::uint32_t k = 0; k < n; ++k) {
        order[k] = {m_Points[k], k};
    }
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return a.first.x < b.first.x || (a.first.x == b.first.x && a.first.y < b.first.y);
    });
    for (std::size_t k = 1; k < n; ++k) {
        if (order[k].first == order[k - 1].first) {
            m_IsBlocker[order[k].second] = m_IsBlocker[order[k - 1].second] = 1;
        }
    }
    std::vector<std::uint32_t> members;
    for (std::uint32_t k = 0; k < n; ++k) {
        if (m_IsBlocker[k] || s_Turn(m_Points[m_Previous[k]], m_Points[k], m_Points[m_Next[k]]) <= 0.0) {
            m_IsBlocker[k] = 1;
            members.push_back(k);
        }
    }
    (void)m_Work.Spend(n + m_Blockers.Build(m_Points, members));
}

// A corner whose turn a cut has changed to the right or into line (as the corner where a
// spike's way back stops short of its base, once the tip is cut) can block ears from now on.
void EarClipper::IndexIfBlocking(std::uint32_t corner)
{
    if (!m_IsBlocker[corner] &&
        s_Turn(m_Points[m_Previous[corner]], m_Points[corner], m_Points[m_Next[corner]]) <= 0.0) {
        m_IsBlocker[corner] = 1;
        (void)m_Work.Spend(m_Blockers.Insert(corner, m_Points[corner]));
    }
}

bool EarClipper::Blocks(std::uint32_t corner, glm::dvec2 p, Ear& ear) const
{
    ear.ab = s_Turn(ear.a, ear.b, p);
    ear.bc = s_Turn(ear.b, ear.c, p);
    ear.ca = s_Turn(ear.c, ear.a, p);
    if (ear.ab < 0.0 || ear.bc < 0.0 || ear.ca < 0.0) {
        return false;
    }
    if (ear.ab > 0.0 && ear.bc > 0.0 && ear.ca > 0.0) {
        return true;
    }
    return ear.Enters(m_Points[m_Previous[corner]] - p) || ear.Enters(m_Points[m_Next[corner]] - p);
}

bool EarClipper::IsEar(std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    Ear ear{.a = m_Points[a], .b = m_Points[b], .c = m_Points[c]};
    // The outline's edges on from the ear's ends may not run into it either.
    if (s_Inside(ear.b - ear.a, ear.c - ear.a, m_Points[m_Previous[a]] - ear.a) ||
        s_Inside(ear.a - ear.c, ear.b - ear.c, m_Points[m_Next[c]] - ear.c)) {
        return false;
    }
    const glm::dvec2 low = glm::min(ear.a, glm::min(ear.b, ear.c));
    const glm::dvec2 high = glm::max(ear.a, glm::max(ear.b, ear.c));
    bool blocked = false;
    const auto meets = [&](glm::dvec2 boxLow, glm::dvec2 boxHigh) { return ear.Meets(boxLow, boxHigh); };
    const std::uint64_t steps = m_Blockers.Visit(low, high, meets, [&](std::uint32_t corner, glm::dvec2 place) {
        blocked = !m_Removed[corner] && corner != a && corner != b && corner != c && Blocks(corner, place, ear);
        return !blocked;
    });
    (void)m_Work.Spend(steps);
    return !blocked;
}

// A corner exactly in line with its neighbours (going on straight or turning back along
// itself, as at a spike's tip) or at the place of one, or one turning back along itself up to
// the rounding of its own corners (a spike whose sides rounding has parted or crossed): cutting
// it removes nothing of the face that rounding does not account for.
bool EarClipper::IsFlat(std::uint32_t a, std::uint32_t b, std::uint32_t c) const
{
    const glm::dvec2 in = m_Points[b] - m_Points[a];
    const glm::dvec2 out = m_Points[c] - m_Points[b];
    const double turn = s_Cross(in, out);
    return turn == 0.0 || (glm::dot(in, out) < 0.0 && std::abs(turn) <= m_Plane.TurnRounding(a, b, c));
}

// The corner turning most sharply left (or, on a ring turning nowhere left, least right).
std::uint32_t EarClipper::SharpestLeftTurn(std::uint32_t from)
{
    std::uint32_t best = from;
    double bestSine = -2.0;
    std::uint32_t b = from;
    for (std::size_t k = 0; k < m_Left; ++k, b = m_Next[b]) {
        const glm::dvec2 in = m_Points[b] - m_Points[m_Previous[b]];
        const glm::dvec2 out = m_Points[m_Next[b]] - m_Points[b];
        const double lengths = std::sqrt(glm::dot(in, in) * glm::dot(out, out));
        const double sine = lengths > 0.0 ? s_Cross(in, out) / lengths : 0.0;
        if (sine > bestSine) {
            best = b;
            bestSine = sine;
        }
    }
    (void)m_Work.Spend(m_Left);
    return best;
}

void EarClipper::Cut(std::uint32_t b)
{
    const std::uint32_t a = m_Previous[b];
    const std::uint32_t c = m_Next[b];
    const bool aTurnedLeft = s_Turn(m_Points[m_Previous[a]], m_Points[a], m_Points[b]) <= 0.0;
    m_Triangles.insert(m_Triangles.end(), {a, b, c});
    m_Next[a] = c;
    m_Previous[c] = a;
    m_Removed[b] = 1;
    m_AfterCut = c;
    m_Retry = aTurnedLeft && s_Turn(m_Points[m_Previous[a]], m_Points[a], m_Points[c]) > 0.0 ? a : kNone;
    --m_Left;
    IndexIfBlocking(a);
    IndexIfBlocking(c);
    // Clipped blockers are skipped when met; once they are half of the index, they go.
    if (m_IsBlocker[b] && 2 * ++m_RemovedBlockers > m_Blockers.Size()) {
        (void)m_Work.Spend(m_Blockers.DropIf([&](std::uint32_t corner) { return m_Removed[corner] != 0; }));
        m_RemovedBlockers = 0;
    }
}

// Cuts `b`, then every corner that this leaves flat, and so on: an ear test must meet no
// spike, whose two sides give no sign of which side the face lies on.
void EarClipper::CutWithSpikes(std::uint32_t b)
{
    m_Pending.assign({b});
    while (!m_Pending.empty() && m_Left > 3) {
        const std::uint32_t corner = m_Pending.back();
        m_Pending.pop_back();
        const std::uint32_t a = m_Previous[corner];
        const std::uint32_t c = m_Next[corner];
        if (m_Removed[corner] || (corner != b && !IsFlat(a, corner, c))) {
            continue;
        }
        Cut(corner);
        m_Pending.insert(m_Pending.end(), {a, c});
        (void)m_Work.Spend(1);
    }
}

bool EarClipper::Run()
{
    for (std::uint32_t k = 0; k < m_Points.size() && m_Left > 3; ++k) {
        if (!m_Removed[k] && IsFlat(m_Previous[k], k, m_Next[k])) {
            CutWithSpikes(k);
        }
    }
    std::uint32_t b = m_AfterCut;
    std::size_t misses = 0;
    bool flatToo = false; // a whole round found no ear: clip a corner within rounding of flat
    while (m_Left > 3) {
        if (!m_Work.Spend(1)) {
            return false;
        }
        const std::uint32_t a = m_Previous[b];
        const std::uint32_t c = m_Next[b];
        const double turn = m_Plane.Turn(a, b, c);
        std::uint32_t cut = b;
        if ((flatToo && std::abs(turn) <= m_Plane.TurnRounding(a, b, c)) || (turn > 0.0 && IsEar(a, b, c))) {
            cut = b;
        } else if (++misses < m_Left) {
            b = c;
            continue;
        } else if (!flatToo) {
            flatToo = true;
            misses = 0;
            b = c;
            continue;
        } else {
            cut = SharpestLeftTurn(b);
        }
        CutWithSpikes(cut);
        // Go on past the next corner, so that a convex run is cut into a strip, not a fan; but
        // first try the corner before the cut where the cut turned it left: it may be an ear
        // now, and a chain of corners turning right that a cut after cut turns left (a detailed
        // hole, a long concave bay) is then cut as a fan from its end, not one corner a round.
        b = m_Retry != kNone && !m_Removed[m_Retry] ? m_Retry : m_Next[m_AfterCut];
        misses = 0;
        flatToo = false;
    }
    m_Triangles.insert(m_Triangles.end(), {m_Previous[b], b, m_Next[b]});
    return m_Work.Spend(0);
}

} // namespace

bool ClipEars(const ObjFacePlane& plane, ObjTriangulationWork& work, std::vector<std::uint32_t>& triangles)
{
    EarClipper clipper(plane, work, triangles);
    return clipper.Run();
}

} // namespace orv::assets::loaders

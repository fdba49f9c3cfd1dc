#include "engine/assets/meshes/ObjEarClipper.h"

#include "engine/assets/meshes/ObjCornerIndex.h"
#include "engine/assets/meshes/ObjEar.h"
#include "engine/assets/meshes/ObjSharedPlaces.h"
#include "engine/assets/meshes/ObjSweepSplit.h"

#include <glm/common.hpp>
#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace orv::assets::loaders {

namespace {

constexpr std::uint32_t kNone = ~0u;
constexpr std::uint64_t kNever = ~std::uint64_t(0);

class EarClipper {
public:
    EarClipper(const ObjFacePlane& plane, ObjTriangulationWork& work, std::uint64_t sweepAfter,
               std::vector<std::uint32_t>& triangles)
        : m_Plane(plane), m_Points(plane.points), m_Work(work), m_Start(work.Spent()),
          m_SweepAt(m_Start + std::min(sweepAfter, kNever - m_Start)), m_Triangles(triangles),
          m_FirstTriangle(triangles.size()), m_Next(plane.points.size()), m_Previous(plane.points.size()),
          m_Removed(plane.points.size(), 0), m_Left(plane.points.size())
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
    bool IsCrossedSpike(std::uint32_t a, std::uint32_t tip, std::uint32_t c) const;
    bool Blocks(std::uint32_t corner, glm::dvec2 place, ObjEar& ear) const;
    bool GroupBlocks(std::uint32_t group, glm::dvec2 place, ObjEar& ear);
    bool IsDead(std::uint32_t entry) const;
    ObjSweepVerdict SplitRestBySweep(std::uint32_t from);
    std::uint32_t SharpestLeftTurn(std::uint32_t from);
    void Cut(std::uint32_t b);
    void Unlink(std::uint32_t b);
    void IndexIfBlocking(std::uint32_t corner);
    void CutWithSpikes(std::uint32_t b);

    const ObjFacePlane& m_Plane;
    std::span<const glm::dvec2> m_Points;
    ObjTriangulationWork& m_Work;
    std::uint64_t m_Start;   // the work spent before this face
    std::uint64_t m_SweepAt; // the work spent when the rest of a simple face is swept
    std::vector<std::uint32_t>& m_Triangles;
    std::size_t m_FirstTriangle; // the face's first, three corner numbers each
    std::vector<std::uint32_t> m_Next;
    std::vector<std::uint32_t> m_Previous;
    std::vector<std::uint8_t> m_Removed;
    std::size_t m_Left;
    // Blockers one by one, and each place shared by corners as one entry (its first corner).
    ObjCornerIndex m_Blockers;
    ObjSharedPlaces m_Places;
    std::size_t m_DeadEntries = 0;
    std::vector<std::uint8_t> m_IsBlocker;
    std::uint32_t m_AfterCut = 0;  // the corner after the last one cut
    std::uint32_t m_Retry = kNone; // the corner before it, when the cut turned it left
    std::vector<std::uint32_t> m_Pending;
    // A shared place on the outline of the ear being tested, and the directions into the ear.
    struct SharedOnOutline {
        std::uint32_t group;
        ObjEar::Opening opening;
    };
    std::vector<SharedOnOutline> m_OnOutline;
};

// The corners that can block an ear: those turning right or in line, and those sharing their
// place with another corner, each such place entered once.
void EarClipper::IndexBlockers()
{
    const std::size_t n = m_Points.size();
    (void)m_Work.Spend(m_Places.Build(m_Points, m_Next, m_Previous));
    m_IsBlocker.assign(n, 0);
    std::vector<std::uint32_t> members;
    for (std::uint32_t group = 0; group < m_Places.Groups(); ++group) {
        members.push_back(m_Places.FirstCorner(group));
    }
    for (std::uint32_t k = 0; k < n; ++k) {
        if (m_Places.GroupOf(k) != ObjSharedPlaces::kNone) {
            m_IsBlocker[k] = 1;
        } else if (m_Plane.Turn(m_Previous[k], k, m_Next[k]) <= 0.0) {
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
    if (!m_IsBlocker[corner] && m_Plane.Turn(m_Previous[corner], corner, m_Next[corner]) <= 0.0) {
        m_IsBlocker[corner] = 1;
        (void)m_Work.Spend(m_Blockers.Insert(corner, m_Points[corner]));
    }
}

bool EarClipper::Blocks(std::uint32_t corner, glm::dvec2 p, ObjEar& ear) const
{
    bool onOutline = false;
    if (!ear.Holds(p, onOutline)) {
        return false;
    }
    if (!onOutline) {
        return true;
    }
    const ObjEar::Opening opening = ear.OpeningAt();
    return ObjEar::Enters(opening, m_Points[m_Previous[corner]] - p) ||
           ObjEar::Enters(opening, m_Points[m_Next[corner]] - p);
}

// As Blocks, for every corner at a shared place at once; a place on the ear's outline is kept
// in m_OnOutline, its edges to be asked once nothing inside the ear has blocked it. The ear's
// own corners may stand there: their edges along the ear's sides leave into no ear, and IsEar
// has found that their others do not either.
bool EarClipper::GroupBlocks(std::uint32_t group, glm::dvec2 p, ObjEar& ear)
{
    bool onOutline = false;
    if (!ear.Holds(p, onOutline)) {
        return false;
    }
    if (!onOutline) {
        return m_Places.Live(group) > 0;
    }
    m_OnOutline.push_back(SharedOnOutline{group, ear.OpeningAt()});
    return false;
}

bool EarClipper::IsEar(std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    ObjEar ear{.a = m_Points[a], .b = m_Points[b], .c = m_Points[c]};
    // The outline's edges on from the ear's ends may not run into it either.
    if (ObjEar::Inside(ear.b - ear.a, ear.c - ear.a, m_Points[m_Previous[a]] - ear.a) ||
        ObjEar::Inside(ear.a - ear.c, ear.b - ear.c, m_Points[m_Next[c]] - ear.c)) {
        return false;
    }
    const glm::dvec2 low = glm::min(ear.a, glm::min(ear.b, ear.c));
    const glm::dvec2 high = glm::max(ear.a, glm::max(ear.b, ear.c));
    bool blocked = false;
    m_OnOutline.clear();
    const auto meets = [&](glm::dvec2 boxLow, glm::dvec2 boxHigh) { return ear.Meets(boxLow, boxHigh); };
    std::uint64_t steps = m_Blockers.Visit(low, high, meets, [&](std::uint32_t corner, glm::dvec2 place) {
        if (const std::uint32_t group = m_Places.GroupOf(corner); group != ObjSharedPlaces::kNone) {
            blocked = GroupBlocks(group, place, ear);
        } else {
            blocked = !m_Removed[corner] && corner != a && corner != b && corner != c && Blocks(corner, place, ear);
        }
        return !blocked;
    });
    // The shared places on the ear's outline, asked last: an ear is most often blocked by a
    // corner inside it, and their edges may lie in far memory.
    for (std::size_t k = 0; k < m_OnOutline.size() && !blocked; ++k) {
        const SharedOnOutline& shared = m_OnOutline[k];
        const ObjEar::Opening& opening = shared.opening;
        steps += m_Places.Steps(shared.group);
        blocked = opening.side ? m_Places.AnyLeftOf(shared.group, opening.from)
                               : m_Places.AnyBetween(shared.group, opening.from, opening.to);
    }
    (void)m_Work.Spend(steps);
    return !blocked;
}

// A corner exactly in line with its neighbours (going on straight or turning back along
// itself, as at a spike's tip) or at the place of one, or the tip of a spike whose sides
// rounding has crossed (IsCrossedSpike): cutting it removes nothing of the face that rounding
// does not account for.
bool EarClipper::IsFlat(std::uint32_t a, std::uint32_t b, std::uint32_t c) const
{
    const glm::dvec2 in = m_Points[b] - m_Points[a];
    const glm::dvec2 out = m_Points[c] - m_Points[b];
    return ObjEar::Cross(in, out) == 0.0 || IsCrossedSpike(a, b, c);
}

// Whether `tip` turns back along itself within the rounding of its own corners, on the side
// that makes its spike's sides cross. Such a spike's sides lie along one line, as written, out
// from its base: the corner where the shorter side ends, the way back stopping short of the
// way out's start or going on past it (the tip stands beyond the line from a to c, not across
// it as in a thin wedge). Out of a corner of the rest that turns left, the spike stands outside
// and its tip must turn left; into one that turns right, it is a slit and its tip must turn
// right. A tip turning the other way has its sides crossed, and a corner that turns left may
// then stand in an ear that no corner turning right does: the sliver is cut first. Where the
// base is straight, the tip's turn may be either.
bool EarClipper::IsCrossedSpike(std::uint32_t a, std::uint32_t tip, std::uint32_t c) const
{
    const double turn = m_Plane.Turn(a, tip, c);
    const glm::dvec2 mouth = m_Points[c] - m_Points[a];
    const double along = glm::dot(m_Points[tip] - m_Points[a], mouth);
    if ((along >= 0.0 && along <= glm::dot(mouth, mouth)) || std::abs(turn) > m_Plane.TurnRounding(a, tip, c)) {
        return false;
    }
    const double base = along > 0.0 ? m_Plane.Turn(a, c, m_Next[c]) : m_Plane.Turn(m_Previous[a], a, c);
    return base != 0.0 && (base > 0.0) != (turn > 0.0);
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
        const double sine = lengths > 0.0 ? ObjEar::Cross(in, out) / lengths : 0.0;
        if (sine > bestSine) {
            best = b;
            bestSine = sine;
        }
    }
    (void)m_Work.Spend(m_Left);
    return best;
}

// Takes `b` off the outline, its neighbours' edges at shared places following.
void EarClipper::Unlink(std::uint32_t b)
{
    const std::uint32_t a = m_Previous[b];
    const std::uint32_t c = m_Next[b];
    m_Places.DropEdge(a, b, true);
    m_Places.DropEdge(c, b, false);
    m_Places.DropEdge(b, a, false);
    m_Places.DropEdge(b, c, true);
    m_Places.DropCorner(b);
    m_Next[a] = c;
    m_Previous[c] = a;
    m_Places.AddEdge(a, c, true);
    m_Places.AddEdge(c, a, false);
    m_Removed[b] = 1;
    for (const std::uint32_t corner : {a, b, c}) {
        if (const std::uint32_t group = m_Places.GroupOf(corner); group != ObjSharedPlaces::kNone) {
            (void)m_Work.Spend(2 * m_Places.Steps(group));
        }
    }
}

// Whether an entry of the index stands for nothing on the outline any more.
bool EarClipper::IsDead(std::uint32_t entry) const
{
    const std::uint32_t group = m_Places.GroupOf(entry);
    return group == ObjSharedPlaces::kNone ? m_Removed[entry] != 0 : m_Places.Live(group) == 0;
}

void EarClipper::Cut(std::uint32_t b)
{
    const std::uint32_t a = m_Previous[b];
    const std::uint32_t c = m_Next[b];
    const bool aTurnedLeft = m_Plane.Turn(m_Previous[a], a, b) <= 0.0;
    m_Triangles.insert(m_Triangles.end(), {a, b, c});
    Unlink(b);
    m_AfterCut = c;
    m_Retry = aTurnedLeft && m_Plane.Turn(m_Previous[a], a, c) > 0.0 ? a : kNone;
    --m_Left;
    IndexIfBlocking(a);
    IndexIfBlocking(c);
    // Entries of the index that stand for nothing any more are skipped when met; once they are
    // half of it, they go.
    const std::uint32_t group = m_Places.GroupOf(b);
    const bool died = group == ObjSharedPlaces::kNone ? m_IsBlocker[b] != 0 : m_Places.Live(group) == 0;
    if (died && 2 * ++m_DeadEntries > m_Blockers.Size()) {
        (void)m_Work.Spend(m_Blockers.DropIf([&](std::uint32_t entry) { return IsDead(entry); }));
        m_DeadEntries = 0;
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

// Splits the outline left, from `from` on, by a sweep when it is strictly simple: none of its
// places is shared (a seam, a hub: they may be cut by then) and the sweep finds it touching or
// crossing itself nowhere. Cuts may also leave a corner on a cut's diagonal (in line with its
// ends): then the whole face, when strictly simple, is swept in place of the triangles cut.
ObjSweepVerdict EarClipper::SplitRestBySweep(std::uint32_t from)
{
    (void)m_Work.Spend(m_Places.Groups());
    for (std::uint32_t group = 0; group < m_Places.Groups(); ++group) {
        if (m_Places.Live(group) > 1) {
            return ObjSweepVerdict::kTouches;
        }
    }
    std::vector<std::uint32_t> outline;
    outline.reserve(m_Left);
    std::uint32_t corner = from;
    for (std::size_t k = 0; k < m_Left; ++k, corner = m_Next[corner]) {
        outline.push_back(corner);
    }
    (void)m_Work.Spend(m_Left);
    const ObjSweepVerdict rest = SplitBySweep(m_Points, outline, m_Work, m_Triangles);
    if (rest != ObjSweepVerdict::kTouches || m_Places.Groups() > 0 || m_Left == m_Points.size()) {
        return rest;
    }
    outline.resize(m_Points.size());
    std::iota(outline.begin(), outline.end(), 0u);
    (void)m_Work.Spend(outline.size());
    std::vector<std::uint32_t> whole;
    const ObjSweepVerdict verdict = SplitBySweep(m_Points, outline, m_Work, whole);
    if (verdict == ObjSweepVerdict::kSplit) {
        m_Triangles.resize(m_FirstTriangle);
        if (m_Triangles.empty()) {
            m_Triangles.swap(whole);
        } else {
            m_Triangles.insert(m_Triangles.end(), whole.begin(), whole.end());
        }
    }
    return verdict == ObjSweepVerdict::kTouches ? ObjSweepVerdict::kNotSimple : verdict;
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
        if (misses == 0 && m_Work.Spent() > m_SweepAt) {
            // Clipping has taken long for the face's size (a long thin band, whose ears lie at
            // its ends and outward bends, gives an ear or two a round): the rest, if strictly
            // simple, is split by a sweep, in time that does not hang on its shape. Where it
            // touches itself, the sweep is tried again once clipping has taken twice as long.
            // Asked after a cut or a round without an ear, not at each corner the walk tries.
            const ObjSweepVerdict verdict = SplitRestBySweep(b);
            if (verdict == ObjSweepVerdict::kSplit || verdict == ObjSweepVerdict::kOutOfWork) {
                return verdict == ObjSweepVerdict::kSplit;
            }
            const std::uint64_t taken = std::max<std::uint64_t>(m_SweepAt - m_Start, m_Points.size());
            m_SweepAt = verdict == ObjSweepVerdict::kTouches ? m_SweepAt + std::min(taken, ~m_SweepAt) : kNever;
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

bool ClipEars(const ObjFacePlane& plane, ObjTriangulationWork& work, std::uint64_t sweepAfter,
              std::vector<std::uint32_t>& triangles)
{
    EarClipper clipper(plane, work, sweepAfter, triangles);
    return clipper.Run();
}

} // namespace orv::assets::loaders

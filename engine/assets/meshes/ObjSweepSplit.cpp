#include "engine/assets/meshes/ObjSweepSplit.h"

#include "engine/assets/meshes/ObjFacePlane.h"
#include "engine/assets/meshes/ObjMonotoneCut.h"

#include <glm/common.hpp>

#include <algorithm>
#include <bit>
#include <memory_resource>
#include <set>
#include <utility>

namespace orv::assets::loaders {

namespace {

constexpr std::uint32_t kNone = ~0u;
// Steps (ObjTriangulationWork's) of the sweep's work, set from its time beside the ear
// clipper's: a question down the tree (a node far in memory) and a corner met (its edges taken
// out of the tree and entered, their far ends read) each take about as long as four ear tests
// (so a step of the sweep takes 15 to 43 ns on a million corners, as the clipper's 18 to 39).
constexpr std::uint64_t kQuestionSteps = 4;
constexpr std::uint64_t kMeetSteps = 4;

// What a corner is to the sweep, which meets corners from the top down (by y, then by x from
// the left: `s_Earlier`). Its neighbours both later or both earlier, turning left: a piece
// starts or ends there; turning right: the piece above is split or two above are merged.
// Otherwise the outline passes down it on the left of the face or up it on the right.
enum class Kind : std::uint8_t { kStart, kEnd, kSplit, kMerge, kLeft, kRight };

bool s_Earlier(glm::dvec2 p, glm::dvec2 q)
{
    return p.y > q.y || (p.y == q.y && p.x < q.x);
}

// An edge the sweep crosses, the outline's from corner `from` to corner `to` (corners are
// numbered in the order the sweep meets them): from its earlier end to its later one.
struct Edge {
    glm::dvec2 upper;
    glm::dvec2 lower;
    std::uint32_t from;
    std::uint32_t to;

    std::uint32_t Upper() const { return std::min(from, to); }
    bool GoesDown() const { return from < to; }
};

class SweepSplit;

// Edges in order from left to right where the sweep stands, and a place before those it lies
// left of (for upper_bound).
struct EdgeOrder {
    using is_transparent = void;
    SweepSplit* sweep;
    bool operator()(const Edge& e, const Edge& f) const;
    bool operator()(glm::dvec2 p, const Edge& e) const;
};

class SweepSplit {
public:
    SweepSplit(std::span<const glm::dvec2> points, std::span<const std::uint32_t> outline, ObjTriangulationWork& work)
        : m_Points(points), m_Outline(outline), m_Work(work), m_Count(static_cast<std::uint32_t>(outline.size())),
          m_Edges(EdgeOrder{this}, &m_Pool)
    {}

    ObjSweepVerdict Run(std::vector<std::uint32_t>& triangles);

    // Whether `e` lies left of `f`: the later of their earlier ends against the other edge
    // (their later ends where the earlier ones are one corner). In line, they touch.
    bool EdgeLess(const Edge& e, const Edge& f)
    {
        if (e.from == f.from) {
            return false;
        }
        m_Steps += kQuestionSteps;
        const bool fLater = f.Upper() >= e.Upper();
        const Edge& first = fLater ? e : f;
        const Edge& second = fLater ? f : e;
        const glm::dvec2 p = second.Upper() == first.Upper() ? second.lower : second.upper;
        const int side = Turn(first.upper, first.lower, p);
        m_Failed = m_Failed || side == 0;
        return fLater ? side > 0 : side < 0;
    }
    // Which side of `e` a place is: positive right of it. On its line (within its reach, as
    // the edges met are), the outline touches itself there.
    int Side(const Edge& e, glm::dvec2 p)
    {
        m_Steps += kQuestionSteps;
        const int side = Turn(e.upper, e.lower, p);
        m_Failed = m_Failed || side == 0;
        return side;
    }

private:
    using EdgeSet = std::pmr::set<Edge, EdgeOrder>;

    // A corner as the sweep meets it, numbered in that order: its place, its number in the
    // outline's order and its neighbours there, and for the outline's edge from it, the lowest
    // corner met so far right of it (going down, with the face on its right) and where the
    // sweep holds it.
    struct Event {
        glm::dvec2 place;
        std::uint32_t corner = kNone;
        std::uint32_t previous = kNone;
        std::uint32_t next = kNone;
        std::uint32_t helper = kNone;
        bool helperMerges = false;
        Kind kind = Kind::kStart;
        EdgeSet::iterator at;
    };

    // The sign of the turn a, b, c; an unsure one fails the sweep.
    int Turn(glm::dvec2 a, glm::dvec2 b, glm::dvec2 c)
    {
        const int sign = ObjTurnSign(a, b, c);
        m_Crossed = m_Crossed || sign == kUnsureTurn;
        m_Failed = m_Failed || sign == kUnsureTurn;
        return sign == kUnsureTurn ? 0 : sign;
    }
    bool Order();
    bool Classify();
    bool Sweep();
    bool Meet(std::uint32_t v);
    EdgeSet::iterator Insert(std::uint32_t from, std::uint32_t helper, EdgeSet::iterator hint);
    EdgeSet::iterator Erase(std::uint32_t from);
    bool Cross(const Edge& e, const Edge& f);
    bool Pay();

    std::span<const glm::dvec2> m_Points;
    std::span<const std::uint32_t> m_Outline;
    ObjTriangulationWork& m_Work;
    std::uint32_t m_Count;
    std::vector<std::uint32_t> m_Rank; // by the outline's order, each corner's number in the sweep's
    std::vector<Event> m_Events;       // by the sweep's order
    std::pmr::unsynchronized_pool_resource m_Pool;
    EdgeSet m_Edges;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_Diagonals;
    std::uint64_t m_Steps = 0;
    bool m_Failed = false;
    bool m_Crossed = false; // two edges cross, the outline is not wound as given, or a turn was unsure
};

bool EdgeOrder::operator()(const Edge& e, const Edge& f) const
{
    return sweep->EdgeLess(e, f);
}
bool EdgeOrder::operator()(glm::dvec2 p, const Edge& e) const
{
    return sweep->Side(e, p) < 0;
}

// Spends the steps counted since the last time.
bool SweepSplit::Pay()
{
    const bool paid = m_Work.Spend(m_Steps);
    m_Steps = 0;
    return paid;
}

// Numbers the corners in the order the sweep meets them; false when two share a place.
bool SweepSplit::Order()
{
    m_Events.resize(m_Count);
    for (std::uint32_t k = 0; k < m_Count; ++k) {
        m_Events[k].place = m_Points[m_Outline[k]];
        m_Events[k].corner = k;
    }
    std::sort(m_Events.begin(), m_Events.end(),
              [](const Event& a, const Event& b) { return s_Earlier(a.place, b.place); });
    // The sort compares places next to each other in memory: a quarter step a comparison.
    m_Steps += m_Count * static_cast<std::uint64_t>(std::bit_width(m_Count)) / 4;
    m_Rank.resize(m_Count);
    for (std::uint32_t k = 0; k < m_Count; ++k) {
        if (k > 0 && m_Events[k].place == m_Events[k - 1].place) {
            return false;
        }
        m_Rank[m_Events[k].corner] = k;
    }
    return true;
}

// Each corner's neighbours and kind, along the outline; false where two edges in a row lie
// along one line, the second going back along the first.
bool SweepSplit::Classify()
{
    for (std::uint32_t k = 0; k < m_Count; ++k) {
        const std::uint32_t before = k == 0 ? m_Count - 1 : k - 1;
        const std::uint32_t after = k + 1 == m_Count ? 0 : k + 1;
        Event& event = m_Events[m_Rank[k]];
        event.previous = m_Rank[before];
        event.next = m_Rank[after];
        const bool previousLater = event.previous > m_Rank[k];
        const bool nextLater = event.next > m_Rank[k];
        const int turn = Turn(m_Points[m_Outline[before]], m_Points[m_Outline[k]], m_Points[m_Outline[after]]);
        if (previousLater != nextLater) {
            event.kind = nextLater ? Kind::kLeft : Kind::kRight;
        } else if (turn == 0) {
            return false;
        } else if (nextLater) {
            event.kind = turn > 0 ? Kind::kStart : Kind::kSplit;
        } else {
            event.kind = turn > 0 ? Kind::kEnd : Kind::kMerge;
        }
    }
    m_Steps += 2 * static_cast<std::uint64_t>(m_Count);
    return !m_Failed;
}

bool SweepSplit::Cross(const Edge& e, const Edge& f)
{
    ++m_Steps;
    if (e.to == f.from || f.to == e.from) {
        return false; // only along one line, which Classify has ruled out
    }
    const glm::dvec2 eLow = glm::min(e.upper, e.lower);
    const glm::dvec2 eHigh = glm::max(e.upper, e.lower);
    const glm::dvec2 fLow = glm::min(f.upper, f.lower);
    const glm::dvec2 fHigh = glm::max(f.upper, f.lower);
    if (eHigh.x < fLow.x || fHigh.x < eLow.x || eHigh.y < fLow.y || fHigh.y < eLow.y) {
        return false;
    }
    // Where a turn is 0 the corner lies on the other edge's line, within both boxes: on it.
    const int e0 = Turn(e.upper, e.lower, f.upper);
    const int e1 = Turn(e.upper, e.lower, f.lower);
    const int f0 = Turn(f.upper, f.lower, e.upper);
    const int f1 = Turn(f.upper, f.lower, e.lower);
    const auto inside = [](glm::dvec2 low, glm::dvec2 high, glm::dvec2 p) {
        return p.x >= low.x && p.x <= high.x && p.y >= low.y && p.y <= high.y;
    };
    m_Crossed = m_Crossed || (e0 * e1 < 0 && f0 * f1 < 0);
    return m_Crossed || (e0 == 0 && inside(eLow, eHigh, f.upper)) || (e1 == 0 && inside(eLow, eHigh, f.lower)) ||
           (f0 == 0 && inside(fLow, fHigh, e.upper)) || (f1 == 0 && inside(fLow, fHigh, e.lower));
}

// Enters the outline's edge from corner `from` at `hint` (where it goes when the outline is
// simple: found in a few questions) and holds it against its neighbours.
SweepSplit::EdgeSet::iterator SweepSplit::Insert(std::uint32_t from, std::uint32_t helper, EdgeSet::iterator hint)
{
    Event& event = m_Events[from];
    const std::uint32_t to = event.next;
    const Edge edge{m_Events[std::min(from, to)].place, m_Events[std::max(from, to)].place, from, to};
    const EdgeSet::iterator at = m_Edges.insert(hint, edge);
    event.at = at;
    event.helper = helper;
    event.helperMerges = false;
    m_Failed = m_Failed || at->from != from || (at != m_Edges.begin() && Cross(*std::prev(at), *at)) ||
               (std::next(at) != m_Edges.end() && Cross(*at, *std::next(at)));
    return at;
}

// Takes the outline's edge from corner `from` out, holding the edges it leaves side by side
// against each other; returns the edge after it.
SweepSplit::EdgeSet::iterator SweepSplit::Erase(std::uint32_t from)
{
    const EdgeSet::iterator after = m_Edges.erase(m_Events[from].at);
    m_Failed = m_Failed || (after != m_Edges.begin() && after != m_Edges.end() && Cross(*std::prev(after), *after));
    return after;
}

// Meets corner v: the edges ending there leave the sweep, those starting there join it, and a
// diagonal goes up from it where a piece would not be monotone without one (de Berg et al.'s
// monotone partition; the sweep also holds the edges on the right of the face, not asked for
// helpers, so that every edge is held against its neighbours). Where an edge ends at v, the
// edges starting there take its place and the edge on v's left is the one before it; else both
// are found by one question down the tree.
bool SweepSplit::Meet(std::uint32_t v)
{
    m_Steps += kMeetSteps;
    const Event& event = m_Events[v];
    const Kind kind = event.kind;
    const std::uint32_t previous = event.previous; // the edge from it comes in
    const bool previousLater = previous > v;
    const bool nextLater = event.next > v;
    EdgeSet::iterator right = m_Edges.end(); // the first edge right of v
    if (!previousLater) {
        const Event& in = m_Events[previous];
        if (in.helperMerges) {
            m_Diagonals.emplace_back(v, in.helper);
        }
        right = Erase(previous);
    }
    if (!nextLater) {
        right = Erase(v);
    }
    if (previousLater && nextLater) {
        right = m_Edges.upper_bound(event.place);
    }
    if (kind == Kind::kSplit || kind == Kind::kMerge || kind == Kind::kRight) {
        if (right == m_Edges.begin() || m_Failed || !std::prev(right)->GoesDown()) {
            m_Crossed = m_Crossed || !m_Failed; // no edge left of it with the face on its right: wound wrong
            return false;
        }
        Event& left = m_Events[std::prev(right)->from];
        if (kind == Kind::kSplit || left.helperMerges) {
            m_Diagonals.emplace_back(v, left.helper);
        }
        left.helper = v;
        left.helperMerges = kind == Kind::kMerge;
    }
    // Going down the face's left side, the edge to the next corner lies left of the one from
    // the corner before, except where the face splits.
    if (kind == Kind::kSplit) {
        right = Insert(v, v, right);
        (void)Insert(previous, v, right);
    } else {
        if (previousLater) {
            right = Insert(previous, v, right);
        }
        if (nextLater) {
            (void)Insert(v, v, right);
        }
    }
    return !m_Failed;
}

bool SweepSplit::Sweep()
{
    for (std::uint32_t v = 0; v < m_Count; ++v) {
        if (!Meet(v) || (v % 1024 == 0 && !Pay())) {
            return false;
        }
    }
    return m_Edges.empty() && !m_Failed;
}

ObjSweepVerdict SweepSplit::Run(std::vector<std::uint32_t>& triangles)
{
    const std::size_t first = triangles.size();
    bool split = m_Count >= 3 && Order() && Classify() && Sweep();
    if (split) {
        for (auto& [a, b] : m_Diagonals) {
            a = m_Events[a].corner;
            b = m_Events[b].corner;
        }
        std::vector<Event>().swap(m_Events);
        triangles.reserve(first + 3 * (m_Count - 2));
        split = Pay() && CutMonotonePieces(m_Points, m_Outline, m_Rank, m_Diagonals, m_Work, triangles);
        m_Crossed = m_Crossed || !split; // pieces not as a sweep of a simple outline leaves them
    }
    if (!Pay()) {
        triangles.resize(first);
        return ObjSweepVerdict::kOutOfWork;
    }
    if (!split) {
        triangles.resize(first);
        return m_Crossed ? ObjSweepVerdict::kNotSimple : ObjSweepVerdict::kTouches;
    }
    return ObjSweepVerdict::kSplit;
}

} // namespace

ObjSweepVerdict SplitBySweep(std::span<const glm::dvec2> points, std::span<const std::uint32_t> outline,
                             ObjTriangulationWork& work, std::vector<std::uint32_t>& triangles)
{
    SweepSplit sweep(points, outline, work);
    return sweep.Run(triangles);
}

} // namespace orv::assets::loaders

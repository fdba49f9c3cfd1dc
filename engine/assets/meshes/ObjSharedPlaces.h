#pragma once

#include <glm/vec2.hpp>

#include <cstdint>
#include <set>
#include <span>
#include <vector>

namespace orv::assets::loaders {

// The corners of a face (in its plane) that share their place with another corner, one group a
// place, and the directions in which their edges leave the place, kept sorted by angle as the
// outline changes. So whether any edge at a place leaves into a wedge or a half-plane is asked
// in the logarithm of the edges there, however many corners stand at it: a hub that the
// outline passes through again and again costs no more a question than a corner passed once.
// Directions are compared exactly (their cross product's sign, with an exact fallback where
// double arithmetic cannot tell), so that their order is one order whatever they are.
class ObjSharedPlaces {
public:
    static constexpr std::uint32_t kNone = ~0u;

    // Groups the corners sharing places and enters their edges, `next` and `previous` giving the
    // outline. Returns the steps taken.
    std::uint64_t Build(std::span<const glm::dvec2> points, std::span<const std::uint32_t> next,
                        std::span<const std::uint32_t> previous);

    // The group of a corner, or kNone when its place is its own.
    std::uint32_t GroupOf(std::uint32_t corner) const { return m_GroupOf[corner]; }
    std::size_t Groups() const { return m_Groups.size(); }
    std::uint32_t FirstCorner(std::uint32_t group) const { return m_Groups[group].first; }
    // How many of the group's corners are still on the outline.
    std::uint32_t Live(std::uint32_t group) const { return m_Groups[group].live; }

    // The outline's edge from `corner` towards its neighbour `to` (`toNext`: its next one) is
    // added or gone. Corners of no group are passed over; so are edges of no length.
    void AddEdge(std::uint32_t corner, std::uint32_t to, bool toNext);
    void DropEdge(std::uint32_t corner, std::uint32_t to, bool toNext);
    // A corner leaves the outline (its edges are dropped first).
    void DropCorner(std::uint32_t corner);

    // Whether an edge leaves the group's place strictly between the directions `from` and `to`,
    // counter-clockwise (less than half a turn apart), or strictly left of `side`.
    bool AnyBetween(std::uint32_t group, glm::dvec2 from, glm::dvec2 to) const;
    bool AnyLeftOf(std::uint32_t group, glm::dvec2 side) const;

    // The steps a question or a change takes in a group of this many edges.
    std::uint64_t Steps(std::uint32_t group) const;

    // The sign of u.x * v.y - u.y * v.x, exactly.
    static int CrossSign(glm::dvec2 u, glm::dvec2 v);

private:
    struct Edge {
        glm::dvec2 direction;
        std::uint32_t corner;
        bool toNext;
    };
    // By angle from the x axis, counter-clockwise; edges of one direction by corner and end.
    struct ByAngle {
        bool operator()(const Edge& a, const Edge& b) const;
    };
    struct Group {
        std::uint32_t first = kNone;
        std::uint32_t live = 0;
        std::set<Edge, ByAngle> edges;
    };

    // The first edge strictly after `direction` counter-clockwise (round past the x axis), or
    // null when the group has none.
    const Edge* After(const Group& group, glm::dvec2 direction) const;

    std::span<const glm::dvec2> m_Points;
    std::vector<std::uint32_t> m_GroupOf;
    std::vector<Group> m_Groups;
};

} // namespace orv::assets::loaders

#pragma once

#include <glm/vec2.hpp>

#include <cstdint>
#include <span>
#include <vector>

namespace orv::assets::loaders {

// Some corners of a face in its plane, found by the box they lie in. They are kept in k-d
// trees: a tree halves its corners across the longer side of their box, and the halves again,
// down to a few corners a leaf, and each node keeps the box of its corners. A node is so as
// fine as its corners are crowded, wherever they are: a query reads the nodes whose boxes meet
// its box, never a crowd of corners outside it, however the corners are spread (a small detail
// far from the rest of the face, corners at one place).
//
// Corners added after the first build wait in a short list, read one by one; a full list
// becomes a tree of its own, merged with the last trees while they are no larger, so that
// the trees after the first halve in size at least from one to the next and there are few of
// them (as in a binary counter). Each method returns the steps it took: a node or a corner read, a corner moved
// in a build.
class ObjCornerIndex {
public:
    // Indexes `members` (corner numbers into `points`, whose places must be finite) alone.
    std::uint64_t Build(std::span<const glm::dvec2> points, std::span<const std::uint32_t> members);

    // Adds a corner at `place`.
    std::uint64_t Insert(std::uint32_t corner, glm::dvec2 place);

    // Drops the corners for which `drop(corner)` holds, and builds one tree of the rest.
    template <class Drop>
    std::uint64_t DropIf(Drop&& drop)
    {
        std::vector<Entry> kept;
        kept.reserve(m_Size);
        const auto keep = [&](const std::vector<Entry>& entries) {
            for (const Entry& entry : entries) {
                if (!drop(entry.corner)) {
                    kept.push_back(entry);
                }
            }
        };
        keep(m_Recent);
        for (const Tree& tree : m_Trees) {
            keep(tree.entries);
        }
        const std::uint64_t steps = m_Size;
        m_Trees.clear();
        m_Recent.clear();
        m_Size = 0;
        return steps + AddTree(std::move(kept));
    }

    // Calls `visit(corner, place)` for every corner in the box [low, high], until it returns
    // false. Nodes whose box `meets(nodeLow, nodeHigh)` denies are passed over, and so are
    // corners whose place it denies (as a box of no size): it may deny a box that meets
    // [low, high] where it holds no corner `visit` needs.
    template <class Meets, class Visitor>
    std::uint64_t Visit(glm::dvec2 low, glm::dvec2 high, Meets&& meets, Visitor&& visit) const
    {
        std::uint64_t steps = 0;
        for (const Entry& entry : m_Recent) {
            if (!s_Offer(entry, low, high, meets, visit, steps)) {
                return steps;
            }
        }
        for (const Tree& tree : m_Trees) {
            if (!VisitTree(tree, low, high, meets, visit, steps)) {
                break;
            }
        }
        return steps;
    }

    std::size_t Size() const { return m_Size; }

private:
    static constexpr std::uint32_t kLeafCorners = 8;
    static constexpr std::size_t kRecentCorners = 32;
    static constexpr int kMostLevels = 40; // 2^32 corners in leaves of 8 take 30 halvings
    // A corner visited costs its caller a few reads of memory far apart: it counts as more.
    static constexpr std::uint64_t kVisitSteps = 3;

    struct Entry {
        glm::dvec2 place;
        std::uint32_t corner;
    };
    struct Box {
        glm::dvec2 low;
        glm::dvec2 high;
    };
    // Node k's children are 2k + 1 and 2k + 2; a node of entries [begin, end) splits at
    // begin + (end - begin) / 2, and is a leaf when it holds kLeafCorners or fewer.
    struct Tree {
        std::vector<Entry> entries;
        std::vector<Box> boxes;
    };
    struct Node {
        std::uint32_t node;
        std::uint32_t begin;
        std::uint32_t end;
    };

    static bool s_Inside(glm::dvec2 place, glm::dvec2 low, glm::dvec2 high)
    {
        return place.x >= low.x && place.x <= high.x && place.y >= low.y && place.y <= high.y;
    }

    // Visits the entry when it lies in the box and `meets` allows its place; false when the
    // visitor stops.
    template <class Meets, class Visitor>
    static bool s_Offer(const Entry& entry, glm::dvec2 low, glm::dvec2 high, Meets& meets, Visitor& visit,
                        std::uint64_t& steps)
    {
        ++steps;
        if (!s_Inside(entry.place, low, high) || !meets(entry.place, entry.place)) {
            return true;
        }
        steps += kVisitSteps;
        return visit(entry.corner, entry.place);
    }

    template <class Meets, class Visitor>
    static bool VisitTree(const Tree& tree, glm::dvec2 low, glm::dvec2 high, Meets& meets, Visitor& visit,
                          std::uint64_t& steps)
    {
        Node stack[kMostLevels + 2];
        int top = 0;
        stack[top++] = Node{0, 0, static_cast<std::uint32_t>(tree.entries.size())};
        while (top > 0) {
            const Node at = stack[--top];
            ++steps;
            const Box& box = tree.boxes[at.node];
            if (box.high.x < low.x || box.low.x > high.x || box.high.y < low.y || box.low.y > high.y) {
                continue;
            }
            // A node holding the whole query box holds whatever `meets` would look for.
            const bool holds = box.low.x <= low.x && box.high.x >= high.x && box.low.y <= low.y && box.high.y >= high.y;
            if (!holds && !meets(box.low, box.high)) {
                continue;
            }
            if (at.end - at.begin <= kLeafCorners) {
                for (std::uint32_t k = at.begin; k < at.end; ++k) {
                    if (!s_Offer(tree.entries[k], low, high, meets, visit, steps)) {
                        return false;
                    }
                }
                continue;
            }
            const std::uint32_t middle = at.begin + (at.end - at.begin) / 2;
            stack[top++] = Node{2 * at.node + 2, middle, at.end};
            stack[top++] = Node{2 * at.node + 1, at.begin, middle};
        }
        return true;
    }

    std::uint64_t AddTree(std::vector<Entry> entries);
    static void s_BuildNode(Tree& tree, std::uint32_t node, std::uint32_t begin, std::uint32_t end, Box cell);

    std::vector<Tree> m_Trees; // after the first, each at most half the size of the one before
    std::vector<Entry> m_Recent;
    std::size_t m_Size = 0;
};

} // namespace orv::assets::loaders

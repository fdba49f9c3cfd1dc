/*
 * Builds and grows the k-d trees of ObjCornerIndex. Build replaces everything with one tree.
 * Insert holds corners in m_Recent until kRecentCorners of them are gathered, then makes them a
 * new tree merged with the trailing trees that are no larger. AddTree sizes a tree's box array and
 * has s_BuildNode sort its entries. m_Size counts the entries of the trees and of the list
 * together, so each path subtracts what it moves before AddTree adds it back.
 */
#include "engine/assets/meshes/ObjCornerIndex.h"

#include <glm/common.hpp>

#include <algorithm>

namespace orv::assets::loaders {

std::uint64_t ObjCornerIndex::Build(std::span<const glm::dvec2> points, std::span<const std::uint32_t> members)
{
    std::vector<Entry> entries;
    entries.reserve(members.size());
    for (const std::uint32_t corner : members) {
        // Each member must be a valid index into `points`; the place is copied into the entry, so
        // the tree does not keep the span.
        entries.push_back(Entry{points[corner], corner});
    }
    m_Trees.clear();
    m_Recent.clear();
    m_Size = 0;
    return AddTree(std::move(entries));
}

std::uint64_t ObjCornerIndex::Insert(std::uint32_t corner, glm::dvec2 place)
{
    m_Recent.push_back(Entry{place, corner});
    ++m_Size;
    if (m_Recent.size() < kRecentCorners) {
        return 1;
    }
    std::vector<Entry> entries = std::move(m_Recent);
    m_Recent.clear();
    m_Size -= entries.size();
    // Example: with trees of 100 and 32 and a full list of 32, the 32-tree merges into 64 and the
    // loop stops at 100, leaving trees of 100 and 64.
    while (!m_Trees.empty() && m_Trees.back().entries.size() <= entries.size()) {
        const std::vector<Entry>& last = m_Trees.back().entries;
        entries.insert(entries.end(), last.begin(), last.end());
        m_Size -= last.size();
        m_Trees.pop_back();
    }
    return AddTree(std::move(entries));
}

// Builds a tree of `entries`; the steps are the entries times the levels they are sorted on.
std::uint64_t ObjCornerIndex::AddTree(std::vector<Entry> entries)
{
    if (entries.empty()) {
        return 1;
    }
    std::uint64_t levels = 1;
    // Levels are counted down the larger half, size - size / 2, because s_BuildNode gives the
    // upper child the odd entry. Example: 100 → 50 → 25 → 13 → 7 gives 5 levels, 31 boxes and a
    // return of 500 steps.
    for (std::size_t size = entries.size(); size > kLeafCorners; size -= size / 2) {
        ++levels;
    }
    Tree& tree = m_Trees.emplace_back();
    tree.entries = std::move(entries);
    // A complete tree of `levels` levels has 2^levels - 1 nodes, which covers children 2k + 1 and
    // 2k + 2 at every depth the split reaches.
    tree.boxes.resize((std::size_t(1) << levels) - 1);
    Box all{tree.entries[0].place, tree.entries[0].place};
    for (const Entry& entry : tree.entries) {
        all.low = glm::min(all.low, entry.place);
        all.high = glm::max(all.high, entry.place);
    }
    s_BuildNode(tree, 0, 0, static_cast<std::uint32_t>(tree.entries.size()), all);
    m_Size += tree.entries.size();
    return tree.entries.size() * levels;
}

// Sorts the node's entries into halves across the longer side of `cell` (a box that holds
// them: the root's, cut at each split on the way down), then keeps the box of its entries,
// merged from its children's.
void ObjCornerIndex::s_BuildNode(Tree& tree, std::uint32_t node, std::uint32_t begin, std::uint32_t end, Box cell)
{
    Box& box = tree.boxes[node];
    if (end - begin <= kLeafCorners) {
        box = Box{tree.entries[begin].place, tree.entries[begin].place};
        for (std::uint32_t k = begin + 1; k < end; ++k) {
            box.low = glm::min(box.low, tree.entries[k].place);
            box.high = glm::max(box.high, tree.entries[k].place);
        }
        return;
    }
    const glm::dvec2 extent = cell.high - cell.low;
    // On equal extents, x is split.
    const int axis = extent.x >= extent.y ? 0 : 1;
    const std::uint32_t middle = begin + (end - begin) / 2;
    // nth_element only partitions: entries before `middle` are no greater on the axis than the one
    // at `middle`, and the rest are no smaller. Order within each half stays arbitrary, which
    // queries do not need.
    std::nth_element(tree.entries.begin() + begin, tree.entries.begin() + middle, tree.entries.begin() + end,
                     [axis](const Entry& a, const Entry& b) { return a.place[axis] < b.place[axis]; });
    const double split = tree.entries[middle].place[axis];
    Box lower = cell;
    Box upper = cell;
    // Both cells keep the split line, since entries equal to `split` may fall on either side. The
    // cells only choose later axes; queries test the tight box merged below.
    lower.high[axis] = split;
    upper.low[axis] = split;
    s_BuildNode(tree, 2 * node + 1, begin, middle, lower);
    s_BuildNode(tree, 2 * node + 2, middle, end, upper);
    box = Box{glm::min(tree.boxes[2 * node + 1].low, tree.boxes[2 * node + 2].low),
              glm::max(tree.boxes[2 * node + 1].high, tree.boxes[2 * node + 2].high)};
}

} // namespace orv::assets::loaders

#include "engine/assets/meshes/ObjSharedPlaces.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

namespace orv::assets::loaders {

namespace {

// 0 for directions from the x axis (included) up to its opposite (excluded), 1 for the rest.
int s_Half(glm::dvec2 d)
{
    return d.y < 0.0 || (d.y == 0.0 && d.x < 0.0) ? 1 : 0;
}

} // namespace

int ObjSharedPlaces::CrossSign(glm::dvec2 u, glm::dvec2 v)
{
    const double left = u.x * v.y;
    const double right = u.y * v.x;
    const double cross = left - right;
    // Each product and the difference are off by at most half a unit in the last place; more
    // than twice that in all and the sign is sure.
    const double bound = 4.0 * std::numeric_limits<double>::epsilon() * (std::abs(left) + std::abs(right));
    if (std::abs(cross) > bound) {
        return cross > 0.0 ? 1 : -1;
    }
    // Equal products, as of directions alike (the common case at a shared place): what each
    // lost to rounding decides, and a fused multiply-add gives that exactly (above underflow;
    // a product with a zero factor loses nothing).
    const auto exactLoss = [](double a, double b) { return a == 0.0 || b == 0.0 || std::abs(a * b) >= 0x1p-900; };
    if (left == right && exactLoss(u.x, v.y) && exactLoss(u.y, v.x)) {
        const double lost = std::fma(u.x, v.y, -left) - std::fma(u.y, v.x, -right);
        return (lost > 0.0) - (lost < 0.0);
    }
    // A product of two doubles fits a quadruple-precision number exactly, and rounding their
    // difference keeps its sign.
    __extension__ typedef __float128 Quad;
    const Quad exact = Quad(u.x) * Quad(v.y) - Quad(u.y) * Quad(v.x);
    return (exact > 0) - (exact < 0);
}

bool ObjSharedPlaces::ByAngle::operator()(const Edge& a, const Edge& b) const
{
    const int halfA = s_Half(a.direction);
    const int halfB = s_Half(b.direction);
    if (halfA != halfB) {
        return halfA < halfB;
    }
    if (const int turn = CrossSign(a.direction, b.direction); turn != 0) {
        return turn > 0;
    }
    return a.corner < b.corner || (a.corner == b.corner && a.toNext < b.toNext);
}

std::uint64_t ObjSharedPlaces::Build(std::span<const glm::dvec2> points, std::span<const std::uint32_t> next,
                                     std::span<const std::uint32_t> previous)
{
    m_Points = points;
    const std::size_t n = points.size();
    m_GroupOf.assign(n, kNone);
    m_Groups.clear();
    // Sorted by place, the place beside its corner's number so that the sort reads no far memory.
    std::vector<std::pair<glm::dvec2, std::uint32_t>> order(n);
    for (std::uint32_t k = 0; k < n; ++k) {
        order[k] = {points[k], k};
    }
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return a.first.x < b.first.x || (a.first.x == b.first.x && a.first.y < b.first.y);
    });
    // The sort compares places next to each other in memory: a quarter step a comparison.
    std::uint64_t steps = n * static_cast<std::uint64_t>(std::bit_width(n)) / 4;
    for (std::size_t k = 1; k < n; ++k) {
        if (order[k].first != order[k - 1].first) {
            continue;
        }
        if (m_GroupOf[order[k - 1].second] == kNone) {
            m_GroupOf[order[k - 1].second] = static_cast<std::uint32_t>(m_Groups.size());
            m_Groups.emplace_back().first = order[k - 1].second;
        }
        m_GroupOf[order[k].second] = m_GroupOf[order[k - 1].second];
    }
    for (std::uint32_t k = 0; k < n; ++k) {
        if (const std::uint32_t group = m_GroupOf[k]; group != kNone) {
            ++m_Groups[group].live;
            AddEdge(k, previous[k], false);
            AddEdge(k, next[k], true);
            steps += 2 * Steps(group); // its two edges entered
        }
    }
    return steps;
}

void ObjSharedPlaces::AddEdge(std::uint32_t corner, std::uint32_t to, bool toNext)
{
    const glm::dvec2 direction = m_Points[to] - m_Points[corner];
    if (m_GroupOf[corner] != kNone && direction != glm::dvec2(0.0)) {
        m_Groups[m_GroupOf[corner]].edges.insert(Edge{direction, corner, toNext});
    }
}

void ObjSharedPlaces::DropEdge(std::uint32_t corner, std::uint32_t to, bool toNext)
{
    const glm::dvec2 direction = m_Points[to] - m_Points[corner];
    if (m_GroupOf[corner] != kNone && direction != glm::dvec2(0.0)) {
        m_Groups[m_GroupOf[corner]].edges.erase(Edge{direction, corner, toNext});
    }
}

void ObjSharedPlaces::DropCorner(std::uint32_t corner)
{
    if (m_GroupOf[corner] != kNone) {
        --m_Groups[m_GroupOf[corner]].live;
    }
}

const ObjSharedPlaces::Edge* ObjSharedPlaces::After(const Group& group, glm::dvec2 direction) const
{
    if (group.edges.empty()) {
        return nullptr;
    }
    // Past every edge of the same direction: the greatest corner and end.
    auto after = group.edges.upper_bound(Edge{direction, kNone, true});
    return after == group.edges.end() ? &*group.edges.begin() : &*after;
}

bool ObjSharedPlaces::AnyBetween(std::uint32_t group, glm::dvec2 from, glm::dvec2 to) const
{
    // The first edge after `from` is between when any is.
    const Edge* first = After(m_Groups[group], from);
    return first && CrossSign(from, first->direction) > 0 && CrossSign(first->direction, to) > 0;
}

bool ObjSharedPlaces::AnyLeftOf(std::uint32_t group, glm::dvec2 side) const
{
    const Edge* first = After(m_Groups[group], side);
    return first && CrossSign(side, first->direction) > 0;
}

std::uint64_t ObjSharedPlaces::Steps(std::uint32_t group) const
{
    return 1 + static_cast<std::uint64_t>(std::bit_width(m_Groups[group].edges.size()));
}

} // namespace orv::assets::loaders

#include "engine/assets/loaders/ObjFaceTriangulation.h"

#include <glm/geometric.hpp>
#include <glm/vec2.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace orv::assets::loaders {

namespace {

// A face seen along the largest axis of its Newell normal, turned so that its winding is
// counter-clockwise: every turn and area below is multiplied by `orientation`.
struct FacePlane {
    std::span<const glm::dvec2> points;
    double orientation = 1.0;
    // Twice the area a triangle of the face may show from the rounding of its float
    // coordinates alone.
    double tolerance = 0.0;
    // Finite, and of more area than the rounding of its coordinates accounts for.
    bool judgeable = false;
};

double s_Turn(glm::dvec2 a, glm::dvec2 b, glm::dvec2 c)
{
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

FacePlane s_Project(std::span<const glm::vec3> corners, std::vector<glm::dvec2>& points)
{
    const std::size_t n = corners.size();
    glm::dvec3 newell(0.0);
    for (std::size_t k = 0; k < n; ++k) {
        const glm::dvec3 a = corners[k];
        const glm::dvec3 b = corners[(k + 1) % n];
        newell += glm::dvec3((a.y - b.y) * (a.z + b.z), (a.z - b.z) * (a.x + b.x), (a.x - b.x) * (a.y + b.y));
    }
    const glm::dvec3 size = glm::abs(newell);
    const int axis = size.x > size.y ? (size.x > size.z ? 0 : 2) : (size.y > size.z ? 1 : 2);
    FacePlane plane;
    plane.orientation = newell[axis] < 0.0 ? -1.0 : 1.0;
    points.clear();
    glm::dvec2 low(std::numeric_limits<double>::infinity());
    glm::dvec2 high(-std::numeric_limits<double>::infinity());
    for (std::size_t k = 0; k < n; ++k) {
        const glm::dvec2 point(corners[k][(axis + 1) % 3], corners[k][(axis + 2) % 3]);
        points.push_back(point);
        low = glm::min(low, point);
        high = glm::max(high, point);
    }
    double perimeter = 0.0; // measured along the axes, which is no shorter
    for (std::size_t k = 0; k < n; ++k) {
        const glm::dvec2 edge = glm::abs(points[(k + 1) % n] - points[k]);
        perimeter += edge.x + edge.y;
    }
    // A coordinate rounded to float is off by up to half a float epsilon of the largest one;
    // a few such errors over a length give twice an area.
    const double magnitude = std::max(glm::length(low), glm::length(high));
    const double rounding = 4.0 * std::numeric_limits<float>::epsilon() * magnitude;
    plane.tolerance = rounding * glm::length(high - low);
    plane.points = points;
    plane.judgeable =
        std::isfinite(newell[axis]) && std::isfinite(perimeter) && std::abs(newell[axis]) > rounding * perimeter;
    return plane;
}

// n - 2 triangles that use every corner, none of them facing against the face.
bool s_IsSound(const FacePlane& plane, std::span<const std::uint32_t> triangles, std::vector<std::uint8_t>& used)
{
    const std::size_t n = plane.points.size();
    if (triangles.size() != 3 * (n - 2)) {
        return false;
    }
    used.assign(n, 0);
    for (std::size_t t = 0; t < triangles.size(); t += 3) {
        const std::uint32_t a = triangles[t];
        const std::uint32_t b = triangles[t + 1];
        const std::uint32_t c = triangles[t + 2];
        used[a] = used[b] = used[c] = 1;
        if (plane.orientation * s_Turn(plane.points[a], plane.points[b], plane.points[c]) < -plane.tolerance) {
            return false;
        }
    }
    return std::find(used.begin(), used.end(), 0) == used.end();
}

// The corners not yet clipped, as a doubly linked ring.
struct Ring {
    explicit Ring(std::size_t n) : next(n), previous(n)
    {
        for (std::size_t k = 0; k < n; ++k) {
            next[k] = static_cast<std::uint32_t>((k + 1) % n);
            previous[k] = static_cast<std::uint32_t>((k + n - 1) % n);
        }
    }
    void Remove(std::uint32_t corner)
    {
        next[previous[corner]] = next[corner];
        previous[next[corner]] = previous[corner];
    }
    std::vector<std::uint32_t> next;
    std::vector<std::uint32_t> previous;
};

// No other corner of the ring lies in or on the triangle a, b, c, except corners at the very
// place of a, b or c: the two ends of a seam, walked twice, stand at one place.
bool s_IsEmpty(const FacePlane& plane, const Ring& ring, std::uint32_t a, std::uint32_t b, std::uint32_t c,
               ObjTriangulationWork& work)
{
    const glm::dvec2 pa = plane.points[a];
    const glm::dvec2 pb = plane.points[b];
    const glm::dvec2 pc = plane.points[c];
    const double o = plane.orientation;
    std::uint64_t tested = 0;
    bool empty = true;
    for (std::uint32_t k = ring.next[c]; k != a && empty; k = ring.next[k], ++tested) {
        const glm::dvec2 p = plane.points[k];
        empty = p == pa || p == pb || p == pc || o * s_Turn(pa, pb, p) < 0.0 || o * s_Turn(pb, pc, p) < 0.0 ||
                o * s_Turn(pc, pa, p) < 0.0;
    }
    (void)work.Spend(tested);
    return empty;
}

// Clips ears: a corner that turns the face's way and whose triangle with its neighbours holds
// no other corner. Only when a whole round finds none is a corner in line with its neighbours
// (within rounding) clipped as a flat triangle, which changes nothing of the face's outline.
FaceSplit s_ClipEars(const FacePlane& plane, ObjTriangulationWork& work, std::vector<std::uint32_t>& triangles)
{
    std::size_t left = plane.points.size();
    Ring ring(left);
    std::uint32_t b = 0;
    std::size_t misses = 0;
    bool flatToo = false;
    while (left > 3) {
        if (!work.Spend(1)) {
            return FaceSplit::OutOfWork;
        }
        const std::uint32_t a = ring.previous[b];
        const std::uint32_t c = ring.next[b];
        const double turn = plane.orientation * s_Turn(plane.points[a], plane.points[b], plane.points[c]);
        if ((turn > 0.0 && s_IsEmpty(plane, ring, a, b, c, work)) || (flatToo && std::abs(turn) <= plane.tolerance)) {
            triangles.insert(triangles.end(), {a, b, c});
            ring.Remove(b);
            --left;
            misses = 0;
            flatToo = false;
        } else if (++misses >= left) {
            if (flatToo) {
                return FaceSplit::NoSoundSplit;
            }
            flatToo = true;
            misses = 0;
        }
        b = c;
    }
    triangles.insert(triangles.end(), {ring.previous[b], b, ring.next[b]});
    return FaceSplit::Done;
}

} // namespace

FaceSplit ObjFaceTriangulator::Split(std::span<const glm::vec3> corners, std::vector<std::uint32_t>& triangles)
{
    const std::size_t first = triangles.size();
    if (!SplitFaceAsParser(corners, m_Work, triangles) || !m_Work.Spend(corners.size())) {
        return FaceSplit::OutOfWork;
    }
    const FacePlane plane = s_Project(corners, m_Points);
    if (!plane.judgeable || s_IsSound(plane, std::span(triangles).subspan(first), m_Used)) {
        return FaceSplit::Done;
    }
    triangles.resize(first);
    const FaceSplit split = s_ClipEars(plane, m_Work, triangles);
    if (split != FaceSplit::Done || !m_Work.Spend(corners.size())) {
        return split == FaceSplit::Done ? FaceSplit::OutOfWork : split;
    }
    return s_IsSound(plane, std::span(triangles).subspan(first), m_Used) ? FaceSplit::Done : FaceSplit::NoSoundSplit;
}

} // namespace orv::assets::loaders

#include "engine/assets/meshes/ObjFaceTriangulation.h"

#include "engine/assets/meshes/ObjEarClipper.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace orv::assets::loaders {

namespace {

// A face in its plane: its corners' places along two axes across its Newell normal, so that
// its winding is counter-clockwise and a triangle's turn there is its area along the normal.
struct FacePlane {
    std::span<const glm::dvec2> points;
    // Twice the area a triangle of the face may show from the rounding of its float
    // coordinates alone.
    double tolerance = 0.0;
    // Finite, and of more area than the rounding of its coordinates accounts for.
    bool judgeable = false;
};

// The size of the corners' box along each axis.
glm::dvec3 s_Extent(std::span<const glm::vec3> corners)
{
    glm::dvec3 low(std::numeric_limits<double>::infinity());
    glm::dvec3 high(-std::numeric_limits<double>::infinity());
    for (const glm::vec3& corner : corners) {
        low = glm::min(low, glm::dvec3(corner));
        high = glm::max(high, glm::dvec3(corner));
    }
    return high - low;
}

// What rounding a face's coordinates to float may do to areas along its normal. A coordinate
// is off by up to half a float epsilon of its size: four epsilons of the largest one on each
// axis leave a margin. Each axis counts for itself, so that a face far out along one axis
// (a long arm) is not judged as if it were as far out along all.
class FaceRounding {
public:
    FaceRounding(std::span<const glm::vec3> corners, glm::dvec3 normal)
    {
        glm::dvec3 largest(0.0);
        for (const glm::vec3& corner : corners) {
            largest = glm::max(largest, glm::abs(glm::dvec3(corner)));
        }
        m_Axis = 4.0 * std::numeric_limits<float>::epsilon() * largest;
        m_Across = glm::abs(normal) / glm::length(normal);
    }

    // Twice the area, along the normal, that a triangle spanning `extent` along the axes may
    // show from rounding alone: each axis's error across the others' extent.
    double Area(glm::dvec3 extent) const
    {
        const glm::dvec3 error(m_Axis.y * extent.z + m_Axis.z * extent.y, m_Axis.z * extent.x + m_Axis.x * extent.z,
                               m_Axis.x * extent.y + m_Axis.y * extent.x);
        return glm::dot(error, m_Across);
    }

    // Whether `area` (twice the face's) is more than rounding along its outline accounts for.
    bool HasArea(std::span<const glm::vec3> corners, double area) const
    {
        double rounding = 0.0;
        for (std::size_t k = 0; k < corners.size(); ++k) {
            rounding += Area(glm::abs(glm::dvec3(corners[(k + 1) % corners.size()]) - glm::dvec3(corners[k])));
        }
        return std::isfinite(rounding) && area > rounding;
    }

private:
    glm::dvec3 m_Axis{0.0};
    glm::dvec3 m_Across{0.0};
};

double s_Turn(glm::dvec2 a, glm::dvec2 b, glm::dvec2 c)
{
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

glm::dvec3 s_NewellNormal(std::span<const glm::vec3> corners)
{
    const std::size_t n = corners.size();
    glm::dvec3 newell(0.0);
    for (std::size_t k = 0; k < n; ++k) {
        const glm::dvec3 a = corners[k];
        const glm::dvec3 b = corners[(k + 1) % n];
        newell += glm::dvec3((a.y - b.y) * (a.z + b.z), (a.z - b.z) * (a.x + b.x), (a.x - b.x) * (a.y + b.y));
    }
    return newell;
}

// Two axes across `normal` whose cross product is along it. For a normal along a coordinate
// axis they are coordinate axes, so that such a face's places are its coordinates exactly.
void s_PlaneAxes(glm::dvec3 normal, glm::dvec3& u, glm::dvec3& v)
{
    const glm::dvec3 size = glm::abs(normal);
    const int least = size.x <= size.y ? (size.x <= size.z ? 0 : 2) : (size.y <= size.z ? 1 : 2);
    glm::dvec3 axis(0.0);
    axis[least] = 1.0;
    // Normalising a vector along an axis may leave its length a unit in the last place short
    // of 1, and the places then rounded.
    const bool onAxis = (size.x == 0.0) + (size.y == 0.0) + (size.z == 0.0) == 2;
    const glm::dvec3 along = onAxis ? glm::sign(normal) : glm::normalize(normal);
    u = glm::normalize(glm::cross(axis, along));
    v = glm::cross(along, u);
}

FacePlane s_Project(std::span<const glm::vec3> corners, std::vector<glm::dvec2>& points)
{
    const glm::dvec3 newell = s_NewellNormal(corners);
    const double area = glm::length(newell);
    FacePlane plane;
    points.clear();
    if (!(area > 0.0) || !std::isfinite(area)) {
        return plane;
    }
    glm::dvec3 u;
    glm::dvec3 v;
    s_PlaneAxes(newell, u, v);
    const glm::dvec3 origin = corners[0];
    for (const glm::vec3& corner : corners) {
        const glm::dvec3 offset = glm::dvec3(corner) - origin;
        points.emplace_back(glm::dot(offset, u), glm::dot(offset, v));
    }
    const FaceRounding rounding(corners, newell);
    plane.tolerance = rounding.Area(s_Extent(corners));
    plane.points = points;
    plane.judgeable = std::isfinite(plane.tolerance) && rounding.HasArea(corners, area);
    return plane;
}

// n - 2 triangles that use every corner.
bool s_UsesEveryCorner(std::size_t n, std::span<const std::uint32_t> triangles, std::vector<std::uint8_t>& used)
{
    if (triangles.size() != 3 * (n - 2)) {
        return false;
    }
    used.assign(n, 0);
    for (const std::uint32_t corner : triangles) {
        used[corner] = 1;
    }
    return std::find(used.begin(), used.end(), 0) == used.end();
}

// The least turn of the triangles, against the face's winding.
double s_LeastTurn(const FacePlane& plane, std::span<const std::uint32_t> triangles)
{
    double least = std::numeric_limits<double>::infinity();
    for (std::size_t t = 0; t < triangles.size(); t += 3) {
        const glm::dvec2 a = plane.points[triangles[t]];
        least = std::min(least, s_Turn(a, plane.points[triangles[t + 1]], plane.points[triangles[t + 2]]));
    }
    return least;
}

// A quad's rounding tolerance and facing, judged in space: a triangle's facing is its cross
// product along the Newell normal (its turn in the face's plane, times the normal's length).
struct QuadFacing {
    glm::dvec3 p[4];
    glm::dvec3 normal{0.0};
    double tolerance = 0.0;
    bool judgeable = false;

    explicit QuadFacing(std::span<const glm::vec3> corners)
    {
        for (int k = 0; k < 4; ++k) {
            p[k] = corners[static_cast<std::size_t>(k)];
        }
        normal = glm::cross(p[2] - p[0], p[3] - p[1]); // the Newell normal of a quad
        const double area = glm::length(normal);
        const FaceRounding rounding(corners, normal);
        tolerance = rounding.Area(s_Extent(corners)) * area;
        judgeable = std::isfinite(tolerance) && rounding.HasArea(corners, area);
    }
    // The lesser facing of the two triangles of a split.
    double Least(std::span<const std::uint32_t> split) const
    {
        return std::min(Facing(split[0], split[1], split[2]), Facing(split[3], split[4], split[5]));
    }
    double Facing(std::uint32_t a, std::uint32_t b, std::uint32_t c) const
    {
        return glm::dot(glm::cross(p[b] - p[a], p[c] - p[a]), normal);
    }
};

// The parser's diagonal unless a triangle of it faces back and the other diagonal's both
// face the face's way (a quad no larger than rounding too: it makes the quad's facing no
// worse); or neither diagonal's do, the quad is larger than rounding, the parser's faces back by
// more than rounding accounts for and the other's worse triangle faces back less.
void s_ChooseQuadDiagonal(const QuadFacing& quad, std::span<std::uint32_t> split)
{
    const double parser = quad.Least(split);
    if (parser >= 0.0) {
        return;
    }
    const std::uint32_t first = split[0] == 0 && split[2] == 2 ? 1 : 0; // the other diagonal's
    const std::uint32_t other[6] = {first, first + 1, (first + 2) % 4, first, (first + 2) % 4, (first + 3) % 4};
    const double least = quad.Least(other);
    if (least > 0.0 || (quad.judgeable && parser < -quad.tolerance && least > parser)) {
        std::copy(std::begin(other), std::end(other), split.begin());
    }
}

void s_Fan(std::size_t n, std::vector<std::uint32_t>& triangles)
{
    for (std::uint32_t k = 1; k + 1 < n; ++k) {
        triangles.insert(triangles.end(), {0u, k, k + 1});
    }
}

} // namespace

bool ObjFaceTriangulator::Split(std::span<const glm::vec3> corners, std::vector<std::uint32_t>& triangles)
{
    const std::size_t n = corners.size();
    const std::size_t first = triangles.size();
    if (!m_Work.Spend(n)) {
        return false;
    }
    // The parser's split of a face of up to kParserSplitCorners corners takes at most about
    // n * n steps, a bounded time per corner: it has its own allowance.
    ObjTriangulationWork parserWork(n * n + 16 * n);
    if (n == 4) {
        const QuadFacing quad(corners);
        (void)SplitFaceAsParser(corners, parserWork, triangles);
        s_ChooseQuadDiagonal(quad, std::span(triangles).subspan(first));
        return true;
    }
    const FacePlane plane = s_Project(corners, m_Points);
    if (n <= kParserSplitCorners) {
        const bool split = SplitFaceAsParser(corners, parserWork, triangles);
        const std::span<const std::uint32_t> parser = std::span(triangles).subspan(first);
        if (split && s_UsesEveryCorner(n, parser, m_Used) &&
            (!plane.judgeable || s_LeastTurn(plane, parser) >= -plane.tolerance)) {
            return true;
        }
        triangles.resize(first);
    }
    if (!plane.judgeable) {
        s_Fan(n, triangles);
        return true;
    }
    return ClipEars(plane.points, plane.tolerance, m_Work, triangles);
}

} // namespace orv::assets::loaders

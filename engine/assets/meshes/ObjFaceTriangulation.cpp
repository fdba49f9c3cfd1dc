#include "engine/assets/meshes/ObjFaceTriangulation.h"

#include "engine/assets/meshes/ObjEarClipper.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace orv::assets::loaders {

namespace {

// How far rounding a coordinate of the file to float may move it, for its size: half a float
// epsilon.
constexpr double kRounding = 0.5 * std::numeric_limits<float>::epsilon();

// A face in its plane (ObjFacePlane.h), and whether its facing can be judged there: finite,
// and of more area than the rounding of its corners accounts for.
struct FacePlane {
    ObjFacePlane plane;
    bool judgeable = false;
};

// How far rounding may move a corner at `p` along `axis`: each coordinate by its own rounding.
double s_RoundingAlong(glm::dvec3 p, glm::dvec3 axis)
{
    return kRounding * glm::dot(glm::abs(p), glm::abs(axis));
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

// Whether twice the area of a face in its plane is more than rounding its corners accounts
// for: each corner's move across the line between its neighbours.
bool s_HasArea(const ObjFacePlane& plane, double area)
{
    const std::size_t n = plane.points.size();
    double rounding = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const glm::dvec2 across = plane.points[(k + 1) % n] - plane.points[(k + n - 1) % n];
        rounding += plane.rounding[k].x * std::abs(across.y) + plane.rounding[k].y * std::abs(across.x);
    }
    return std::isfinite(rounding) && area > rounding;
}

FacePlane s_Project(std::span<const glm::vec3> corners, std::vector<glm::dvec2>& points,
                    std::vector<glm::dvec2>& rounding)
{
    const glm::dvec3 newell = s_NewellNormal(corners);
    const double area = glm::length(newell);
    FacePlane face;
    points.clear();
    rounding.clear();
    if (!(area > 0.0) || !std::isfinite(area)) {
        return face;
    }
    glm::dvec3 u;
    glm::dvec3 v;
    s_PlaneAxes(newell, u, v);
    const glm::dvec3 origin = corners[0];
    for (const glm::vec3& corner : corners) {
        const glm::dvec3 p = corner;
        points.emplace_back(glm::dot(p - origin, u), glm::dot(p - origin, v));
        rounding.emplace_back(s_RoundingAlong(p, u), s_RoundingAlong(p, v));
    }
    face.plane = ObjFacePlane{.points = points, .rounding = rounding};
    face.judgeable = s_HasArea(face.plane, area);
    return face;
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

// Whether no triangle faces back by more than the rounding of its own corners accounts for.
bool s_FacesItsWay(const ObjFacePlane& plane, std::span<const std::uint32_t> triangles)
{
    for (std::size_t t = 0; t < triangles.size(); t += 3) {
        const std::uint32_t a = triangles[t];
        const std::uint32_t b = triangles[t + 1];
        const std::uint32_t c = triangles[t + 2];
        if (plane.Turn(a, b, c) < -plane.TurnRounding(a, b, c)) {
            return false;
        }
    }
    return true;
}

// A quad's facing, judged in space: a triangle's facing is its cross product along the Newell
// normal (its turn in the face's plane, times the normal's length), and its rounding that of
// its own three corners.
struct QuadFacing {
    glm::dvec3 p[4];
    glm::dvec3 normal{0.0};
    bool judgeable = false;

    explicit QuadFacing(std::span<const glm::vec3> corners)
    {
        for (int k = 0; k < 4; ++k) {
            p[k] = corners[static_cast<std::size_t>(k)];
        }
        normal = glm::cross(p[2] - p[0], p[3] - p[1]); // the Newell normal of a quad
        double rounding = 0.0;
        for (int k = 0; k < 4; ++k) {
            rounding += Moved(k, p[(k + 1) % 4] - p[(k + 3) % 4]);
        }
        const double facing = glm::dot(normal, normal);
        judgeable = std::isfinite(facing) && std::isfinite(rounding) && facing > rounding;
    }
    // The lesser facing of the two triangles of a split.
    double Least(std::span<const std::uint32_t> split) const
    {
        return std::min(Facing(split[0], split[1], split[2]), Facing(split[3], split[4], split[5]));
    }
    // Whether a triangle of the split faces back by more than its rounding accounts for.
    bool FacesBack(std::span<const std::uint32_t> split) const
    {
        return Facing(split[0], split[1], split[2]) < -Rounding(split[0], split[1], split[2]) ||
               Facing(split[3], split[4], split[5]) < -Rounding(split[3], split[4], split[5]);
    }
    double Facing(std::uint32_t a, std::uint32_t b, std::uint32_t c) const
    {
        return glm::dot(glm::cross(p[b] - p[a], p[c] - p[a]), normal);
    }
    double Rounding(std::uint32_t a, std::uint32_t b, std::uint32_t c) const
    {
        return Moved(a, p[c] - p[b]) + Moved(b, p[a] - p[c]) + Moved(c, p[b] - p[a]);
    }
    // How much corner k's rounding may change a facing whose derivative by that corner is
    // across `side`.
    double Moved(int k, glm::dvec3 side) const { return s_RoundingAlong(p[k], glm::cross(side, normal)); }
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
    if (least > 0.0 || (quad.judgeable && quad.FacesBack(split) && least > parser)) {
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
    const FacePlane face = s_Project(corners, m_Points, m_Rounding);
    if (n <= kParserSplitCorners) {
        const bool split = SplitFaceAsParser(corners, parserWork, triangles);
        const std::span<const std::uint32_t> parser = std::span(triangles).subspan(first);
        if (split && s_UsesEveryCorner(n, parser, m_Used) && (!face.judgeable || s_FacesItsWay(face.plane, parser))) {
            return true;
        }
        triangles.resize(first);
    }
    if (!face.judgeable) {
        s_Fan(n, triangles);
        return true;
    }
    const std::uint64_t sweepAfter = n > kParserSplitCorners ? kSweepAfterPerCorner * n : ~std::uint64_t(0);
    return ClipEars(face.plane, m_Work, sweepAfter, triangles);
}

} // namespace orv::assets::loaders

#include "engine/assets/meshes/ObjParserTriangles.h"

#include <cmath>
#include <limits>
#include <numeric>

namespace orv::assets::loaders {

namespace {

void s_Append(std::vector<std::uint32_t>& triangles, std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    triangles.push_back(a);
    triangles.push_back(b);
    triangles.push_back(c);
}

void s_SplitQuad(std::span<const glm::vec3> p, std::vector<std::uint32_t>& triangles)
{
    const glm::vec3 e02 = p[2] - p[0];
    const glm::vec3 e13 = p[3] - p[1];
    const float squared02 = e02.x * e02.x + e02.y * e02.y + e02.z * e02.z;
    const float squared13 = e13.x * e13.x + e13.y * e13.y + e13.z * e13.z;
    if (squared02 < squared13) {
        s_Append(triangles, 0, 1, 2);
        s_Append(triangles, 0, 2, 3);
    } else {
        s_Append(triangles, 0, 1, 3);
        s_Append(triangles, 1, 2, 3);
    }
}

// The plane the parser works in: the two axes other than the largest component of the
// first corner whose edges bend by more than float epsilon (y and z when none does).
struct Axes {
    int u = 1;
    int v = 2;
};

Axes s_PickAxes(std::span<const glm::vec3> p)
{
    const std::size_t n = p.size();
    for (std::size_t k = 0; k < n; ++k) {
        const glm::vec3 e0 = p[(k + 1) % n] - p[k];
        const glm::vec3 e1 = p[(k + 2) % n] - p[(k + 1) % n];
        const float cx = std::fabs(e0.y * e1.z - e0.z * e1.y);
        const float cy = std::fabs(e0.z * e1.x - e0.x * e1.z);
        const float cz = std::fabs(e0.x * e1.y - e0.y * e1.x);
        constexpr float kEpsilon = std::numeric_limits<float>::epsilon();
        if (cx > kEpsilon || cy > kEpsilon || cz > kEpsilon) {
            if (cx > cy && cx > cz) {
                return Axes{1, 2};
            }
            return (cz > cx && cz > cy) ? Axes{0, 1} : Axes{0, 2};
        }
    }
    return Axes{};
}

// The parser's point-in-triangle test (crossings of a ray in +u).
bool s_InTriangle(const float (&u)[3], const float (&v)[3], float testU, float testV)
{
    bool inside = false;
    for (int i = 0, j = 2; i < 3; j = i++) {
        if (((v[i] > testV) != (v[j] > testV)) && (testU < (u[j] - u[i]) * (testV - v[i]) / (v[j] - v[i]) + u[i])) {
            inside = !inside;
        }
    }
    return inside;
}

// Whether the corners at `remaining[guess..guess + 2]` make an ear by the parser's tests: its
// turn test weighs the turn by the first two corners' cross product about the origin, then
// no other remaining corner may lie inside.
bool s_ParserEar(std::span<const glm::vec3> p, Axes axes, const std::vector<std::uint32_t>& remaining,
                 std::size_t guess, ObjTriangulationWork& work)
{
    const std::size_t n = remaining.size();
    float u[3];
    float v[3];
    for (std::size_t k = 0; k < 3; ++k) {
        const glm::vec3& corner = p[remaining[(guess + k) % n]];
        u[k] = corner[axes.u];
        v[k] = corner[axes.v];
    }
    const float e0u = u[1] - u[0];
    const float e0v = v[1] - v[0];
    const float e1u = u[2] - u[1];
    const float e1v = v[2] - v[1];
    const float turn = e0u * e1v - e0v * e1u;
    const float area = (u[0] * v[1] - v[0] * u[1]) * 0.5f;
    if (turn * area < 0.0f) {
        return false;
    }
    // Every other corner, in any order: the answer is the same.
    const std::size_t ear[3] = {guess, (guess + 1) % n, (guess + 2) % n};
    std::size_t tested = 0;
    bool inside = false;
    for (std::size_t k = 0; k < n && !inside; ++k) {
        if (k != ear[0] && k != ear[1] && k != ear[2]) {
            const glm::vec3& corner = p[remaining[k]];
            inside = s_InTriangle(u, v, corner[axes.u], corner[axes.v]);
            ++tested;
        }
    }
    (void)work.Spend(tested);
    return !inside;
}

bool s_SplitLarger(std::span<const glm::vec3> p, ObjTriangulationWork& work, std::vector<std::uint32_t>& triangles)
{
    const Axes axes = s_PickAxes(p);
    std::vector<std::uint32_t> remaining(p.size());
    std::iota(remaining.begin(), remaining.end(), 0u);
    std::size_t guess = 0;
    std::size_t triesLeft = remaining.size();
    std::size_t previousCount = remaining.size();
    while (remaining.size() > 3 && triesLeft > 0) {
        const std::size_t n = remaining.size();
        if (!work.Spend(1)) {
            return false;
        }
        if (guess >= n) {
            guess -= n;
        }
        if (previousCount != n) {
            previousCount = n;
            triesLeft = n;
        } else {
            --triesLeft;
        }
        if (!s_ParserEar(p, axes, remaining, guess, work)) {
            ++guess;
            continue;
        }
        s_Append(triangles, remaining[guess], remaining[(guess + 1) % n], remaining[(guess + 2) % n]);
        const std::size_t gap = (guess + 1) % n;
        remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(gap));
        // Moving entries down costs far less than testing corners: one step per 16.
        (void)work.Spend((n - gap) / 16);
    }
    if (remaining.size() == 3) {
        s_Append(triangles, remaining[0], remaining[1], remaining[2]);
    }
    return work.Spend(0);
}

} // namespace

bool SplitFaceAsParser(std::span<const glm::vec3> corners, ObjTriangulationWork& work,
                       std::vector<std::uint32_t>& triangles)
{
    if (corners.size() == 4) {
        s_SplitQuad(corners, triangles);
        return work.Spend(4);
    }
    return s_SplitLarger(corners, work, triangles);
}

} // namespace orv::assets::loaders

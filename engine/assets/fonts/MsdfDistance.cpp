/*
 * Finds the signed distance from a point to one line, quadratic or cubic edge, and the parameter
 * `t` of the nearest place on it, with points to the right of the edge's direction positive.
 * EdgeDistance picks the solver by kind and fills `t`, which ToPseudoDistance then reads to turn
 * an end's distance into the distance to the edge's extended tangent. Closer orders two results by
 * size, then by their `dot`. SolveCubic serves the quadratic edge, whose nearest point is a root
 * of a cubic.
 */
#include "engine/assets/fonts/MsdfDistance.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orv::assets::msdf {

namespace {

double s_Cross(const glm::dvec2& a, const glm::dvec2& b)
{
    return a.x * b.y - a.y * b.x;
}

double s_Sign(double value)
{
    // Zero counts as negative, so a point on an edge's line past its end gets a negative distance.
    return value > 0.0 ? 1.0 : -1.0;
}

glm::dvec2 s_Normalize(const glm::dvec2& v)
{
    const double length = glm::length(v);
    return length == 0.0 ? glm::dvec2(0.0) : v / length;
}

// The tie-break value for a distance measured to an end: the absolute cosine between the edge's
// direction there and the direction to the point.
double s_EndDot(const glm::dvec2& a, const glm::dvec2& b)
{
    return std::abs(glm::dot(s_Normalize(a), s_Normalize(b)));
}

SignedDistance s_LineDistance(const EdgeSegment& edge, const glm::dvec2& point, double& t)
{
    const glm::dvec2 aq = point - edge.p[0];
    const glm::dvec2 ab = edge.p[1] - edge.p[0];
    // The point's projection on the infinite line: 0 at p[0], 1 at p[1], outside 0..1 beyond the
    // ends.
    t = glm::dot(aq, ab) / glm::dot(ab, ab);
    const glm::dvec2 eq = (t > 0.5 ? edge.p[1] : edge.p[0]) - point;
    const double endDistance = glm::length(eq);
    // Example: edge (0,0) to (4,0), point (1,-2): t = 0.25, nearer end p[0] at about 2.24,
    // perpendicular 2 is shorter, giving {2, 0}.
    if (t > 0.0 && t < 1.0) {
        const double length = glm::length(ab);
        const glm::dvec2 normal = length == 0.0 ? glm::dvec2(0.0, -1.0) : glm::dvec2(ab.y, -ab.x) / length;
        const double orthogonal = glm::dot(aq, normal);
        if (std::abs(orthogonal) < endDistance) {
            return {orthogonal, 0.0};
        }
    }
    return {s_Sign(s_Cross(aq, ab)) * endDistance, s_EndDot(ab, eq)};
}

SignedDistance s_QuadraticDistance(const EdgeSegment& edge, const glm::dvec2& point, double& t)
{
    const auto& [p0, p1, p2, unused] = edge.p;
    const glm::dvec2 qa = p0 - point;
    const glm::dvec2 ab = p1 - p0;
    const glm::dvec2 br = p2 - 2.0 * p1 + p0;
    std::array<double, 3> roots{};
    // With q(u) = p0 + 2u·ab + u²·br, the nearest interior points make (q(u) − point)·q'(u) zero,
    // a cubic in u with these four coefficients.
    const int count = SolveCubic(roots, glm::dot(br, br), 3.0 * glm::dot(ab, br),
                                 2.0 * glm::dot(ab, ab) + glm::dot(qa, br), glm::dot(qa, ab));

    double distance = s_Sign(s_Cross(ab, qa)) * glm::length(qa);
    // The start's `t` comes from the first tangent, so it is negative when the point lies behind
    // p0.
    t = -glm::dot(qa, ab) / glm::dot(ab, ab);
    const double endDistance = s_Sign(s_Cross(p2 - p1, p2 - point)) * glm::length(p2 - point);
    if (std::abs(endDistance) < std::abs(distance)) {
        distance = endDistance;
        // Measured along p1 to p2 from p1, so it exceeds 1 only when the point lies beyond p2.
        t = glm::dot(point - p1, p2 - p1) / glm::dot(p2 - p1, p2 - p1);
    }
    for (int i = 0; i < count; ++i) {
        const double u = roots[static_cast<std::size_t>(i)];
        // Roots outside (0, 1) are skipped; a count of -1 or 0 runs no iteration and leaves the
        // ends' distance.
        if (u > 0.0 && u < 1.0) {
            const glm::dvec2 q = p0 + 2.0 * u * ab + u * u * br;
            const double inner = s_Sign(s_Cross(p2 - p0, q - point)) * glm::length(q - point);
            if (std::abs(inner) <= std::abs(distance)) {
                distance = inner;
                t = u;
            }
        }
    }
    if (t >= 0.0 && t <= 1.0) {
        return {distance, 0.0};
    }
    return t < 0.5 ? SignedDistance{distance, s_EndDot(ab, qa)}
                   : SignedDistance{distance, s_EndDot(p2 - p1, p2 - point)};
}

SignedDistance s_CubicDistance(const EdgeSegment& edge, const glm::dvec2& point, double& t)
{
    const auto& [p0, p1, p2, p3] = edge.p;
    const glm::dvec2 qa = p0 - point;
    const glm::dvec2 ab = p1 - p0;
    // ab, br and as are the power-basis terms: P(u) = p0 + 3u·ab + 3u²·br + u³·as, whose first and
    // second derivatives are d1 and d2 below.
    const glm::dvec2 br = p2 - p1 - ab;
    const glm::dvec2 as = (p3 - p2) - (p2 - p1) - br;

    const glm::dvec2 dir0 = edge.Direction(0.0);
    double distance = s_Sign(s_Cross(dir0, qa)) * glm::length(qa);
    t = -glm::dot(qa, dir0) / glm::dot(dir0, dir0);
    const glm::dvec2 dir1 = edge.Direction(1.0);
    const double endDistance = s_Sign(s_Cross(dir1, p3 - point)) * glm::length(p3 - point);
    if (std::abs(endDistance) < std::abs(distance)) {
        distance = endDistance;
        // Equals 1 plus the point's offset past p3 along the end tangent, so it exceeds 1 only
        // beyond p3.
        t = glm::dot(point + dir1 - p3, dir1) / glm::dot(dir1, dir1);
    }
    constexpr int kStarts = 4;
    constexpr int kEvaluations = 5;
    // Newton's method on (P(u) − point)·P'(u) from u = 0, 0.25, 0.5, 0.75 and 1, at most 5
    // evaluations each (25 in all); a start stops once u leaves 0..1.
    for (int start = 0; start <= kStarts; ++start) {
        double u = static_cast<double>(start) / kStarts;
        for (int step = 0;; ++step) {
            const glm::dvec2 qpt = edge.Point(u) - point;
            const double inner = s_Sign(s_Cross(edge.Direction(u), qpt)) * glm::length(qpt);
            if (std::abs(inner) < std::abs(distance)) {
                distance = inner;
                t = u;
            }
            if (step == kEvaluations - 1) {
                break;
            }
            const glm::dvec2 d1 = 3.0 * as * u * u + 6.0 * br * u + 3.0 * ab;
            const glm::dvec2 d2 = 6.0 * as * u + 6.0 * br;
            u -= glm::dot(qpt, d1) / (glm::dot(d1, d1) + glm::dot(qpt, d2));
            if (u < 0.0 || u > 1.0) {
                break;
            }
        }
    }
    // A nearest place inside the edge takes dot 0, so it wins a tie against an end with the same
    // distance.
    if (t >= 0.0 && t <= 1.0) {
        return {distance, 0.0};
    }
    return t < 0.5 ? SignedDistance{distance, s_EndDot(dir0, qa)}
                   : SignedDistance{distance, s_EndDot(dir1, p3 - point)};
}

int s_SolveQuadratic(std::array<double, 3>& roots, double a, double b, double c)
{
    constexpr double kEpsilon = 1e-14;
    if (std::abs(a) < kEpsilon) {
        if (std::abs(b) < kEpsilon) {
            // -1 means every u solves it (all coefficients zero), 0 that none does.
            return c == 0.0 ? -1 : 0;
        }
        roots[0] = -c / b;
        return 1;
    }
    const double discriminant = b * b - 4.0 * a * c;
    if (discriminant > 0.0) {
        const double root = std::sqrt(discriminant);
        roots[0] = (root - b) / (2.0 * a);
        roots[1] = (-b - root) / (2.0 * a);
        return 2;
    }
    if (discriminant == 0.0) {
        roots[0] = -b / (2.0 * a);
        return 1;
    }
    return 0;
}

} // namespace

bool Closer(const SignedDistance& a, const SignedDistance& b)
{
    const double da = std::abs(a.distance);
    const double db = std::abs(b.distance);
    // Equal sizes prefer the smaller dot: the end the point lies more to the side of, rather than
    // along.
    return da < db || (da == db && a.dot < b.dot);
}

SignedDistance EdgeDistance(const EdgeSegment& edge, const glm::dvec2& point, double& t)
{
    switch (edge.kind) {
    case LineTo:
        return s_LineDistance(edge, point, t);
    case QuadraticTo:
        return s_QuadraticDistance(edge, point, t);
    default:
        return s_CubicDistance(edge, point, t);
    }
}

std::uint64_t EdgeDistanceWork(std::uint32_t kind)
{
    // A quadratic curve's distance solves a cubic equation; a cubic curve's takes up to 25
    // point evaluations.
    constexpr std::uint64_t kLine = 1;
    constexpr std::uint64_t kQuadratic = 4;
    constexpr std::uint64_t kCubic = 20;
    return kind == LineTo ? kLine : (kind == QuadraticTo ? kQuadratic : kCubic);
}

void ToPseudoDistance(SignedDistance& distance, const EdgeSegment& edge, const glm::dvec2& point, double t)
{
    // Only an end's distance changes: a point behind the start (or past the end) along the tangent
    // is measured to the tangent line, keeping the edge's sign, when that is no farther.
    if (t < 0.0) {
        const glm::dvec2 direction = s_Normalize(edge.Direction(0.0));
        const glm::dvec2 aq = point - edge.Point(0.0);
        if (glm::dot(aq, direction) < 0.0) {
            const double pseudo = s_Cross(aq, direction);
            if (std::abs(pseudo) <= std::abs(distance.distance)) {
                distance = {pseudo, 0.0};
            }
        }
    } else if (t > 1.0) {
        const glm::dvec2 direction = s_Normalize(edge.Direction(1.0));
        const glm::dvec2 bq = point - edge.Point(1.0);
        if (glm::dot(bq, direction) > 0.0) {
            const double pseudo = s_Cross(bq, direction);
            if (std::abs(pseudo) <= std::abs(distance.distance)) {
                distance = {pseudo, 0.0};
            }
        }
    }
}

int SolveCubic(std::array<double, 3>& roots, double a, double b, double c, double d)
{
    // A leading coefficient near zero drops to the quadratic, which may return -1.
    if (std::abs(a) < 1e-14) {
        return s_SolveQuadratic(roots, b, c, d);
    }
    // The cubic is made monic, x³ + A·x² + B·x + C; Q and R decide how many real roots it has.
    const double A = b / a, B = c / a, C = d / a;
    const double Q = (A * A - 3.0 * B) / 9.0;
    const double R = (A * (2.0 * A * A - 9.0 * B) + 27.0 * C) / 54.0;
    const double R2 = R * R;
    const double Q3 = Q * Q * Q;
    if (R2 < Q3) {
        // Three real roots by the trigonometric form; the clamp keeps acos's argument in range
        // against rounding. Example: x³ − x gives Q = 1/3, R = 0, θ = π/2, roots −1, 1 and 0.
        const double theta = std::acos(std::clamp(R / std::sqrt(Q3), -1.0, 1.0));
        const double scale = -2.0 * std::sqrt(Q);
        roots[0] = scale * std::cos(theta / 3.0) - A / 3.0;
        roots[1] = scale * std::cos((theta + 2.0 * std::numbers::pi) / 3.0) - A / 3.0;
        roots[2] = scale * std::cos((theta - 2.0 * std::numbers::pi) / 3.0) - A / 3.0;
        return 3;
    }
    double U = std::cbrt(std::abs(R) + std::sqrt(R2 - Q3));
    if (R >= 0.0) {
        U = -U;
    }
    const double V = U == 0.0 ? 0.0 : Q / U;
    roots[0] = (U + V) - A / 3.0;
    roots[1] = -0.5 * (U + V) - A / 3.0;
    // One real root, with a second (a double root) only when U and V are equal within 1e-14.
    return std::abs(0.5 * std::sqrt(3.0) * (U - V)) < 1e-14 ? 2 : 1;
}

} // namespace orv::assets::msdf

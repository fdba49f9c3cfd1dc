#pragma once

// Distances from a point to the edges of a glyph outline, for the distance-field generator.

#include "engine/assets/fonts/MsdfShape.h"

#include <array>
#include <cstdint>

namespace orv::assets::msdf {

// A signed distance (positive inside the outline) and, to break ties between edges meeting at
// a point, how squarely the point lies off the nearest end (0 when it lies beside the edge).
struct SignedDistance {
    double distance = -1e24;
    double dot = 1.0;
};

// a is closer than b.
bool Closer(const SignedDistance& a, const SignedDistance& b);

// The signed distance from `point` to `edge`, and the edge parameter of the nearest point
// (outside [0, 1] when the nearest point is an end and the point lies beyond it).
SignedDistance EdgeDistance(const EdgeSegment& edge, const glm::dvec2& point, double& t);

// The work, in the units of MsdfWork, of one point's distance to an edge of the kind.
std::uint64_t EdgeDistanceWork(std::uint32_t kind);

// Replaces the distance to an end by the distance to the edge's tangent line there when the
// point lies beyond that end and the tangent is at least as close.
void ToPseudoDistance(SignedDistance& distance, const EdgeSegment& edge, const glm::dvec2& point, double t);

// The real roots of a t^3 + b t^2 + c t + d = 0 in `roots`; their count (0 to 3), or -1 when
// every t solves it.
int SolveCubic(std::array<double, 3>& roots, double a, double b, double c, double d);

} // namespace orv::assets::msdf

#pragma once

#include <glm/vec2.hpp>

#include <cmath>
#include <cstdint>
#include <span>

namespace orv::assets::loaders {

// A face in its plane: its corners' places along two axes across its normal, wound
// counter-clockwise, so that a triangle's turn there is its area along the normal (twice it),
// and how far rounding the file's coordinates to float may have moved each corner along each
// axis. Each corner has its own rounding, from the size of its own coordinates: small detail
// near the origin keeps its precision however far out the face reaches elsewhere.
struct ObjFacePlane {
    std::span<const glm::dvec2> points;
    std::span<const glm::dvec2> rounding;

    double Turn(std::uint32_t a, std::uint32_t b, std::uint32_t c) const
    {
        const glm::dvec2 ab = points[b] - points[a];
        const glm::dvec2 ac = points[c] - points[a];
        return ab.x * ac.y - ab.y * ac.x;
    }

    // How much the turn of a, b, c may be off from the rounding of its own three corners: each
    // corner's move across the side opposite it (the turn's derivative by that corner).
    double TurnRounding(std::uint32_t a, std::uint32_t b, std::uint32_t c) const
    {
        return s_Across(rounding[a], points[c] - points[b]) + s_Across(rounding[b], points[a] - points[c]) +
               s_Across(rounding[c], points[b] - points[a]);
    }

private:
    static double s_Across(glm::dvec2 move, glm::dvec2 side)
    {
        return move.x * std::abs(side.y) + move.y * std::abs(side.x);
    }
};

// The sign of the turn from a to b to c, exactly: 1 left, -1 right, 0 in line; or
// kUnsureTurn where a product of two coordinates lies too near zero for double to hold what
// rounding it loses (coordinates of about 1e-145 and less).
inline constexpr int kUnsureTurn = 2;
int ObjExactTurnSign(glm::dvec2 a, glm::dvec2 b, glm::dvec2 c);

inline int ObjTurnSign(glm::dvec2 a, glm::dvec2 b, glm::dvec2 c)
{
    const double left = (b.x - a.x) * (c.y - a.y);
    const double right = (b.y - a.y) * (c.x - a.x);
    const double turn = left - right;
    // The differences, products and their difference are each off by at most half a unit in
    // the last place (above underflow): beyond this bound (Shewchuk's) the sign is sure.
    constexpr double kHalfUnit = 0x1p-53;
    const double size = std::abs(left) + std::abs(right);
    if (std::abs(turn) > (3.0 + 16.0 * kHalfUnit) * kHalfUnit * size && size > 0x1p-900) {
        return turn > 0.0 ? 1 : -1;
    }
    return ObjExactTurnSign(a, b, c);
}

} // namespace orv::assets::loaders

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

} // namespace orv::assets::loaders

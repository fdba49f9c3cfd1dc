#pragma once

#include <glm/vec3.hpp>

#include <cstdint>
#include <span>
#include <vector>

namespace orv::assets::loaders {

// The steps that triangulating one file's faces may take, so that no face, however many
// corners it has or however it is shaped, holds the load up for long.
class ObjTriangulationWork {
public:
    explicit ObjTriangulationWork(std::uint64_t allowance) : m_Allowance(allowance), m_Left(allowance) {}

    // Takes `steps` (a step: testing a corner against a triangle, or about as much work) from
    // what is left. False when they are more than that, and from then on.
    bool Spend(std::uint64_t steps)
    {
        if (m_Exhausted || steps > m_Left) {
            m_Exhausted = true;
            return false;
        }
        m_Left -= steps;
        return true;
    }

    // The steps taken so far (all that was allowed, once it has run out).
    std::uint64_t Spent() const { return m_Exhausted ? m_Allowance : m_Allowance - m_Left; }

private:
    std::uint64_t m_Allowance;
    std::uint64_t m_Left;
    bool m_Exhausted = false;
};

// Splits a face of 4 or more corners into triangles exactly as the OBJ parser's own
// triangulation does (its float arithmetic, its order): a quad along its shorter diagonal,
// a larger face by the parser's ear search in the axis plane its first bent corner picks.
// Appends corner numbers, three per triangle. The result is what the parser gives, sound or
// not: it may leave corners out or face triangles either way. False when `work` runs out.
bool SplitFaceAsParser(std::span<const glm::vec3> corners, ObjTriangulationWork& work,
                       std::vector<std::uint32_t>& triangles);

} // namespace orv::assets::loaders

#pragma once

#include "engine/assets/meshes/ObjParserTriangles.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <cstdint>
#include <span>
#include <vector>

namespace orv::assets::loaders {

// Splits the faces of one file, of 4 or more corners each, into n - 2 triangles that use
// every corner, within the work the file is allowed (see ObjTriangulationWork). No face is
// refused for its shape.
//
// Facing is judged in the face's own plane, the one across its Newell normal, where a
// triangle faces the face's way exactly when it does in space. A quad keeps the parser's
// split (its shorter diagonal) when neither triangle faces back, and takes the other diagonal
// when both of its triangles face the face's way, however small the quad; a folded or crossed
// quad, where neither diagonal's do, keeps the parser's within rounding, else takes the
// diagonal whose worse triangle faces back least. Rounding is judged for each triangle from
// its own three corners, each coordinate off by up to half a float epsilon of its size, as
// the file's numbers are rounded to float (ObjFacePlane.h): small detail keeps its precision
// however far out the face reaches elsewhere. A larger face keeps the parser's own split when
// it is sound (n - 2 triangles over every corner, none facing back beyond its rounding), as
// convex and most simply concave faces of up to kParserSplitCorners corners are, so that they
// come out as they always have. Any other face is split by ear clipping in its plane
// (ObjEarClipper.h): a simple or weakly simple face then comes out as triangles of one facing
// whose areas sum to its own, and a folded or self-overlapping one still as n - 2 triangles.
// On a face of more corners than that, once clipping has taken kSweepAfterPerCorner steps a
// corner (a long thin band, whose ears lie only at its ends and outward bends, gives an ear or
// two a round), the rest of a strictly simple face is split by a sweep, in time that does not
// hang on its shape (ObjSweepSplit.h).
// A face of about zero area (corners in a line), or one whose coordinates are not all finite,
// has no facing to judge by: it keeps the parser's split when that uses every corner, else it
// is split as a fan.
class ObjFaceTriangulator {
public:
    // The parser's split costs about n * n / 2 steps: it is tried up to this size.
    static constexpr std::size_t kParserSplitCorners = 512;
    // Steps a corner that clipping ears takes on a larger face before the rest of it, when
    // strictly simple, is split by a sweep.
    static constexpr std::uint64_t kSweepAfterPerCorner = 50;

    explicit ObjFaceTriangulator(std::uint64_t allowance) : m_Work(allowance) {}

    // Appends the face's triangles as corner numbers, three per triangle, each in the face's
    // winding. False when the file's allowance ran out on this face.
    bool Split(std::span<const glm::vec3> corners, std::vector<std::uint32_t>& triangles);

    // The steps the faces split so far have taken.
    std::uint64_t Spent() const { return m_Work.Spent(); }

private:
    ObjTriangulationWork m_Work;
    // Kept from face to face, so that a file of quads allocates nothing per face.
    std::vector<glm::dvec2> m_Points;
    std::vector<glm::dvec2> m_Rounding;
    std::vector<std::uint8_t> m_Used;
};

} // namespace orv::assets::loaders

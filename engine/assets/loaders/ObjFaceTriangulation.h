#pragma once

#include "engine/assets/loaders/ObjParserTriangles.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <cstdint>
#include <span>
#include <vector>

namespace orv::assets::loaders {

enum class FaceSplit {
    Done,
    NoSoundSplit, // no triangles of the face's facing cover it with every corner
    OutOfWork,    // the file's triangulation allowance ran out on this face
};

// Splits the faces of one file, of 4 or more corners each, into triangles, within the work the
// file is allowed (see ObjTriangulationWork).
//
// The OBJ parser's own split is kept when it is sound: n - 2 triangles that use every corner
// and none of which faces against the face (beyond the rounding of float coordinates). That
// holds for convex faces and for most simply concave ones, which so come out as they always
// have. Otherwise the face is split anew by ear clipping in its plane (seen along the largest
// axis of its Newell normal), which takes a hole joined to the outline by a seam walked twice,
// and collinear corners; its triangles then face one way and their areas sum to the face's.
// A face of about zero area (its corners in a line, say), or one whose coordinates in its plane
// are not all finite, keeps the parser's split as it is: it has no facing to judge a split by.
class ObjFaceTriangulator {
public:
    explicit ObjFaceTriangulator(std::uint64_t allowance) : m_Work(allowance) {}

    // Appends the face's triangles (positions in corner order) as corner numbers, three per
    // triangle, each in the face's winding.
    FaceSplit Split(std::span<const glm::vec3> corners, std::vector<std::uint32_t>& triangles);

private:
    ObjTriangulationWork m_Work;
    // Kept from face to face, so that a file of quads allocates nothing per face.
    std::vector<glm::dvec2> m_Points;
    std::vector<std::uint8_t> m_Used;
};

} // namespace orv::assets::loaders

#pragma once

#include "engine/assets/meshes/ObjParserTriangles.h"

#include <glm/vec2.hpp>

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace orv::assets::loaders {

// The pieces that diagonals cut a simple outline into, each monotone along a sweep (as
// ObjSweepSplit.h finds them), cut into triangles: each piece is walked round (turning at each
// corner onto the diagonal or edge next clockwise from the one it came in by), its corners are
// taken in the sweep's order down both its sides, and each is cut to from the corners on a
// stack that it sees (de Berg et al.'s triangulation of a monotone polygon), in time in
// proportion to its corners.
//
// `outline` lists corner numbers into `points`, counter-clockwise, `rank` each of its corners'
// place in the sweep's order, and each diagonal joins two of its corners (by their place in
// it). Appends n - 2 triangles as corner numbers (into `points`) in that winding, flat ones
// where corners lie in a line, and returns true; or returns false where the pieces are not as a
// sweep leaves them (a walk that does not close, a piece not monotone, a triangle wound the
// other way, a turn whose sign is unsure), with triangles appended or not. The steps taken
// count against `work`.
bool CutMonotonePieces(std::span<const glm::dvec2> points, std::span<const std::uint32_t> outline,
                       std::span<const std::uint32_t> rank,
                       std::span<const std::pair<std::uint32_t, std::uint32_t>> diagonals, ObjTriangulationWork& work,
                       std::vector<std::uint32_t>& triangles);

} // namespace orv::assets::loaders

#pragma once

#include "engine/assets/meshes/ObjParserTriangles.h"

#include <glm/vec2.hpp>

#include <cstdint>
#include <span>
#include <vector>

namespace orv::assets::loaders {

enum class ObjSweepVerdict {
    kSplit,     // the triangles are appended
    kTouches,   // nothing is appended: corners share a place, or one lies on an edge
    kNotSimple, // nothing is appended: edges cross, or the outline is wound clockwise (so no outline
                // it was cut from is strictly simple and so wound either), or a turn was unsure
    kOutOfWork, // nothing is appended: `work` ran out
};

// Splits a strictly simple outline into triangles in time that does not hang on its shape: a
// sweep across the plane cuts it into pieces monotone along the sweep by diagonals from the
// corners where it splits or merges (de Berg et al.), and each piece is cut into a fan of
// triangles from a stack of the corners met, in order, in time in proportion to its corners.
// The sweep keeps the outline's edges that cross it in order, each as it is met, and holds each
// edge against its new neighbours in that order (Shamos and Hoey): an outline that touches or
// crosses itself is found so before the sweep passes the first place where it does, and is not
// split. Every question is a turn's sign, answered exactly (ObjTurnSign), or a comparison of
// coordinates; corners at one place, a corner on another edge and edges along one line are
// each taken for the outline touching itself.
//
// `outline` lists corner numbers into `points`, counter-clockwise; triangles are appended as
// corner numbers, three each, in that winding (flat ones where corners lie in a line). The
// steps taken count against `work`, whatever the verdict: four for a question down the tree
// and for a corner met, one for an edge pair held against each other and for a corner's turn,
// a fourth for a sort's comparison.
ObjSweepVerdict SplitBySweep(std::span<const glm::dvec2> points, std::span<const std::uint32_t> outline,
                             ObjTriangulationWork& work, std::vector<std::uint32_t>& triangles);

} // namespace orv::assets::loaders

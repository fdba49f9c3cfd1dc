#pragma once

#include "engine/assets/meshes/ObjFacePlane.h"
#include "engine/assets/meshes/ObjParserTriangles.h"

#include <cstdint>
#include <span>
#include <vector>

namespace orv::assets::loaders {

// Splits a face, given in its plane (all places finite), into n - 2 triangles that use every
// corner, appended as corner numbers in the face's winding.
//
// Ears are clipped: a corner that turns left and whose triangle with its neighbours no other
// part of the outline enters. Only the corners that can block an ear are tested, those that
// turn right or lie in line (from the start, or from the cut that turned them so) and those
// that share their place with another corner, and of them only the ones in the ear's box,
// found in an index of their places (ObjCornerIndex.h), where the corners at one place are one
// entry, asked at once (ObjSharedPlaces.h): a hub that the outline passes through again and
// again costs an ear test no more than a corner passed once. A corner standing at a place of
// the ear's own corners, or on one of its sides, blocks it only when one of its edges leaves
// into the ear: so a seam walked twice, a spike out and back, or loops that touch at a corner
// are split as the partitions they are, the spike as flat triangles. A simple face so comes out
// as triangles of its facing whose areas sum to its own.
//
// A corner exactly in line with its neighbours or at the place of one, or the tip of a spike
// whose sides, written along one line, rounding has crossed (it turns back within the rounding
// of its own corners, ObjFacePlane::TurnRounding, the wrong way for the corner it stands on),
// is clipped as a flat triangle, first of all and whenever a cut leaves one; any other corner
// within that rounding of flat only when a whole round finds no ear. A face that overlaps itself or is folded may
// have no ear at all: then the corner turning most sharply left is clipped, so every round cuts
// a triangle. False when `work` runs out first.
//
// Once clipping has taken `sweepAfter` steps on the face, what is left of it, when strictly
// simple, is split by a sweep instead (ObjSweepSplit.h), in time in proportion to its corners
// and their logarithm whatever its shape; where it still passes a place twice (a seam not yet
// cut) or touches itself, the sweep is tried again each time clipping has taken twice as long.
// Cuts may leave a corner on a cut's diagonal, in line with its ends: then the whole face, when
// strictly simple, is swept in place of the triangles cut.
bool ClipEars(const ObjFacePlane& plane, ObjTriangulationWork& work, std::uint64_t sweepAfter,
              std::vector<std::uint32_t>& triangles);

} // namespace orv::assets::loaders

#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace orv::assets::loaders {

// A face statement of an OBJ file: the line it is on (from 1) and how many corners it has.
struct ObjFaceLine {
    std::size_t line = 0;
    std::size_t corners = 0;
};

// The face statements of an OBJ file in file order, found the way the OBJ parser finds them,
// so that the n-th face of its result is the n-th entry here: lines end at "\n", "\r" or
// "\r\n" (a backslash does not join lines), a line is read up to its first NUL byte, a face
// line starts with "f" and a space or tab after optional blanks, and its corners are the
// parser's index groups ("1", "1/2", "1//3", "1/2/3", each up to the next blank). Faces of
// fewer than 3 corners, which the parser drops, are left out.
std::vector<ObjFaceLine> FindObjFaceLines(std::span<const std::byte> bytes);

} // namespace orv::assets::loaders

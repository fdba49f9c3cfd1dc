#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace orv::assets::loaders {

// A face statement of an OBJ file: the line it is on (from 1), how many corners it has, and
// how many positions, texture coordinates and normals the file gives before it (what a
// negative index counts back from).
struct ObjFaceLine {
    std::size_t line = 0;
    std::size_t corners = 0;
    std::array<std::size_t, 3> before{};
};

// A corner's position, texture coordinate and normal numbers as written: from 1, or back from
// the last given before the face when negative; 0 where the corner has none.
using ObjCornerNumbers = std::array<int, 3>;

// The face statements of a file and their corners' numbers, in file order.
struct ObjFaceLines {
    std::vector<ObjFaceLine> faces;
    std::vector<ObjCornerNumbers> corners;
    // Where the parser's reading of a number is not the number written: why, starting "the
    // face on line N"; empty when it reads every one as written.
    std::string misread;
};

// The face statements of an OBJ file, found the way the OBJ parser finds them, so that the
// n-th face of its result is the n-th entry here: lines end at "\n", "\r" or "\r\n" (a
// backslash does not join lines), a line is read up to its first NUL byte, a face line starts
// with "f" and a space or tab after optional blanks, and its corners are the parser's index
// groups ("1", "1/2", "1//3", "1/2/3", each up to the next blank). Faces of fewer than 3
// corners, which the parser drops, are left out. Positions, texture coordinates and normals are
// the lines that start with "v", "vt" and "vn" and a space or tab.
//
// Each number is read where the parser reads it, as the C library's atoi that it reads with
// does: blanks before it, a sign, the digits. Where that is not the number written, `misread`
// says so: a numeral beyond the parser's 32-bit int (it wraps round, or takes -1 for a run of
// digits too long for a long), or text that is no whole number ("1.9", "1e2": the parser reads
// the digits before the point). An empty texture coordinate or normal ("1/ 2", "1/2/ 3"),
// where the parser goes on to read the next corner's number, reads as none, as it is written.
ObjFaceLines FindObjFaceLines(std::span<const std::byte> bytes);

} // namespace orv::assets::loaders

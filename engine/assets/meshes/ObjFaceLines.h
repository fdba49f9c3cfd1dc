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

// Reads the face statements of an OBJ file one by one, in file order, found the way the OBJ
// parser finds them, so that the n-th face it gives is the n-th face of the parser's result:
// lines end at "\n", "\r" or "\r\n" (a backslash does not join lines), a line is read up to its
// first NUL byte, a face line starts with "f" and a space or tab after optional blanks, and its
// corners are the parser's index groups ("1", "1/2", "1//3", "1/2/3", each up to the next
// blank). Faces of fewer than 3 corners, which the parser drops, are passed over. Positions,
// texture coordinates and normals are the lines that start with "v", "vt" and "vn" and a space
// or tab.
//
// Each number is read once, where the parser reads it, as the C library's atoi that it reads
// with does: blanks before it, a sign, the digits. Where that is not the number written, the
// face is misread: a numeral beyond the parser's 32-bit int (it wraps round, or takes -1 for a
// run of digits too long for a long), or text that is no whole number ("1.9", "1e2": the parser
// reads the digits before the point). An empty texture coordinate or normal ("1/ 2", "1/2/ 3"),
// where the parser goes on to read the next corner's number, reads as none, as it is written.
class ObjFaceLineReader {
public:
    explicit ObjFaceLineReader(std::span<const std::byte> bytes);

    // The next face: its line into `face`, its corners' numbers into `corners` (in place of
    // what they held). False at the end of the file.
    bool Next(ObjFaceLine& face, std::vector<ObjCornerNumbers>& corners);

    // Why the parser misreads a number of the face Next gave last, starting "the face on line
    // N" (the first it misreads); empty when it reads every one as written.
    const std::string& Misread() const { return m_Misread; }

    // Why the parser misreads a number of the face Next gave last or of a face after it, the
    // first that it misreads (read on to it, as by Next); empty when it reads every number to the
    // end of the file as written.
    std::string FindMisread();

private:
    // The start of the line after the one `at` is on (after its first CR, LF or CR LF), or the
    // end of the file.
    const char* LineAfter(const char* at);

    const char* m_At;
    const char* m_End;
    // The first LF and the first CR at or after a place the reader has been, or the end: each
    // byte is searched once, however the lines end.
    const char* m_Feed;
    const char* m_Return;
    std::size_t m_Line = 1;
    std::array<std::size_t, 3> m_Given{};
    std::string m_Misread;
};

} // namespace orv::assets::loaders

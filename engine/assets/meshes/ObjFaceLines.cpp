#include "engine/assets/meshes/ObjFaceLines.h"

#include <cstring>

namespace orv::assets::loaders {

namespace {

bool s_IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The end of one part of an index group ("12" of "12/3/4"): its first slash or blank. (A line
// holds no CR: lines end there.)
const char* s_PartEnd(const char* at, const char* end)
{
    while (at != end && *at != '/' && !s_IsBlank(*at)) {
        ++at;
    }
    return at;
}

const char* s_SkipBlanks(const char* at, const char* end)
{
    while (at != end && s_IsBlank(*at)) {
        ++at;
    }
    return at;
}

// One index group from `at` (the text before a slash, then up to two slash-led parts, the
// second slash of "1//3" starting the normal part), as the parser steps over it.
const char* s_SkipCorner(const char* at, const char* end)
{
    at = s_PartEnd(at, end);
    for (int part = 0; part < 2 && at != end && *at == '/'; ++part) {
        ++at;
        if (part == 0 && at != end && *at == '/') {
            ++at;
            return s_PartEnd(at, end);
        }
        at = s_PartEnd(at, end);
    }
    return at;
}

// The first CR or LF from `at`, or end.
const char* s_LineEnd(const char* at, const char* end)
{
    const auto* feed = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
    const char* lineEnd = feed ? feed : end;
    const auto* ret = static_cast<const char*>(std::memchr(at, '\r', static_cast<std::size_t>(lineEnd - at)));
    return ret ? ret : lineEnd;
}

// The number of corners of the face line [begin, end), or 0 when it is no face line.
std::size_t s_FaceCorners(const char* begin, const char* end)
{
    const char* at = s_SkipBlanks(begin, end);
    if (end - at < 2 || at[0] != 'f' || !s_IsBlank(at[1])) {
        return 0;
    }
    if (const void* nul = std::memchr(at, '\0', static_cast<std::size_t>(end - at))) {
        end = static_cast<const char*>(nul);
    }
    std::size_t corners = 0;
    for (at = s_SkipBlanks(at + 2, end); at != end; ++corners) {
        at = s_SkipBlanks(s_SkipCorner(at, end), end);
    }
    return corners;
}

} // namespace

std::vector<ObjFaceLine> FindObjFaceLines(std::span<const std::byte> bytes)
{
    std::vector<ObjFaceLine> faces;
    const char* at = reinterpret_cast<const char*>(bytes.data());
    const char* const end = at + bytes.size();
    for (std::size_t line = 1; at != end; ++line) {
        const char* lineEnd = s_LineEnd(at, end);
        const std::size_t corners = s_FaceCorners(at, lineEnd);
        if (corners >= 3) {
            faces.push_back(ObjFaceLine{line, corners});
        }
        at = lineEnd;
        if (at != end && *at == '\r' && at + 1 != end && at[1] == '\n') {
            ++at;
        }
        if (at != end) {
            ++at;
        }
    }
    return faces;
}

} // namespace orv::assets::loaders

#include "engine/assets/meshes/ObjFaceLines.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

namespace orv::assets::loaders {

namespace {

bool s_IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

const char* s_SkipBlanks(const char* at, const char* end)
{
    while (at != end && s_IsBlank(*at)) {
        ++at;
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

// The statement a line [begin, end) starts with, its blanks skipped, when it is one a face
// needs ("f", "v", "vt", "vn", each before a blank); else none.
std::string_view s_Keyword(const char* begin, const char* end)
{
    const char* at = s_SkipBlanks(begin, end);
    const auto blankAt = [&](std::ptrdiff_t k) { return end - at > k && s_IsBlank(at[k]); };
    if (at == end || (*at != 'f' && *at != 'v')) {
        return {};
    }
    if (blankAt(1)) {
        return std::string_view(at, 1);
    }
    if (*at == 'v' && end - at > 1 && (at[1] == 't' || at[1] == 'n') && blankAt(2)) {
        return std::string_view(at, 2);
    }
    return {};
}

// The C library's white space, which atoi skips before a number; a blank ends an index part.
bool s_IsSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

enum class Reading { kNumber, kNotWhole, kBeyond };

// One part of an index group ("12" of "12/3/4") from `at` up to its first slash or blank (a
// line holds no CR: lines end there): its number as atoi reads it there (0 for an empty part,
// which atoi reads past), and whether that is the number written. Returns where it ends.
const char* s_Part(const char* at, const char* end, int& written, Reading& reading)
{
    written = 0;
    reading = Reading::kNumber;
    const auto ends = [&] { return at == end || *at == '/' || s_IsBlank(*at); };
    if (ends()) {
        return at;
    }
    while (!ends() && s_IsSpace(*at)) {
        ++at;
    }
    const bool negative = !ends() && *at == '-';
    if (!ends() && (*at == '-' || *at == '+')) {
        ++at;
    }
    const char* digits = at;
    // Past 2^31 a number is beyond int either way; more digits need not be added up.
    constexpr std::int64_t kBeyond = std::int64_t(1) << 32;
    std::int64_t number = 0;
    for (; !ends() && *at >= '0' && *at <= '9'; ++at) {
        number = std::min(kBeyond, number * 10 + (*at - '0'));
    }
    number = negative ? -number : number;
    if (at == digits || !ends()) {
        reading = Reading::kNotWhole;
        while (!ends()) {
            ++at;
        }
    } else if (number > std::numeric_limits<int>::max() || number < std::numeric_limits<int>::min()) {
        reading = Reading::kBeyond;
    } else {
        written = static_cast<int>(number);
    }
    return at;
}

// Why the part [begin, end) is not read as written, for "the face on line N" to go before.
std::string s_Misread(const char* begin, const char* end, Reading reading)
{
    constexpr std::ptrdiff_t kShown = 40;
    const std::string written = end - begin <= kShown ? std::string(begin, end) : std::string(begin, kShown) + "...";
    if (reading == Reading::kNotWhole) {
        return fmt::format("has the index '{}', which is no whole number", written);
    }
    return fmt::format("has the index {}, beyond the 32-bit range the parser reads", written);
}

// One index group from `at` (the text before a slash, then up to two slash-led parts, the
// second slash of "1//3" starting the normal part), as the parser steps over it: its numbers
// into `numbers`, and why the parser misreads the first it does into `misread` (when empty).
// Returns where it ends.
const char* s_Corner(const char* at, const char* end, ObjCornerNumbers& numbers, std::string& misread)
{
    const auto take = [&](int part) {
        Reading reading = Reading::kNumber;
        const char* begin = at;
        at = s_Part(at, end, numbers[static_cast<std::size_t>(part)], reading);
        if (reading != Reading::kNumber && misread.empty()) {
            misread = s_Misread(begin, at, reading);
        }
    };
    numbers = {};
    take(0);
    if (at == end || *at != '/') {
        return at;
    }
    ++at;
    if (at != end && *at == '/') {
        ++at;
        take(2);
        return at;
    }
    take(1);
    if (at != end && *at == '/') {
        ++at;
        take(2);
    }
    return at;
}

// The line [begin, end), read up to its first NUL, when it is a face line: its corners' count
// into `face` and their numbers appended to `corners`; why the parser misreads the first
// number it does, into `misread`.
void s_Face(const char* begin, const char* end, ObjFaceLine& face, std::vector<ObjCornerNumbers>& corners,
            std::string& misread)
{
    if (const void* nul = std::memchr(begin, '\0', static_cast<std::size_t>(end - begin))) {
        end = static_cast<const char*>(nul);
    }
    if (s_Keyword(begin, end) != "f") {
        return;
    }
    for (const char* at = s_SkipBlanks(s_SkipBlanks(begin, end) + 2, end); at != end; ++face.corners) {
        at = s_SkipBlanks(s_Corner(at, end, corners.emplace_back(), misread), end);
    }
}

} // namespace

ObjFaceLines FindObjFaceLines(std::span<const std::byte> bytes)
{
    ObjFaceLines lines;
    const char* const start = reinterpret_cast<const char*>(bytes.data());
    const char* const end = start + bytes.size();
    std::array<std::size_t, 3> given{};
    std::string misread;
    const char* at = start;
    for (std::size_t line = 1; at != end; ++line) {
        const char* lineEnd = s_LineEnd(at, end);
        ObjFaceLine face{.line = line, .corners = 0, .before = given};
        s_Face(at, lineEnd, face, lines.corners, misread);
        if (face.corners >= 3) {
            lines.faces.push_back(face);
            if (!misread.empty() && lines.misread.empty()) {
                lines.misread = fmt::format("the face on line {} {}", line, misread);
            }
        } else {
            // The parser drops the face: its numbers go unused.
            lines.corners.resize(lines.corners.size() - face.corners);
        }
        misread.clear();
        const std::string_view keyword = s_Keyword(at, lineEnd);
        given[0] += keyword == "v" ? 1 : 0;
        given[1] += keyword == "vt" ? 1 : 0;
        given[2] += keyword == "vn" ? 1 : 0;
        at = lineEnd;
        if (at != end && *at == '\r' && at + 1 != end && at[1] == '\n') {
            ++at;
        }
        if (at != end) {
            ++at;
        }
    }
    return lines;
}

} // namespace orv::assets::loaders

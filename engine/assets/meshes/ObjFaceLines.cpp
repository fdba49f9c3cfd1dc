#include "engine/assets/meshes/ObjFaceLines.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

namespace orv::assets::loaders {

namespace {

bool s_IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Where the text of a line ends for the parser: at its end, or at a NUL byte.
bool s_EndsText(char c)
{
    return c == '\n' || c == '\r' || c == '\0';
}

// Where a part of an index group ends: a slash, a blank, or the end of the line's text.
bool s_EndsPart(char c)
{
    return c == '/' || s_IsBlank(c) || s_EndsText(c);
}

const char* s_SkipBlanks(const char* at, const char* end)
{
    while (at != end && s_IsBlank(*at)) {
        ++at;
    }
    return at;
}

// The first `c` from `at`, or end.
const char* s_Find(const char* at, const char* end, char c)
{
    const auto* found = static_cast<const char*>(std::memchr(at, c, static_cast<std::size_t>(end - at)));
    return found ? found : end;
}

// The C library's white space, which atoi skips before a number; a blank ends an index part.
bool s_IsSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

enum class Reading { kNumber, kNotWhole, kBeyond };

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

// s_Part for any text: white space (other than blanks) before the number, a plus sign, digits
// past int, and text that is no whole number. Kept out of line: files seldom need it.
[[gnu::noinline]] const char* s_AnyPart(const char* at, const char* end, int& written, std::string& misread)
{
    const char* const begin = at;
    written = 0;
    const auto ends = [&] { return at == end || s_EndsPart(*at); };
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
    Reading reading = Reading::kNumber;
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
    if (reading != Reading::kNumber && misread.empty()) {
        misread = s_Misread(begin, at, reading);
    }
    return at;
}

// One part of an index group ("12" of "12/3/4") from `at` up to its end (s_EndsPart): its
// number as atoi reads it there into `written` (0 for an empty part, which atoi reads past),
// and why that is not the number written into `misread`, when it is the first number so read.
// Returns where it ends. Always inlined: it is most of the reading of a face line.
[[gnu::always_inline]] inline const char* s_Part(const char* at, const char* end, int& written, std::string& misread)
{
    // As files write them: a minus sign or none, then up to 9 digits, which atoi reads as written.
    const char* const digits = at != end && *at == '-' ? at + 1 : at;
    const char* const most = end - digits > 9 ? digits + 9 : end;
    int number = 0;
    const char* next = digits;
    for (; next != most && static_cast<unsigned>(*next - '0') < 10; ++next) {
        number = number * 10 + (*next - '0');
    }
    if (next != digits && (next == end || s_EndsPart(*next))) {
        written = digits == at ? number : -number;
        return next;
    }
    return s_AnyPart(at, end, written, misread);
}

// One index group from `at` (the text before a slash, then up to two slash-led parts, the
// second slash of "1//3" starting the normal part), as the parser steps over it: its numbers
// into `numbers`, and why the parser misreads the first it does into `misread` (when empty).
// Returns where it ends.
const char* s_Corner(const char* at, const char* end, ObjCornerNumbers& numbers, std::string& misread)
{
    numbers = {};
    at = s_Part(at, end, numbers[0], misread);
    if (at == end || *at != '/') {
        return at;
    }
    ++at;
    if (at != end && *at == '/') {
        return s_Part(at + 1, end, numbers[2], misread);
    }
    at = s_Part(at, end, numbers[1], misread);
    if (at != end && *at == '/') {
        at = s_Part(at + 1, end, numbers[2], misread);
    }
    return at;
}

// The corners of the face line whose first corner is at or after `at` (past its blanks), up to
// the end of the line's text, into `corners`; why the parser misreads the first number it does,
// into `misread`. Returns where the text ends.
const char* s_FaceCorners(const char* at, const char* end, std::vector<ObjCornerNumbers>& corners, std::string& misread)
{
    corners.clear();
    for (at = s_SkipBlanks(at, end); at != end && !s_EndsText(*at);) {
        at = s_SkipBlanks(s_Corner(at, end, corners.emplace_back(), misread), end);
    }
    return at;
}

} // namespace

ObjFaceLineReader::ObjFaceLineReader(std::span<const std::byte> bytes)
    : m_At(reinterpret_cast<const char*>(bytes.data())), m_End(m_At + bytes.size()), m_Feed(s_Find(m_At, m_End, '\n')),
      m_Return(s_Find(m_At, m_End, '\r'))
{}

const char* ObjFaceLineReader::LineAfter(const char* at)
{
    if (at != m_End && *at == '\n') {
        return at + 1;
    }
    if (m_Feed < at) {
        m_Feed = s_Find(at, m_End, '\n');
    }
    if (m_Return < at) {
        m_Return = s_Find(at, m_End, '\r');
    }
    at = std::min(m_Feed, m_Return);
    if (at != m_End && *at == '\r' && at + 1 != m_End && at[1] == '\n') {
        ++at;
    }
    return at == m_End ? at : at + 1;
}

bool ObjFaceLineReader::Next(ObjFaceLine& face, std::vector<ObjCornerNumbers>& corners)
{
    m_Misread.clear();
    while (m_At != m_End) {
        const std::size_t line = m_Line++;
        // The statement, its blanks skipped: "f", "v", "vt" or "vn" before a blank.
        const char* at = s_SkipBlanks(m_At, m_End);
        const auto blankAt = [&](std::ptrdiff_t k) { return m_End - at > k && s_IsBlank(at[k]); };
        if (at != m_End && *at == 'f' && blankAt(1)) {
            std::string misread;
            m_At = LineAfter(s_FaceCorners(at + 2, m_End, corners, misread));
            if (corners.size() >= 3) {
                face = ObjFaceLine{.line = line, .corners = corners.size(), .before = m_Given};
                if (!misread.empty()) {
                    m_Misread = fmt::format("the face on line {} {}", line, misread);
                }
                return true;
            }
            continue;
        }
        if (at != m_End && *at == 'v') {
            if (blankAt(1)) {
                ++m_Given[0];
            } else if (m_End - at > 1 && (at[1] == 't' || at[1] == 'n') && blankAt(2)) {
                ++m_Given[at[1] == 't' ? 1 : 2];
            }
        }
        m_At = LineAfter(m_At);
    }
    return false;
}

std::string ObjFaceLineReader::FindMisread()
{
    ObjFaceLine face;
    std::vector<ObjCornerNumbers> corners;
    while (m_Misread.empty() && Next(face, corners)) {
    }
    return m_Misread;
}

} // namespace orv::assets::loaders

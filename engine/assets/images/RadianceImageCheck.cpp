#include "engine/assets/images/RadianceImageCheck.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace orv::assets::loaders {

namespace {

// The decoder's own limits: lines are read up to 1023 characters, sizes up to 2^24, and
// only widths from 8 to 32767 are run-length encoded.
constexpr std::size_t kLineLimit = 1023;
constexpr long kMaxDimension = 1 << 24;
constexpr long kMinRunLengthWidth = 8;
constexpr long kMaxRunLengthWidth = 32767;

constexpr const char* kZeroCount = "corrupt run-length data (a count of zero)";
constexpr const char* kCutShort = "run-length data cut short";
constexpr const char* kFlatCutShort = "Radiance pixel data cut short";
constexpr const char* kOldRunLength = "the old Radiance run-length coding (pixels of 1, 1, 1, n repeating the one "
                                      "before), which this reader does not take";
constexpr const char* kFlatAfterRunLength =
    "a flat Radiance scanline after run-length ones, which this reader does not take";

class Cursor {
public:
    explicit Cursor(std::span<const std::byte> bytes) : m_Bytes(bytes) {}

    bool AtEnd() const { return m_Position >= m_Bytes.size(); }
    std::size_t Left() const { return m_Bytes.size() - m_Position; }
    std::uint8_t Next() { return static_cast<std::uint8_t>(m_Bytes[m_Position++]); }
    void Skip(std::size_t count) { m_Position += count; }
    std::span<const std::byte> Rest() const { return m_Bytes.subspan(m_Position); }

    // One line without its '\n' (cut at the decoder's limit); false at the end of the data.
    bool Line(std::string& line)
    {
        if (AtEnd()) {
            return false;
        }
        line.clear();
        while (!AtEnd()) {
            const char c = static_cast<char>(Next());
            if (c == '\n') {
                break;
            }
            if (line.size() < kLineLimit) {
                line.push_back(c);
            }
        }
        return true;
    }

private:
    std::span<const std::byte> m_Bytes;
    std::size_t m_Position = 0;
};

bool StartsWith(std::span<const std::byte> bytes, std::string_view text)
{
    return bytes.size() >= text.size() && std::memcmp(bytes.data(), text.data(), text.size()) == 0;
}

// "-Y <height> +X <width>", read as the decoder reads it; false when it would refuse it.
bool ParseSize(const std::string& line, long& width, long& height)
{
    if (line.compare(0, 3, "-Y ") != 0) {
        return false;
    }
    char* end = nullptr;
    height = std::strtol(line.c_str() + 3, &end, 10);
    while (*end == ' ') {
        ++end;
    }
    if (std::strncmp(end, "+X ", 3) != 0) {
        return false;
    }
    width = std::strtol(end + 3, nullptr, 10);
    return width > 0 && height > 0 && width <= kMaxDimension && height <= kMaxDimension;
}

// One channel of one scanline: runs (count > 128) and literal spans filling width values.
// Returns a fault, or null; sets refused when the decoder itself would stop with an error.
const char* CheckChannel(Cursor& cursor, long width, bool& refused)
{
    long filled = 0;
    while (filled < width) {
        if (cursor.AtEnd()) {
            return kCutShort;
        }
        long count = cursor.Next();
        std::size_t payload = 0;
        if (count > 128) {
            count -= 128;
            payload = 1;
        } else if (count == 0) {
            return kZeroCount;
        } else {
            payload = static_cast<std::size_t>(count);
        }
        if (count > width - filled) {
            refused = true;
            return nullptr;
        }
        if (cursor.Left() < payload) {
            return kCutShort;
        }
        cursor.Skip(payload);
        filled += count;
    }
    return nullptr;
}

// A pixel 1, 1, 1, n outside run-length scanlines repeats the one before n times (shifted 8
// bits further for each such pixel in a row): the old coding, in which no pixel has those
// mantissas (one of a colour's three is 128 or more).
bool IsOldRunLength(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    return red == 1 && green == 1 && blue == 1;
}

// `count` flat pixels as the decoder reads them: it reads four bytes a pixel, leaving the
// pixel as its stack held it past the end of the data.
const char* CheckFlatPixels(const Cursor& cursor, std::uint64_t count)
{
    const std::span<const std::byte> rest = cursor.Rest();
    const std::uint64_t held = std::min<std::uint64_t>(count, rest.size() / 4);
    for (std::size_t at = 0; at < held * 4; at += 4) {
        if (IsOldRunLength(std::to_integer<std::uint8_t>(rest[at]), std::to_integer<std::uint8_t>(rest[at + 1]),
                           std::to_integer<std::uint8_t>(rest[at + 2]))) {
            return kOldRunLength;
        }
    }
    return held < count ? kFlatCutShort : nullptr;
}

} // namespace

const char* FindRadianceRunLengthFault(std::span<const std::byte> bytes)
{
    if (!StartsWith(bytes, "#?RADIANCE\n") && !StartsWith(bytes, "#?RGBE\n")) {
        return nullptr;
    }
    Cursor cursor(bytes);
    std::string line;
    cursor.Line(line); // the signature
    bool formatGiven = false;
    do {
        if (!cursor.Line(line)) {
            return nullptr; // no pixel data: nothing the decoder could loop on
        }
        formatGiven = formatGiven || line == "FORMAT=32-bit_rle_rgbe";
    } while (!line.empty());
    long width = 0;
    long height = 0;
    if (!formatGiven || !cursor.Line(line) || !ParseSize(line, width, height)) {
        return nullptr; // refused by the decoder
    }
    const auto pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    if (width < kMinRunLengthWidth || width > kMaxRunLengthWidth) {
        return CheckFlatPixels(cursor, pixels);
    }
    for (long row = 0; row < height; ++row) {
        if (cursor.Left() < 4) {
            return kCutShort;
        }
        const std::uint8_t c1 = cursor.Next();
        const std::uint8_t c2 = cursor.Next();
        const std::uint8_t high = cursor.Next();
        const std::uint8_t low = cursor.Next();
        if (c1 != 2 || c2 != 2 || (high & 0x80) != 0) {
            // Not run-length coded: the decoder takes these bytes for the first pixel and reads the
            // rest flat, after run-length scanlines too (writing over the rows before).
            if (row > 0) {
                return kFlatAfterRunLength;
            }
            return IsOldRunLength(c1, c2, high) ? kOldRunLength : CheckFlatPixels(cursor, pixels - 1);
        }
        if (((high << 8) | low) != width) {
            return nullptr; // refused by the decoder
        }
        for (int channel = 0; channel < 4; ++channel) {
            bool refused = false;
            if (const char* fault = CheckChannel(cursor, width, refused)) {
                return fault;
            }
            if (refused) {
                return nullptr;
            }
        }
    }
    return nullptr;
}

} // namespace orv::assets::loaders

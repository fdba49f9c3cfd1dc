#include "engine/assets/images/radiance/RadianceCheck.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

class Cursor {
public:
    explicit Cursor(std::span<const std::byte> bytes) : m_Bytes(bytes) {}

    bool AtEnd() const { return m_Position >= m_Bytes.size(); }
    std::size_t Position() const { return m_Position; }
    std::size_t Left() const { return m_Bytes.size() - m_Position; }
    std::uint8_t Next() { return static_cast<std::uint8_t>(m_Bytes[m_Position++]); }
    void Skip(std::size_t count) { m_Position += count; }
    std::span<const std::byte> Rest() const { return m_Bytes.subspan(m_Position); }

    // One line without its '\n' (cut at the decoder's limit), up to its first NUL byte (the decoder
    // holds it as a C string); false at the end of the data. The decoder keeps a character only
    // when more data follows it: a line the file ends in loses its last character.
    bool Line(std::string& line)
    {
        if (AtEnd()) {
            return false;
        }
        line.clear();
        for (char c = static_cast<char>(Next()); !AtEnd() && c != '\n'; c = static_cast<char>(Next())) {
            if (line.size() < kLineLimit) {
                line.push_back(c);
            }
        }
        if (const std::size_t nul = line.find('\0'); nul != std::string::npos) {
            line.resize(nul);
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

std::string Text(const char* fault)
{
    return fault ? fault : "";
}

// One side of the size, read as the decoder reads it: by strtol, whose long it keeps the low 32
// bits of. Every value past the decoder's limit or below zero is refused here, so that the
// picture checked is the one the decoder reads; `end` is set past the numeral.
std::string ReadSide(const char* text, const char*& end, const char* side, long& value)
{
    char* after = nullptr;
    errno = 0;
    value = std::strtol(text, &after, 10);
    end = after;
    if (errno != ERANGE && value >= 0 && value <= kMaxDimension) {
        return {};
    }
    const std::string_view numeral = std::string_view(text, after).substr(std::strspn(text, " \t\n\v\f\r"));
    return fmt::format("the Radiance {} {} is outside the 0 to {} this reader takes", side, numeral, kMaxDimension);
}

// "-Y <height> +X <width>", read as the decoder reads it; false when it would refuse the line,
// a fault when a side is one it would read otherwise than written or refuse unnamed.
std::expected<bool, std::string> ParseSize(const std::string& line, long& width, long& height)
{
    if (line.compare(0, 3, "-Y ") != 0) {
        return false;
    }
    const char* end = nullptr;
    if (std::string fault = ReadSide(line.c_str() + 3, end, "height", height); !fault.empty()) {
        return std::unexpected(std::move(fault));
    }
    end += std::strspn(end, " ");
    if (std::strncmp(end, "+X ", 3) != 0) {
        return false;
    }
    if (std::string fault = ReadSide(end + 3, end, "width", width); !fault.empty()) {
        return std::unexpected(std::move(fault));
    }
    return true;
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

// The decoder goes back to the first pixel for a flat scanline after run-length ones, and reads
// everything after a flat first scanline flat. A file mixing the two codings is handed to it in a
// copy with every scanline run-length coded, flat ones as literal spans of each channel (a copy of
// flat scanlines would start wrong where the first pixel reads as the start of a run-length one).
// The copy holds nothing until a scanline's coding differs from the first one's.
class RunLengthCopy {
public:
    RunLengthCopy(std::span<const std::byte> bytes, std::size_t dataStart, long width)
        : m_Bytes(bytes), m_DataStart(dataStart), m_Width(static_cast<std::size_t>(width))
    {}

    bool Started() const { return !m_Copy.empty(); }

    // The header, then the scanlines before `end`, all coded as the first one is.
    void Start(std::size_t end, bool runLength)
    {
        // A flat scanline of 4 * width bytes grows by its four-byte start and a count for each
        // 128 values of a channel, the rest is copied as it is: room for the whole copy at once.
        const std::size_t flatScanlines = m_Bytes.size() / (4 * m_Width);
        m_Copy.reserve(m_Bytes.size() + flatScanlines * (4 + 4 * ((m_Width + 127) / 128)));
        m_Copy.assign(m_Bytes.begin(), m_Bytes.begin() + static_cast<std::ptrdiff_t>(m_DataStart));
        Append(m_DataStart, end, runLength);
    }

    // Once started, the bytes from `start` to `end`: run-length scanlines as they are, else flat
    // ones.
    void Append(std::size_t start, std::size_t end, bool runLength)
    {
        if (!Started()) {
            return;
        }
        const std::span<const std::byte> scanlines = m_Bytes.subspan(start, end - start);
        if (runLength) {
            m_Copy.insert(m_Copy.end(), scanlines.begin(), scanlines.end());
            return;
        }
        for (std::size_t at = 0; at < scanlines.size(); at += 4 * m_Width) {
            AppendFlat(scanlines.subspan(at, 4 * m_Width));
        }
    }

    std::vector<std::byte> Take() { return std::move(m_Copy); }

private:
    void AppendFlat(std::span<const std::byte> pixels)
    {
        const std::size_t spans = (m_Width + 127) / 128;
        std::size_t at = m_Copy.size();
        m_Copy.resize(at + 4 + 4 * (spans + m_Width));
        std::byte* out = m_Copy.data();
        for (const std::size_t value : {std::size_t{2}, std::size_t{2}, m_Width >> 8, m_Width & 255}) {
            out[at++] = static_cast<std::byte>(value);
        }
        for (std::size_t channel = 0; channel < 4; ++channel) {
            for (std::size_t first = 0; first < m_Width; first += 128) {
                const std::size_t count = std::min<std::size_t>(128, m_Width - first);
                out[at++] = static_cast<std::byte>(count);
                for (std::size_t pixel = first; pixel < first + count; ++pixel) {
                    out[at++] = pixels[4 * pixel + channel];
                }
            }
        }
    }

    std::span<const std::byte> m_Bytes;
    std::size_t m_DataStart;
    std::size_t m_Width;
    std::vector<std::byte> m_Copy;
};

// Reads the header lines up to the size, as the decoder does; false when it refuses them (a file
// ending inside them among others), a fault when it would read a side otherwise than written.
std::expected<bool, std::string> ReadHeader(Cursor& cursor, long& width, long& height)
{
    std::string line;
    cursor.Line(line); // the signature
    bool formatGiven = false;
    do {
        if (!cursor.Line(line)) {
            return false;
        }
        formatGiven = formatGiven || line == "FORMAT=32-bit_rle_rgbe";
    } while (!line.empty());
    if (!formatGiven || !cursor.Line(line)) {
        return false;
    }
    return ParseSize(line, width, height);
}

// The channels of a run-length scanline that declares `declaredWidth` pixels (its first four
// bytes read); sets refused when the decoder itself would stop with an error.
const char* CheckRunLengthScanline(Cursor& cursor, long width, long declaredWidth, bool& refused)
{
    if (declaredWidth != width) {
        refused = true;
        return nullptr;
    }
    for (int channel = 0; channel < 4 && !refused; ++channel) {
        if (const char* fault = CheckChannel(cursor, width, refused)) {
            return fault;
        }
    }
    return nullptr;
}

// One scanline of a run-length width: run-length coded when its first four bytes say so, else
// flat pixels. Sets runLength to which, and refused when the decoder itself would stop with an
// error.
const char* CheckScanline(Cursor& cursor, long width, bool& runLength, bool& refused)
{
    const std::uint8_t c1 = cursor.Next();
    const std::uint8_t c2 = cursor.Next();
    const std::uint8_t high = cursor.Next();
    const std::uint8_t low = cursor.Next();
    runLength = c1 == 2 && c2 == 2 && (high & 0x80) == 0;
    if (runLength) {
        return CheckRunLengthScanline(cursor, width, (high << 8) | low, refused);
    }
    if (IsOldRunLength(c1, c2, high)) {
        return kOldRunLength;
    }
    if (const char* fault = CheckFlatPixels(cursor, static_cast<std::uint64_t>(width - 1))) {
        return fault;
    }
    cursor.Skip(4 * static_cast<std::size_t>(width - 1));
    return nullptr;
}

} // namespace

bool IsRadiance(std::span<const std::byte> bytes)
{
    return StartsWith(bytes, "#?RADIANCE\n") || StartsWith(bytes, "#?RGBE\n");
}

std::string FindRadianceRunLengthFault(std::span<const std::byte> bytes, std::vector<std::byte>& runLengthCopy)
{
    runLengthCopy.clear();
    if (!IsRadiance(bytes)) {
        return {};
    }
    Cursor cursor(bytes);
    long width = 0;
    long height = 0;
    if (const auto header = ReadHeader(cursor, width, height); !header || !*header) {
        return header ? std::string() : header.error();
    }
    if (width < kMinRunLengthWidth || width > kMaxRunLengthWidth) {
        return Text(CheckFlatPixels(cursor, static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height)));
    }
    RunLengthCopy copy(bytes, cursor.Position(), width);
    bool firstRunLength = true;
    for (long row = 0; row < height; ++row) {
        const std::size_t start = cursor.Position();
        if (cursor.Left() < 4) {
            return row > 0 && !firstRunLength ? kFlatCutShort : kCutShort;
        }
        bool runLength = false;
        bool refused = false;
        if (const char* fault = CheckScanline(cursor, width, runLength, refused)) {
            return fault;
        }
        firstRunLength = row == 0 ? runLength : firstRunLength;
        if (runLength != firstRunLength && !copy.Started()) {
            copy.Start(start, firstRunLength);
        }
        if (refused) { // the decoder refuses the scanline itself, in the copy as in the file
            copy.Append(start, bytes.size(), true);
            break;
        }
        copy.Append(start, cursor.Position(), runLength);
    }
    runLengthCopy = copy.Take();
    return {};
}

} // namespace orv::assets::loaders

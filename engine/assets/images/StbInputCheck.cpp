#include "engine/assets/images/StbInputCheck.h"

#include "engine/assets/images/StbInputCheckReader.h"

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>

namespace orv::assets::loaders {

namespace {

using stb_input::Reader;

std::uint32_t BigEndian32(std::span<const std::byte> bytes, std::size_t at)
{
    return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 | std::uint32_t(bytes[at + 2]) << 8 |
           std::uint32_t(bytes[at + 3]);
}

bool IsPnmSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Past white space and comments (from '#' to the end of the line); `c` is the character read last.
void SkipPnmSpace(Reader& reader, char& c)
{
    for (;;) {
        while (!reader.AtEnd() && IsPnmSpace(c)) {
            c = static_cast<char>(reader.Next());
        }
        if (reader.AtEnd() || c != '#') {
            return;
        }
        while (!reader.AtEnd() && c != '\n' && c != '\r') {
            c = static_cast<char>(reader.Next());
        }
    }
}

// Reads the digits the decoder takes for a number; none when their value passes INT_MAX.
std::optional<int> ReadPnmNumber(Reader& reader, char& c)
{
    std::int64_t value = 0;
    while (!reader.AtEnd() && c >= '0' && c <= '9') {
        value = value * 10 + (c - '0');
        if (value > INT_MAX) {
            return std::nullopt;
        }
        c = static_cast<char>(reader.Next());
    }
    return static_cast<int>(value);
}

constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool IsPng(std::span<const std::byte> bytes)
{
    return bytes.size() >= kPngSignature.size() &&
           std::memcmp(bytes.data(), kPngSignature.data(), kPngSignature.size()) == 0;
}

} // namespace

const char* FindPnmHeaderFault(std::span<const std::byte> bytes)
{
    Reader reader(bytes);
    const std::uint8_t kind = reader.Next();
    const std::uint8_t variant = reader.Next();
    if (kind != 'P' || (variant != '5' && variant != '6')) {
        return nullptr;
    }
    char c = static_cast<char>(reader.Next());
    std::optional<int> number;
    for (int i = 0; i < 3; ++i) { // width, height, largest value
        SkipPnmSpace(reader, c);
        if (!(number = ReadPnmNumber(reader, c))) {
            return "a PNM header number does not fit in 32 bits";
        }
    }
    // 16-bit samples are converted to four channels as if they were 8-bit, then read as 16-bit
    // from that buffer of half the size.
    return *number > 255 && *number <= 65535 ? "a 16-bit PNM file, which the decoder reads past its buffer" : nullptr;
}

const char* FindPngChunkFault(std::span<const std::byte> bytes)
{
    if (!IsPng(bytes)) {
        return nullptr;
    }
    for (std::size_t at = kPngSignature.size(); at + 8 <= bytes.size();) {
        const std::uint64_t length = BigEndian32(bytes, at);
        if (length + 12 > bytes.size() - at) {
            return "a PNG chunk declares more bytes than the file has left";
        }
        if (std::memcmp(bytes.data() + at + 4, "IEND", 4) == 0) {
            return nullptr;
        }
        at += 12 + length;
    }
    return nullptr;
}

std::vector<std::byte> WithoutEmptyPngDataChunks(std::span<const std::byte> bytes)
{
    if (!IsPng(bytes)) {
        return {};
    }
    std::vector<std::byte> kept;
    std::size_t copiedUpTo = 0;
    for (std::size_t at = kPngSignature.size(); at + 12 <= bytes.size();) {
        const std::uint64_t length = BigEndian32(bytes, at);
        const bool emptyData = length == 0 && std::memcmp(bytes.data() + at + 4, "IDAT", 4) == 0;
        if (emptyData) {
            kept.insert(kept.end(), bytes.begin() + static_cast<std::ptrdiff_t>(copiedUpTo),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at));
            copiedUpTo = at + 12;
        }
        at += 12 + length;
    }
    if (copiedUpTo == 0) {
        return {};
    }
    kept.insert(kept.end(), bytes.begin() + static_cast<std::ptrdiff_t>(copiedUpTo), bytes.end());
    return kept;
}

} // namespace orv::assets::loaders

#include "engine/assets/images/StbInputCheck.h"

#include "engine/assets/images/StbInputCheckReader.h"

#include <fmt/format.h>

#include <array>
#include <climits>
#include <cstdint>
#include <optional>

namespace orv::assets::loaders {

namespace {

using stb_input::Reader;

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

} // namespace

std::string FindPnmFault(std::span<const std::byte> bytes)
{
    Reader reader(bytes);
    const std::uint8_t kind = reader.Next();
    const std::uint8_t variant = reader.Next();
    if (kind != 'P' || (variant != '5' && variant != '6')) {
        return {};
    }
    char c = static_cast<char>(reader.Next());
    std::array<int, 3> numbers{}; // width, height, largest value
    bool lastHasDigits = false;
    for (int& number : numbers) {
        SkipPnmSpace(reader, c);
        lastHasDigits = !reader.AtEnd() && c >= '0' && c <= '9';
        const std::optional<int> read = ReadPnmNumber(reader, c);
        if (!read) {
            return "a PNM header number does not fit in 32 bits";
        }
        number = *read;
    }
    // The pixels start after the character that ends the largest value; the decoder stops a
    // number at the file's last byte without reading it.
    if (reader.AtEnd() && (!lastHasDigits || (c >= '0' && c <= '9'))) {
        return "the PNM file ends early, inside its header";
    }
    const auto [width, height, largest] = numbers;
    // 16-bit samples are converted to four channels as if they were 8-bit, then read as 16-bit
    // from that buffer of half the size.
    if (largest > 255) {
        return largest <= 65535 ? "a 16-bit PNM file, which the decoder reads past its buffer" : "";
    }
    // The decoder copies what the file has of the pixels and leaves the rest of its buffer as
    // it was.
    const std::uint64_t needed = std::uint64_t{variant == '6' ? 3u : 1u} * static_cast<std::uint64_t>(width) *
                                 static_cast<std::uint64_t>(height);
    const std::uint64_t left = bytes.size() - reader.Position();
    if (left < needed) {
        return fmt::format("the PNM pixel data ends early: {} of the {} bytes its rows need", left, needed);
    }
    return {};
}

} // namespace orv::assets::loaders

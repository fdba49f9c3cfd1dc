// The PNM checks of PnmCheck.h: the header and pixel data as the decoder reads them.
#include "engine/assets/images/pnm/PnmCheck.h"

#include "engine/assets/images/stb/StbByteReader.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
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

namespace {

// A binary PNM header read as the decoder reads it.
struct PnmHeader {
    bool colour = false;
    std::array<int, 3> numbers{}; // width, height, largest value
    bool fits = true;             // every number fits in 32 bits
    bool digits = true;           // every number starts with a digit
    bool whole = true;            // the file goes on past the header
    std::size_t pixelsStart = 0;
};

std::optional<PnmHeader> ReadPnmHeader(std::span<const std::byte> bytes)
{
    if (!IsPnm(bytes)) {
        return std::nullopt;
    }
    Reader reader(bytes);
    reader.Skip(1); // 'P'
    PnmHeader header{.colour = reader.Next() == '6'};
    char c = static_cast<char>(reader.Next());
    bool lastHasDigits = false;
    for (int& number : header.numbers) {
        SkipPnmSpace(reader, c);
        lastHasDigits = !reader.AtEnd() && c >= '0' && c <= '9';
        header.digits = header.digits && lastHasDigits;
        const std::optional<int> read = ReadPnmNumber(reader, c);
        if (!read) {
            header.fits = false;
            return header;
        }
        number = *read;
    }
    // The pixels start after the character that ends the largest value; the decoder stops a
    // number at the file's last byte without reading it.
    header.whole = !(reader.AtEnd() && (!lastHasDigits || (c >= '0' && c <= '9')));
    header.pixelsStart = reader.Position();
    return header;
}

} // namespace

bool IsPnm(std::span<const std::byte> bytes)
{
    Reader reader(bytes);
    const std::uint8_t kind = reader.Next();
    const std::uint8_t variant = reader.Next();
    return kind == 'P' && (variant == '5' || variant == '6');
}

std::string FindPnmFault(std::span<const std::byte> bytes)
{
    const std::optional<PnmHeader> header = ReadPnmHeader(bytes);
    if (!header) {
        return {};
    }
    if (!header->fits) {
        return "a PNM header number does not fit in 32 bits";
    }
    if (!header->whole) {
        return "the PNM file ends early, inside its header";
    }
    // A sign or any other character where a number starts ends it with no digits: the decoder
    // takes it, and every number after it, as 0.
    if (!header->digits) {
        return "a PNM header number does not start with a digit";
    }
    const auto [width, height, largest] = header->numbers;
    // 16-bit samples are converted to four channels as if they were 8-bit, then read as 16-bit
    // from that buffer of half the size.
    if (largest > 255) {
        return largest <= 65535 ? "a 16-bit PNM file, which the decoder reads past its buffer" : "";
    }
    if (largest == 0) {
        return "a PNM file whose largest value is 0";
    }
    // The decoder copies what the file has of the pixels and leaves the rest of its buffer as
    // it was.
    const std::uint64_t needed = std::uint64_t{header->colour ? 3u : 1u} * static_cast<std::uint64_t>(width) *
                                 static_cast<std::uint64_t>(height);
    const std::uint64_t left = bytes.size() - header->pixelsStart;
    if (left < needed) {
        return fmt::format("the PNM pixel data ends early: {} of the {} bytes its rows need", left, needed);
    }
    return {};
}

void MendPnmPicture(std::span<const std::byte> bytes, std::span<std::uint8_t> rgba, std::size_t /*width*/)
{
    const std::optional<PnmHeader> header = ReadPnmHeader(bytes);
    if (!header || !header->fits) {
        return;
    }
    // Samples of 0 to `largest` stretched to 0 to 255, rounded as Pillow rounds them (to the
    // nearest, halves to even); alpha stays.
    const int largest = header->numbers[2];
    if (largest <= 0 || largest >= 255) {
        return;
    }
    std::array<std::uint8_t, 256> stretched{};
    for (std::size_t v = 0; v < stretched.size(); ++v) {
        stretched[v] = static_cast<std::uint8_t>(std::min(255.0, std::nearbyint(double(v) / largest * 255.0)));
    }
    for (std::size_t i = 0; i < rgba.size(); ++i) {
        if (i % 4 != 3) {
            rgba[i] = stretched[rgba[i]];
        }
    }
}

} // namespace orv::assets::loaders

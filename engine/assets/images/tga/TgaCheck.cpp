// The TGA checks of TgaCheck.h: the header, colour map and pixel data as the decoder reads
// them.
#include "engine/assets/images/tga/TgaCheck.h"

#include "engine/assets/images/stb/StbByteReader.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace orv::assets::loaders {

namespace {

using stb_input::Reader;

// A TGA header the decoder takes (18 bytes, little-endian): what its test reads, and more.
struct TgaHeader {
    static constexpr std::size_t kSize = 18;
    static constexpr std::size_t kMapStartField = 3;
    static constexpr std::size_t kMapLengthField = 5;
    static constexpr std::uint32_t kMaxMapLength = 0xFFFF;
    static constexpr std::uint32_t kRightToLeft = 0x10; // a descriptor bit

    std::uint32_t idLength = 0; // the image ID field before the colour map
    bool colourMapped = false;
    bool runLength = false;
    std::uint32_t mapStart = 0;  // the index of the first entry stored
    std::uint32_t mapLength = 0; // the entries stored
    std::uint32_t mapBits = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint32_t bitsPerPixel = 0; // an index's, in a colour-mapped file
    std::uint32_t descriptor = 0;

    // 15- and 16-bit entries and pixels take two bytes each.
    std::uint64_t EntryBytes() const { return (mapBits + 7) / 8; }
    std::uint64_t PixelBytes() const { return (bitsPerPixel + 7) / 8; }
    std::uint64_t MapOffset() const { return kSize + idLength; }
    std::uint64_t MapBytes() const { return colourMapped ? mapLength * EntryBytes() : 0; }
    // Where the decoder reads the pixels when the map starts at entry 0 (it skips as many
    // bytes as the first entry's index before the map).
    std::uint64_t DataOffset() const { return MapOffset() + MapBytes(); }
    std::uint64_t Pixels() const { return width * height; }
};

bool IsTgaDepth(std::uint32_t bits)
{
    return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

// The header of a file the decoder reads as TGA, or none.
std::optional<TgaHeader> ReadTgaHeader(std::span<const std::byte> bytes)
{
    Reader reader(bytes);
    TgaHeader header;
    header.idLength = reader.Next();
    const std::uint8_t mapType = reader.Next();
    const std::uint8_t imageType = reader.Next();
    header.mapStart = reader.NextLittle16();
    header.mapLength = reader.NextLittle16();
    header.mapBits = reader.Next();
    reader.Skip(4); // the origin, which the decoder ignores
    header.width = reader.NextLittle16();
    header.height = reader.NextLittle16();
    header.bitsPerPixel = reader.Next();
    header.descriptor = reader.Next();
    header.colourMapped = mapType == 1;
    header.runLength = imageType >= 8;
    const bool taken = header.colourMapped
                           ? (imageType == 1 || imageType == 9) && IsTgaDepth(header.mapBits) &&
                                 (header.bitsPerPixel == 8 || header.bitsPerPixel == 16)
                           : mapType == 0 && (imageType == 2 || imageType == 3 || imageType == 10 || imageType == 11);
    if (!taken || header.width == 0 || header.height == 0 || !IsTgaDepth(header.bitsPerPixel)) {
        return std::nullopt;
    }
    return header;
}

// The bytes from `offset` on, none when the file ends before.
std::uint64_t BytesFrom(std::span<const std::byte> bytes, std::uint64_t offset)
{
    return bytes.size() > offset ? bytes.size() - offset : 0;
}

// Packets of a count byte (the top bit: one value repeated, else as many values as the
// count) filling the pixels, across rows as the decoder takes them. It reads zeros past the
// end of the file, so a file cut short would come out black or transparent from there.
std::string FindRunLengthFault(std::span<const std::byte> bytes, const TgaHeader& header)
{
    const std::uint64_t pixels = header.Pixels();
    const std::span<const std::byte> data =
        bytes.subspan(std::min<std::uint64_t>(header.DataOffset(), bytes.size())); // empty if the file ends before
    const std::uint64_t pixelBytes = header.PixelBytes();
    std::uint64_t at = 0;
    std::uint64_t done = 0;
    while (done < pixels && at < data.size()) {
        const auto command = std::to_integer<std::uint32_t>(data[at++]);
        const std::uint64_t count = std::min<std::uint64_t>(1 + (command & 127), pixels - done);
        const std::uint64_t storedBytes = ((command & 128) != 0 ? 1 : count) * pixelBytes;
        if (data.size() - at < storedBytes) {
            done += (data.size() - at) / pixelBytes; // the whole pixels before the end (none of a repeated one)
            break;
        }
        at += storedBytes;
        done += count;
    }
    if (done == pixels) {
        return {};
    }
    return fmt::format("the TGA run-length pixel data ends early: its {} bytes hold {} of the {} pixels", data.size(),
                       done, pixels);
}

} // namespace

std::vector<std::byte> WithTgaColourMapFromEntryZero(std::span<const std::byte> bytes)
{
    const std::optional<TgaHeader> header = ReadTgaHeader(bytes);
    if (!header || !header->colourMapped || header->mapStart == 0 || header->mapLength == 0 ||
        bytes.size() < header->DataOffset()) {
        return {}; // nothing to move, or a map cut short, which FindTgaFault names
    }
    const std::uint32_t length = std::min(header->mapStart + header->mapLength, TgaHeader::kMaxMapLength);
    const std::uint32_t blank = std::min(header->mapStart, length);
    const auto mapOffset = static_cast<std::ptrdiff_t>(header->MapOffset());
    std::vector<std::byte> out(bytes.begin(), bytes.begin() + mapOffset);
    out.resize(out.size() + blank * header->EntryBytes());
    out.insert(out.end(), bytes.begin() + mapOffset,
               bytes.begin() + mapOffset + static_cast<std::ptrdiff_t>((length - blank) * header->EntryBytes()));
    out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(header->DataOffset()), bytes.end());
    for (const auto& [field, value] :
         {std::pair{TgaHeader::kMapStartField, 0u}, std::pair{TgaHeader::kMapLengthField, length}}) {
        out[field] = static_cast<std::byte>(value & 0xFF);
        out[field + 1] = static_cast<std::byte>(value >> 8);
    }
    return out;
}

std::string FindTgaFault(std::span<const std::byte> bytes)
{
    const std::optional<TgaHeader> header = ReadTgaHeader(bytes);
    if (!header || (header->colourMapped && header->mapLength == 0)) {
        return {}; // not TGA, or a colour map of no entries, which the decoder refuses
    }
    if (const std::uint64_t held = BytesFrom(bytes, header->MapOffset()); held < header->MapBytes()) {
        return fmt::format("the TGA colour map ends early: {} of {} bytes", held, header->MapBytes());
    }
    if (header->runLength) {
        return FindRunLengthFault(bytes, *header);
    }
    const std::uint64_t needed = header->Pixels() * header->PixelBytes();
    if (const std::uint64_t held = BytesFrom(bytes, header->DataOffset()); held < needed) {
        return fmt::format("the TGA pixel data ends early: {} of {} bytes", held, needed);
    }
    return {};
}

bool IsTga(std::span<const std::byte> bytes)
{
    return ReadTgaHeader(bytes).has_value();
}

void MendTgaPicture(std::span<const std::byte> bytes, std::span<std::uint8_t> rgba, std::size_t width)
{
    const std::optional<TgaHeader> header = ReadTgaHeader(bytes);
    if (!header || (header->descriptor & TgaHeader::kRightToLeft) == 0) {
        return;
    }
    constexpr std::size_t kTexelBytes = 4;
    const std::size_t rowBytes = width * kTexelBytes;
    for (std::size_t row = 0; row + rowBytes <= rgba.size(); row += rowBytes) {
        std::uint8_t* left = rgba.data() + row;
        std::uint8_t* right = left + rowBytes - kTexelBytes;
        for (; left < right; left += kTexelBytes, right -= kTexelBytes) {
            std::swap_ranges(left, left + kTexelBytes, right);
        }
    }
}

} // namespace orv::assets::loaders

// The BMP checks of BmpCheck.h: the header, palette and pixels as the decoder reads them.
#include "engine/assets/images/bmp/BmpCheck.h"

#include "engine/assets/images/stb/StbByteReader.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace orv::assets::loaders {

namespace {

using stb_input::Reader;

// A BMP header as the decoder reads it (little-endian; an OS/2 version-1 header has 16-bit
// sizes and 3-byte palette entries).
struct BmpHeader {
    static constexpr std::size_t kFileHeaderSize = 14;
    static constexpr std::size_t kOffsetField = 10;
    static constexpr std::uint32_t kOs2HeaderSize = 12;
    static constexpr std::int64_t kMaxPaletteSize = 256;

    std::int64_t offset = 0; // where the pixel data starts
    std::uint32_t headerSize = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0; // rows either way up
    std::uint32_t bitsPerPixel = 0;
    std::int32_t compression = 0;  // 0: none; 3: bit fields
    std::uint32_t coloursUsed = 0; // the palette's entries; 0: as many as the depth has
    std::size_t headerEnd = 0;     // past the header and any colour masks after it

    bool Os2() const { return headerSize == kOs2HeaderSize; }
    bool HeaderSizeTaken() const
    {
        return Os2() || headerSize == 40 || headerSize == 56 || headerSize == 108 || headerSize == 124;
    }
    bool Indexed() const { return bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8; }
    // Pixels the decoder reads straight after the header: it refuses any other start.
    bool Direct() const { return bitsPerPixel >= (Os2() ? 24u : 16u); }
    std::size_t PaletteStart() const { return kFileHeaderSize + headerSize; }
    std::size_t EntrySize() const { return Os2() ? 3 : 4; }
    std::int64_t DepthColours() const { return std::int64_t{1} << bitsPerPixel; }
    // The entries the file gives its palette (an OS/2 version-1 header does not say).
    std::int64_t DeclaredPaletteSize() const { return coloursUsed != 0 ? coloursUsed : DepthColours(); }
    // The entries between the palette's start and the pixel data.
    std::int64_t PaletteRoom() const
    {
        const std::int64_t bytes = offset - static_cast<std::int64_t>(PaletteStart());
        return bytes < 0 ? -1 : bytes / static_cast<std::int64_t>(EntrySize());
    }
    // The entries the decoder reads into its palette of 256 (it refuses none or more than 256,
    // but takes a negative count and reads none): counted from where the pixel data starts,
    // four short in an OS/2 version-1 file, whose header it takes as 24 bytes long.
    std::int64_t DecoderPaletteSize() const
    {
        if (Os2()) {
            return (offset - static_cast<std::int64_t>(kFileHeaderSize) - 24) / 3; // rounded toward zero
        }
        const std::int64_t bytes = offset - static_cast<std::int64_t>(PaletteStart());
        return bytes >= 0 ? bytes / 4 : -((-bytes + 3) / 4); // rounded down
    }
};

// The header size of a file that starts "BM", or none.
std::optional<std::uint32_t> BmpHeaderSize(std::span<const std::byte> bytes)
{
    Reader reader(bytes);
    if (reader.Next() != 'B' || reader.Next() != 'M') {
        return std::nullopt;
    }
    reader.Skip(12); // file size, reserved, offset
    return reader.NextLittle32();
}

// The header of a BMP file the decoder reads past its header, or none.
std::optional<BmpHeader> ReadBmpHeader(std::span<const std::byte> bytes)
{
    Reader reader(bytes);
    if (reader.Next() != 'B' || reader.Next() != 'M') {
        return std::nullopt;
    }
    reader.Skip(8); // file size, reserved
    BmpHeader header;
    header.offset = static_cast<std::int32_t>(reader.NextLittle32());
    header.headerSize = reader.NextLittle32();
    if (header.offset < 0 || !header.HeaderSizeTaken()) {
        return std::nullopt;
    }
    if (header.Os2()) {
        header.width = reader.NextLittle16();
        header.height = reader.NextLittle16();
    } else {
        header.width = reader.NextLittle32();
        header.height = static_cast<std::uint32_t>(std::llabs(static_cast<std::int32_t>(reader.NextLittle32())));
    }
    constexpr std::uint32_t kLargestSide = 1u << 24; // the decoder's own bound
    if (header.width > kLargestSide || header.height > kLargestSide || reader.NextLittle16() != 1) {
        return std::nullopt;
    }
    header.bitsPerPixel = reader.NextLittle16();
    header.headerEnd = header.PaletteStart();
    if (!header.Os2()) {
        header.compression = static_cast<std::int32_t>(reader.NextLittle32());
        const bool bitFields = header.compression == 3;
        if (header.compression == 1 || header.compression == 2 || header.compression >= 4 ||
            (bitFields && header.bitsPerPixel != 16 && header.bitsPerPixel != 32)) {
            return std::nullopt;
        }
        reader.Skip(12); // image size, resolution
        header.coloursUsed = reader.NextLittle32();
        if (bitFields && header.headerSize <= 56) {
            header.headerEnd += 12; // the red, green and blue masks follow a short header
        }
    }
    return header;
}

// `bytes` with the span from `keepEnd` to the pixel data replaced by `padding` zero bytes, and
// the pixel data's offset set to match.
std::vector<std::byte> WithPixelsAt(std::span<const std::byte> bytes, std::size_t keepEnd, std::size_t padding,
                                    std::size_t offset)
{
    std::vector<std::byte> out(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keepEnd));
    out.resize(keepEnd + padding);
    out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset), bytes.end());
    const auto newOffset = static_cast<std::uint32_t>(keepEnd + padding);
    for (std::size_t i = 0; i < 4; ++i) {
        out[BmpHeader::kOffsetField + i] = static_cast<std::byte>(newOffset >> (8 * i));
    }
    return out;
}

// The first palette index of a pixel, read where the decoder reads it, that is `entries` or
// more; none when every one is below. Rows are padded to 4 bytes; the bits of a row's last
// byte past its width are not pixels, and what lies past the file reads as zeros.
std::optional<unsigned> FirstIndexPast(std::span<const std::byte> bytes, const BmpHeader& header, std::int64_t entries)
{
    const std::uint64_t bits = header.bitsPerPixel;
    const std::uint64_t rowBytes = (header.width * bits + 7) / 8;
    const std::uint64_t stride = (rowBytes + 3) & ~std::uint64_t{3};
    const unsigned mask = (1u << bits) - 1;
    for (std::uint64_t y = 0, row = static_cast<std::uint64_t>(header.offset); y < header.height && row < bytes.size();
         ++y, row += stride) {
        const std::uint64_t inFile = std::min<std::uint64_t>(header.width, (bytes.size() - row) * 8 / bits);
        for (std::uint64_t x = 0; x < inFile; ++x) {
            const auto byte = std::to_integer<unsigned>(bytes[row + x * bits / 8]);
            const unsigned index = byte >> (8 - bits - x * bits % 8) & mask;
            if (index >= entries) {
                return index;
            }
        }
    }
    return std::nullopt;
}

} // namespace

std::vector<std::byte> WithBmpPixelsWhereTheDecoderReadsThem(std::span<const std::byte> bytes)
{
    const std::optional<BmpHeader> header = ReadBmpHeader(bytes);
    if (!header || header->offset > static_cast<std::int64_t>(bytes.size())) {
        return {};
    }
    const auto offset = static_cast<std::size_t>(header->offset);
    if (header->Direct()) {
        if (offset <= header->headerEnd) {
            return {};
        }
        return WithPixelsAt(bytes, header->headerEnd, 0, offset); // a palette or a gap before the pixels
    }
    if (!header->Indexed() || header->PaletteRoom() < 1) {
        return {};
    }
    std::int64_t entries = 0;
    std::size_t padding = 0;
    if (header->Os2()) {
        // Twelve bytes more before the pixels make the decoder read the whole palette.
        entries = std::min(header->PaletteRoom(), header->DepthColours());
        padding = 12;
    } else if (header->PaletteRoom() > BmpHeader::kMaxPaletteSize &&
               header->DeclaredPaletteSize() <= BmpHeader::kMaxPaletteSize) {
        entries = header->DeclaredPaletteSize(); // a gap after the palette, which the decoder counts as more of it
    } else {
        return {};
    }
    return WithPixelsAt(bytes, header->PaletteStart() + static_cast<std::size_t>(entries) * header->EntrySize(),
                        padding, offset);
}

bool IsBmp(std::span<const std::byte> bytes)
{
    const std::optional<std::uint32_t> size = BmpHeaderSize(bytes);
    return size && BmpHeader{.headerSize = *size}.HeaderSizeTaken();
}

std::string FindBmpHeaderNotTaken(std::span<const std::byte> bytes)
{
    // The header sizes of OS/2 version 2 (16 to 64 bytes) and of the 52-byte version 2.
    if (const std::optional<std::uint32_t> size = BmpHeaderSize(bytes);
        size && *size >= 16 && *size <= 64 && !BmpHeader{.headerSize = *size}.HeaderSizeTaken()) {
        return fmt::format("a BMP header of {} bytes, which this reader does not take", *size);
    }
    return {};
}

std::string FindBmpFault(std::span<const std::byte> bytes)
{
    const std::optional<BmpHeader> header = ReadBmpHeader(bytes);
    if (!header) {
        return {};
    }
    // The decoder reads the compression as a signed number and decodes a value past 2^31 as
    // none (Pillow and ImageMagick refuse it).
    if (header->compression < 0) {
        return fmt::format("a BMP compression of {}, which this reader does not take",
                           static_cast<std::uint32_t>(header->compression));
    }
    if (header->Direct()) {
        return {};
    }
    if (!header->Indexed()) {
        return fmt::format("a BMP of {} bits per pixel, which this reader does not take", header->bitsPerPixel);
    }
    const std::int64_t read = header->DecoderPaletteSize();
    if (read <= 0) {
        return "a BMP palette image whose pixel data leaves no room for its palette";
    }
    if (read > BmpHeader::kMaxPaletteSize) {
        return fmt::format("a BMP palette of {} entries, more than the 256 this reader takes", read);
    }
    if (header->width == 0 || header->height == 0) {
        return {};
    }
    // Entries the decoder reads past those the file declares are not colours (a gap before the
    // pixel data): a pixel using one is as wrong as one past the entries read.
    const std::int64_t entries = std::min(read, header->DeclaredPaletteSize());
    if (entries >= header->DepthColours()) {
        return {}; // every index has its entry
    }
    if (const std::optional<unsigned> index = FirstIndexPast(bytes, *header, entries)) {
        return fmt::format("a BMP pixel uses palette entry {}, past the {} {} of its palette", *index, entries,
                           entries == 1 ? "entry" : "entries");
    }
    return {};
}

std::string FindBmpPixelsCutShort(std::span<const std::byte> bytes)
{
    const std::optional<BmpHeader> header = ReadBmpHeader(bytes);
    if (!header || header->compression < 0) {
        return {}; // not a BMP the decoder reads pixels of (FindBmpFault names a negative compression)
    }
    const std::uint32_t bits = header->bitsPerPixel;
    const std::int64_t palette = header->DecoderPaletteSize();
    const bool taken = header->Direct() ? bits == 16 || bits == 24 || bits == 32
                                        : header->Indexed() && palette > 0 && palette <= BmpHeader::kMaxPaletteSize;
    // Each row's pixels, then its padding, which the last row needs none of.
    const std::uint64_t rowBytes = (std::uint64_t{header->width} * bits + 7) / 8;
    const std::uint64_t stride = (rowBytes + 3) & ~std::uint64_t{3};
    const std::uint64_t needed = header->height == 0 ? 0 : (header->height - 1) * stride + rowBytes;
    const auto start = static_cast<std::uint64_t>(header->offset);
    const std::uint64_t held = bytes.size() > start ? bytes.size() - start : 0;
    if (!taken || held >= needed) {
        return {};
    }
    return fmt::format("the BMP pixel data ends early: {} of the {} bytes its rows need", held, needed);
}

void MendBmpPicture(std::span<const std::byte> bytes, std::span<std::uint8_t> rgba, std::size_t /*width*/)
{
    const std::optional<BmpHeader> header = ReadBmpHeader(bytes);
    if (!header || header->Os2() || header->bitsPerPixel != 32 || header->compression != 0) {
        return;
    }
    for (std::size_t alpha = 3; alpha < rgba.size(); alpha += 4) {
        rgba[alpha] = 255;
    }
}

} // namespace orv::assets::loaders

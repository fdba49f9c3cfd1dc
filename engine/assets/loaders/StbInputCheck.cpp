#include "engine/assets/loaders/StbInputCheck.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace orv::assets::loaders {

namespace {

constexpr int kMaxHuffmanCodes = 256;

// Reads as the decoder does: zeros past the end.
class Reader {
public:
    explicit Reader(std::span<const std::byte> bytes) : m_Bytes(bytes) {}

    bool AtEnd() const { return m_Position >= m_Bytes.size(); }
    std::uint8_t Next() { return AtEnd() ? 0 : static_cast<std::uint8_t>(m_Bytes[m_Position++]); }
    // The operands of | are not read in any set order: one byte at a time.
    int Next16()
    {
        const int high = Next();
        return high << 8 | Next();
    }
    std::uint32_t NextLittle16()
    {
        const std::uint32_t low = Next();
        return low | std::uint32_t(Next()) << 8;
    }
    std::uint32_t NextLittle32()
    {
        const std::uint32_t low = NextLittle16();
        return low | NextLittle16() << 16;
    }
    void Skip(std::size_t count) { m_Position += count; }

private:
    std::span<const std::byte> m_Bytes;
    std::size_t m_Position = 0;
};

// The marker code after an 0xFF already read, past any fill bytes.
std::uint8_t MarkerCode(Reader& reader)
{
    std::uint8_t marker = reader.Next();
    while (marker == 0xFF && !reader.AtEnd()) {
        marker = reader.Next();
    }
    return marker;
}

// The next marker, skipping anything before its 0xFF; 0xFF at the end of the data.
std::uint8_t NextMarker(Reader& reader)
{
    while (!reader.AtEnd()) {
        if (reader.Next() == 0xFF) {
            return MarkerCode(reader);
        }
    }
    return 0xFF;
}

enum class Segment { Fine, Refused, Fault };

// The tables of one DHT segment, counted as the decoder counts them.
Segment CheckHuffmanTables(Reader& reader)
{
    int left = reader.Next16() - 2;
    while (left > 0) {
        const std::uint8_t classAndSlot = reader.Next();
        if ((classAndSlot >> 4) > 1 || (classAndSlot & 15) > 3) {
            return Segment::Refused;
        }
        int codes = 0;
        for (int length = 0; length < 16; ++length) {
            codes += reader.Next();
        }
        if (codes > kMaxHuffmanCodes) {
            return Segment::Fault;
        }
        reader.Skip(static_cast<std::size_t>(codes));
        left -= 17 + codes;
    }
    return left == 0 ? Segment::Fine : Segment::Refused;
}

// What a marker the decoder meets before a frame it takes (baseline, extended or progressive
// Huffman coding) says the file is, when it is a kind the decoder does not take; the decoder
// itself calls each an unknown marker.
const char* JpegKindNotTaken(std::uint8_t marker)
{
    switch (marker) {
    case 0xC3:
        return "a lossless JPEG, which this reader does not take";
    case 0xC5:
    case 0xC6:
    case 0xC7:
    case 0xDE: // hierarchical progression
        return "a hierarchical JPEG, which this reader does not take";
    case 0xC9:
    case 0xCA:
    case 0xCB:
    case 0xCC: // arithmetic-coding conditioning
    case 0xCD:
    case 0xCE:
    case 0xCF:
        return "an arithmetic-coded JPEG, which this reader does not take";
    default:
        return nullptr;
    }
}

bool IsScanDataMarker(std::uint8_t marker)
{
    return marker == 0x00 || (marker >= 0xD0 && marker <= 0xD8); // stuffing, restarts, a stray start
}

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
        const auto compression = static_cast<std::int32_t>(reader.NextLittle32());
        const bool bitFields = compression == 3;
        if (compression == 1 || compression == 2 || compression >= 4 ||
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

std::string FindBmpFault(std::span<const std::byte> bytes)
{
    Reader reader(bytes);
    if (reader.Next() != 'B' || reader.Next() != 'M') {
        return {};
    }
    reader.Skip(12); // file size, reserved, offset
    // The header sizes of OS/2 version 2 (16 to 64 bytes) and of the 52-byte version 2 the
    // decoder calls an unknown image type.
    if (const std::uint32_t size = reader.NextLittle32();
        size >= 16 && size <= 64 && !BmpHeader{.headerSize = size}.HeaderSizeTaken()) {
        return fmt::format("a BMP header of {} bytes, which this reader does not take", size);
    }
    const std::optional<BmpHeader> header = ReadBmpHeader(bytes);
    if (!header || header->Direct()) {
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

const char* FindJpegFault(std::span<const std::byte> bytes)
{
    Reader reader(bytes);
    if (reader.Next() != 0xFF || MarkerCode(reader) != 0xD8) {
        return nullptr;
    }
    // Any marker the decoder could act on is looked at: where it would stop with an error
    // first, the walk goes on regardless.
    bool frameSeen = false;
    while (!reader.AtEnd()) {
        const std::uint8_t marker = NextMarker(reader);
        if (marker == 0xD9) {
            return nullptr;
        }
        if (!frameSeen) {
            if (const char* kind = JpegKindNotTaken(marker)) {
                return kind;
            }
            frameSeen = marker >= 0xC0 && marker <= 0xC2;
        }
        if (IsScanDataMarker(marker) || marker == 0xFF) {
            continue;
        }
        if (marker == 0xC4) {
            const Segment tables = CheckHuffmanTables(reader);
            if (tables == Segment::Fault) {
                return "a JPEG Huffman table declares more than 256 codes";
            }
            if (tables == Segment::Refused) {
                return nullptr;
            }
            continue;
        }
        // Every other segment by its length; the scan data after a scan header is stepped
        // through by the marker search.
        const int length = reader.Next16();
        if (length < 2) {
            return nullptr;
        }
        reader.Skip(static_cast<std::size_t>(length - 2));
    }
    return nullptr;
}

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

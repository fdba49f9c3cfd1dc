// The PNG input checks of StbInputCheck.h: the chunks, the palette and the image data as the
// decoder reads them.
#include "engine/assets/images/StbInputCheck.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

namespace orv::assets::loaders {

namespace {

constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool IsPng(std::span<const std::byte> bytes)
{
    return bytes.size() >= kPngSignature.size() &&
           std::memcmp(bytes.data(), kPngSignature.data(), kPngSignature.size()) == 0;
}

std::uint32_t BigEndian32(std::span<const std::byte> bytes, std::size_t at)
{
    return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 | std::uint32_t(bytes[at + 2]) << 8 |
           std::uint32_t(bytes[at + 3]);
}

struct PngChunk {
    std::size_t at = 0; // where its length field starts
    std::span<const std::byte> type;
    std::span<const std::byte> data;

    bool Is(const char (&name)[5]) const { return std::memcmp(type.data(), name, 4) == 0; }
};

enum class PngWalk { EndChunk, FileEnd, ChunkPastFileEnd };

// Where a walk over the chunks stopped: at the end chunk, at the end of the file (maybe inside
// a chunk's length and type), or at a chunk that runs past it (`at` is where that chunk starts).
struct PngWalkEnd {
    PngWalk how = PngWalk::FileEnd;
    std::size_t at = 0;
};

// Hands `visit` each chunk in the order the decoder reads them, by their declared lengths, up
// to and with the end chunk; says where and why the walk stopped.
template <typename Visit>
PngWalkEnd ForEachPngChunk(std::span<const std::byte> bytes, Visit&& visit)
{
    std::size_t at = kPngSignature.size();
    for (; at + 8 <= bytes.size();) {
        const std::uint64_t length = BigEndian32(bytes, at);
        if (length + 12 > bytes.size() - at) {
            return {PngWalk::ChunkPastFileEnd, at};
        }
        const PngChunk chunk{at, bytes.subspan(at + 4, 4), bytes.subspan(at + 8, length)};
        visit(chunk);
        if (chunk.Is("IEND")) {
            return {PngWalk::EndChunk, at};
        }
        at += 12 + length;
    }
    return {PngWalk::FileEnd, at};
}

// A file cut short after its image data, before or inside its end chunk, holds the whole
// picture: Pillow shows it. The decoder needs the end chunk whole.
bool IsCutInItsEndChunk(std::span<const std::byte> bytes, const PngWalkEnd& end)
{
    return end.how == PngWalk::FileEnd ||
           (end.how == PngWalk::ChunkPastFileEnd && std::memcmp(bytes.data() + end.at + 4, "IEND", 4) == 0);
}

// An image header the decoder takes (it refuses any other with a reason of its own).
struct PngHeader {
    static constexpr std::uint8_t kGrey = 0;
    static constexpr std::uint8_t kPalette = 3;

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    unsigned depth = 0; // bits per sample
    std::uint8_t colour = 0;
    bool interlaced = false;

    unsigned Channels() const
    {
        return colour == kPalette ? 1 : ((colour & 2) != 0 ? 3 : 1) + ((colour & 4) != 0 ? 1 : 0);
    }
    std::uint64_t RowBytes(std::uint32_t pixels) const { return (std::uint64_t{pixels} * Channels() * depth + 7) / 8; }
};

std::optional<PngHeader> ReadPngHeader(const PngChunk& chunk)
{
    if (!chunk.Is("IHDR") || chunk.data.size() != 13) {
        return std::nullopt;
    }
    const auto byte = [&](std::size_t at) { return std::to_integer<std::uint8_t>(chunk.data[at]); };
    const PngHeader header{.width = BigEndian32(chunk.data, 0),
                           .height = BigEndian32(chunk.data, 4),
                           .depth = byte(8),
                           .colour = byte(9),
                           .interlaced = byte(12) == 1};
    constexpr std::uint32_t kLargestSide = 1u << 24; // the decoder's own bound
    const bool depthTaken = header.depth == 1 || header.depth == 2 || header.depth == 4 || header.depth == 8 ||
                            (header.depth == 16 && header.colour != PngHeader::kPalette);
    const bool colourTaken = header.colour <= 6 && ((header.colour & 1) == 0 || header.colour == PngHeader::kPalette);
    if (header.width == 0 || header.height == 0 || header.width > kLargestSide || header.height > kLargestSide ||
        !depthTaken || !colourTaken || byte(10) != 0 || byte(11) != 0 || byte(12) > 1) {
        return std::nullopt;
    }
    // The decoder's bound on the samples it decodes at once, four channels for a palette image.
    const unsigned channels = header.colour == PngHeader::kPalette ? 4 : header.Channels();
    if ((1u << 30) / header.width / channels < header.height) {
        return std::nullopt;
    }
    return header;
}

// What the decoder gathers from the chunks before it decodes the image data at the end chunk.
struct PngLayout {
    PngHeader header;
    std::uint32_t paletteEntries = 0;               // of the last palette chunk
    bool rawDeflate = false;                        // a "CgBI" chunk: data without the zlib header
    std::vector<std::span<const std::byte>> data{}; // the data chunks, in order
};

// The layout of a PNG whose header the decoder takes, or none.
std::optional<PngLayout> ReadPngLayout(std::span<const std::byte> bytes)
{
    PngLayout layout;
    bool headerTaken = false;
    bool first = true;
    ForEachPngChunk(bytes, [&](const PngChunk& chunk) {
        if (chunk.Is("CgBI")) {
            layout.rawDeflate = true;
        } else if (first) {
            const std::optional<PngHeader> header = ReadPngHeader(chunk);
            headerTaken = header.has_value();
            layout.header = header.value_or(PngHeader{});
            first = false;
        } else if (chunk.Is("PLTE")) {
            layout.paletteEntries = static_cast<std::uint32_t>(chunk.data.size() / 3);
        } else if (chunk.Is("IDAT")) {
            layout.data.push_back(chunk.data);
        }
    });
    if (!headerTaken) {
        return std::nullopt;
    }
    return layout;
}

// The image data inflated a block at a time, each chunk's bytes taken as the one before runs
// out, and handed out a row at a time (zlib's fast loop needs room for a whole match: a block
// of many rows keeps it there).
class PngDataStream {
public:
    PngDataStream(const std::vector<std::span<const std::byte>>& chunks, bool rawDeflate)
        : m_Chunks(chunks), m_Block(kBlockSize)
    {
        if (inflateInit2(&m_Stream, rawDeflate ? -MAX_WBITS : MAX_WBITS) != Z_OK) {
            throw std::bad_alloc();
        }
    }
    ~PngDataStream() { inflateEnd(&m_Stream); }
    PngDataStream(const PngDataStream&) = delete;
    PngDataStream& operator=(const PngDataStream&) = delete;

    // Fills `out`; false when the data ends first or is damaged (Damage() then says which).
    bool Read(std::span<std::uint8_t> out)
    {
        for (std::size_t filled = 0; filled < out.size();) {
            if (m_Start == m_End && !Inflate()) {
                return false;
            }
            const std::size_t count = std::min(out.size() - filled, m_End - m_Start);
            std::memcpy(out.data() + filled, m_Block.data() + m_Start, count);
            filled += count;
            m_Start += count;
        }
        return true;
    }
    // Bytes inflated so far.
    std::uint64_t Produced() const { return m_Stream.total_out; }
    const char* Damage() const { return m_Damage; }

private:
    static constexpr std::size_t kBlockSize = 64 * 1024;

    // Inflates the next block; false when nothing more comes out.
    bool Inflate()
    {
        m_Stream.next_out = m_Block.data();
        m_Stream.avail_out = static_cast<uInt>(m_Block.size());
        for (;;) {
            if (m_Stream.avail_in == 0 && m_NextChunk < m_Chunks.size()) {
                const std::span<const std::byte> chunk = m_Chunks[m_NextChunk++];
                m_Stream.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(chunk.data()));
                m_Stream.avail_in = static_cast<uInt>(chunk.size());
            }
            const int result = inflate(&m_Stream, Z_NO_FLUSH);
            m_Start = 0;
            m_End = m_Block.size() - m_Stream.avail_out;
            if (m_End > 0) {
                return true; // an error past these bytes shows on the next call
            }
            if (result == Z_MEM_ERROR) {
                throw std::bad_alloc();
            }
            const bool inputLeft = m_Stream.avail_in > 0 || m_NextChunk < m_Chunks.size();
            if (result == Z_STREAM_END || (result == Z_BUF_ERROR && !inputLeft)) {
                return false;
            }
            if (result != Z_OK && result != Z_BUF_ERROR) {
                m_Damage = m_Stream.msg ? m_Stream.msg : "not zlib data";
                return false;
            }
        }
    }

    const std::vector<std::span<const std::byte>>& m_Chunks;
    std::size_t m_NextChunk = 0;
    z_stream m_Stream{};
    std::vector<std::uint8_t> m_Block;
    std::size_t m_Start = 0; // the block's bytes not handed out yet
    std::size_t m_End = 0;
    const char* m_Damage = nullptr;
};

struct PngPass {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The sub-images the rows come in: the image, or its seven interlaced passes less the empty ones.
std::vector<PngPass> PngPasses(const PngHeader& header)
{
    if (!header.interlaced) {
        return {{header.width, header.height}};
    }
    constexpr std::array<std::uint32_t, 7> kColumn = {0, 4, 0, 2, 0, 1, 0};
    constexpr std::array<std::uint32_t, 7> kRow = {0, 0, 4, 0, 2, 0, 1};
    constexpr std::array<std::uint32_t, 7> kColumnStep = {8, 8, 4, 4, 2, 2, 1};
    constexpr std::array<std::uint32_t, 7> kRowStep = {8, 8, 8, 4, 4, 2, 2};
    std::vector<PngPass> passes;
    // Unsigned: a start past a small image wraps round and back, leaving a pass of no pixels.
    for (std::size_t p = 0; p < kColumn.size(); ++p) {
        const PngPass pass{(header.width - kColumn[p] + kColumnStep[p] - 1) / kColumnStep[p],
                           (header.height - kRow[p] + kRowStep[p] - 1) / kRowStep[p]};
        if (pass.width > 0 && pass.height > 0) {
            passes.push_back(pass);
        }
    }
    return passes;
}

std::uint8_t Paeth(int left, int up, int upLeft)
{
    const int estimate = left + up - upLeft;
    const int toLeft = std::abs(estimate - left);
    const int toUp = std::abs(estimate - up);
    const int toUpLeft = std::abs(estimate - upLeft);
    return static_cast<std::uint8_t>(toLeft <= toUp && toLeft <= toUpLeft ? left : toUp <= toUpLeft ? up : upLeft);
}

// Undoes the filter of a row of one-byte pixels (its filter byte first) against the row above
// it (zeros above the first); false for a filter the decoder refuses.
bool Unfilter(std::span<std::uint8_t> row, std::span<const std::uint8_t> above)
{
    const std::uint8_t filter = row[0];
    std::uint8_t* cur = row.data() + 1;
    const std::uint8_t* up = above.data() + 1;
    const std::size_t count = row.size() - 1;
    switch (filter) {
    case 0:
        return true;
    case 1:
        for (std::size_t i = 1; i < count; ++i) {
            cur[i] = static_cast<std::uint8_t>(cur[i] + cur[i - 1]);
        }
        return true;
    case 2:
        for (std::size_t i = 0; i < count; ++i) {
            cur[i] = static_cast<std::uint8_t>(cur[i] + up[i]);
        }
        return true;
    case 3:
        for (std::size_t i = 0; i < count; ++i) {
            cur[i] = static_cast<std::uint8_t>(cur[i] + (((i > 0 ? cur[i - 1] : 0) + up[i]) >> 1));
        }
        return true;
    case 4:
        for (std::size_t i = 0; i < count; ++i) {
            cur[i] = static_cast<std::uint8_t>(cur[i] + (i > 0 ? Paeth(cur[i - 1], up[i], up[i - 1]) : up[i]));
        }
        return true;
    default:
        return false;
    }
}

// The first of a row's `width` packed indices of `depth` bits that is `entries` or more.
std::optional<unsigned> FirstIndexPast(std::span<const std::uint8_t> row, std::uint32_t width, unsigned depth,
                                       unsigned entries)
{
    if (depth == 8) {
        const auto indices = row.first(width);
        if (*std::max_element(indices.begin(), indices.end()) < entries) {
            return std::nullopt;
        }
        return *std::find_if(indices.begin(), indices.end(), [&](std::uint8_t index) { return index >= entries; });
    }
    const unsigned mask = (1u << depth) - 1;
    for (std::uint64_t x = 0; x < width; ++x) {
        const std::uint64_t bit = x * depth;
        const unsigned index = row[bit / 8] >> (8 - depth - bit % 8) & mask;
        if (index >= entries) {
            return index;
        }
    }
    return std::nullopt;
}

// Walks the image data row by row, two rows held at a time; with `entries`, undoes the rows'
// filters and checks each pixel's palette index against them.
std::string FindRowFault(const PngLayout& layout, std::optional<std::uint32_t> entries)
{
    const PngHeader& header = layout.header;
    const std::vector<PngPass> passes = PngPasses(header);
    std::uint64_t needed = 0;
    for (const PngPass& pass : passes) {
        needed += (header.RowBytes(pass.width) + 1) * pass.height;
    }
    PngDataStream stream(layout.data, layout.rawDeflate);
    std::vector<std::uint8_t> row;
    std::vector<std::uint8_t> above;
    for (const PngPass& pass : passes) {
        const std::size_t rowSize = static_cast<std::size_t>(header.RowBytes(pass.width)) + 1;
        above.assign(rowSize, 0);
        row.resize(rowSize);
        for (std::uint32_t y = 0; y < pass.height; ++y) {
            if (!stream.Read(row)) {
                if (stream.Damage()) {
                    return fmt::format("the PNG pixel data is damaged: {}", stream.Damage());
                }
                return fmt::format("the PNG pixel data ends early: {} of the {} bytes its rows need", stream.Produced(),
                                   needed);
            }
            if (!entries) {
                continue;
            }
            if (!Unfilter(row, above)) {
                return {}; // the decoder refuses the filter itself
            }
            if (const auto index = FirstIndexPast(std::span(row).subspan(1), pass.width, header.depth, *entries)) {
                return fmt::format("a PNG pixel uses palette entry {}, past the {} {} of its palette", *index, *entries,
                                   *entries == 1 ? "entry" : "entries");
            }
            std::swap(row, above);
        }
    }
    return {};
}

} // namespace

const char* FindPngChunkFault(std::span<const std::byte> bytes)
{
    if (!IsPng(bytes)) {
        return nullptr;
    }
    const PngWalkEnd end = ForEachPngChunk(bytes, [](const PngChunk&) {});
    if (end.how == PngWalk::ChunkPastFileEnd && !IsCutInItsEndChunk(bytes, end)) {
        return "a PNG chunk declares more bytes than the file has left";
    }
    return nullptr;
}

std::vector<std::byte> WithPngChunksTheDecoderTakes(std::span<const std::byte> bytes)
{
    if (!IsPng(bytes)) {
        return {};
    }
    std::vector<std::byte> kept;
    std::size_t copiedUpTo = 0;
    bool data = false;
    const PngWalkEnd end = ForEachPngChunk(bytes, [&](const PngChunk& chunk) {
        data = data || chunk.Is("IDAT");
        if (chunk.data.empty() && chunk.Is("IDAT")) {
            kept.insert(kept.end(), bytes.begin() + static_cast<std::ptrdiff_t>(copiedUpTo),
                        bytes.begin() + static_cast<std::ptrdiff_t>(chunk.at));
            copiedUpTo = chunk.at + 12;
        }
    });
    const bool endChunkMissing = data && end.how != PngWalk::EndChunk && IsCutInItsEndChunk(bytes, end);
    if (copiedUpTo == 0 && !endChunkMissing) {
        return {};
    }
    const std::size_t keptEnd = endChunkMissing ? end.at : bytes.size();
    kept.insert(kept.end(), bytes.begin() + static_cast<std::ptrdiff_t>(copiedUpTo),
                bytes.begin() + static_cast<std::ptrdiff_t>(keptEnd));
    if (endChunkMissing) {
        constexpr std::array<std::uint8_t, 12> kEndChunk = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
        for (const std::uint8_t byte : kEndChunk) {
            kept.push_back(std::byte{byte});
        }
    }
    return kept;
}

std::vector<std::byte> WithPngGreyKeysInTheirBits(std::span<const std::byte> bytes)
{
    if (!IsPng(bytes)) {
        return {};
    }
    std::optional<PngHeader> header;
    std::vector<std::size_t> keys; // where each key to mask starts
    ForEachPngChunk(bytes, [&](const PngChunk& chunk) {
        if (!header) {
            header = ReadPngHeader(chunk);
        } else if (chunk.Is("tRNS") && chunk.data.size() == 2 && header->colour == PngHeader::kGrey &&
                   header->depth < 8) {
            const unsigned key =
                std::to_integer<unsigned>(chunk.data[0]) << 8 | std::to_integer<unsigned>(chunk.data[1]);
            if (key > (1u << header->depth) - 1) {
                keys.push_back(chunk.at + 8);
            }
        }
    });
    if (keys.empty()) {
        return {};
    }
    std::vector<std::byte> out(bytes.begin(), bytes.end());
    for (const std::size_t at : keys) {
        const auto key = std::to_integer<unsigned>(out[at + 1]) & ((1u << header->depth) - 1);
        out[at] = std::byte{0};
        out[at + 1] = static_cast<std::byte>(key);
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + at - 4), 6); // type and key
        for (std::size_t i = 0; i < 4; ++i) {
            out[at + 2 + i] = static_cast<std::byte>(crc >> (24 - 8 * i));
        }
    }
    return out;
}

std::string FindPngDataFault(std::span<const std::byte> bytes)
{
    if (!IsPng(bytes)) {
        return {};
    }
    const std::optional<PngLayout> layout = ReadPngLayout(bytes);
    if (!layout) {
        return {};
    }
    // Every index has its entry in a full palette; a missing palette the decoder refuses itself.
    const PngHeader& header = layout->header;
    std::optional<std::uint32_t> entries;
    if (header.colour == PngHeader::kPalette && layout->paletteEntries > 0 &&
        layout->paletteEntries < (1u << header.depth)) {
        entries = layout->paletteEntries;
    }
    if (std::string fault = FindRowFault(*layout, entries); !fault.empty()) {
        return fault;
    }
    return {};
}

} // namespace orv::assets::loaders

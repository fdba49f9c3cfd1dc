#include "engine/assets/images/png/PngChunks.h"

#include "engine/assets/images/png/PngRows.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

namespace orv::assets::loaders::png {

namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint32_t kLargest31Bit = 0x7FFFFFFF;

std::uint32_t BigEndian32(std::span<const std::byte> bytes, std::size_t at)
{
    return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 | std::uint32_t(bytes[at + 2]) << 8 |
           std::uint32_t(bytes[at + 3]);
}

struct Chunk {
    std::size_t at = 0; // where its length field starts
    std::span<const std::byte> type;
    std::span<const std::byte> data;

    bool Is(const char (&name)[5]) const { return std::memcmp(type.data(), name, 4) == 0; }
};

enum class Walk { EndChunk, FileEnd, ChunkPastFileEnd };

// Where a walk over the chunks stopped: at the end chunk, at the end of the file (maybe inside
// a chunk's length and type), or at a chunk that runs past it (`at` is where that chunk starts).
struct WalkEnd {
    Walk how = Walk::FileEnd;
    std::size_t at = 0;
};

// The chunk a walk stopped at as far as the file holds it: its data up to the file's end, or up
// to its checksum where the cut falls in that.
Chunk CutChunk(std::span<const std::byte> bytes, const WalkEnd& end)
{
    const std::size_t held = std::min<std::size_t>(BigEndian32(bytes, end.at), bytes.size() - end.at - 8);
    return {end.at, bytes.subspan(end.at + 4, 4), bytes.subspan(end.at + 8, held)};
}

// Hands `visit` each chunk in file order, by their declared lengths, up to and with the end
// chunk; says where and why the walk stopped.
template <typename Visit>
WalkEnd ForEachChunk(std::span<const std::byte> bytes, Visit&& visit)
{
    std::size_t at = kSignature.size();
    for (; at + 8 <= bytes.size();) {
        const std::uint64_t length = BigEndian32(bytes, at);
        if (length + 12 > bytes.size() - at) {
            return {Walk::ChunkPastFileEnd, at};
        }
        const Chunk chunk{at, bytes.subspan(at + 4, 4), bytes.subspan(at + 8, length)};
        visit(chunk);
        if (chunk.Is("IEND")) {
            return {Walk::EndChunk, at};
        }
        at += 12 + length;
    }
    return {Walk::FileEnd, at};
}

// The header of a file whose first chunk is a whole image header.
struct Header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t depth = 0;
    std::uint8_t colour = 0;
    bool interlaced = false;
};

std::optional<Header> ReadHeader(std::span<const std::byte> bytes)
{
    std::optional<Header> header;
    bool first = true;
    ForEachChunk(bytes, [&](const Chunk& chunk) {
        if (first && chunk.Is("IHDR") && chunk.data.size() == 13) {
            header = Header{BigEndian32(chunk.data, 0), BigEndian32(chunk.data, 4),
                            std::to_integer<std::uint8_t>(chunk.data[8]), std::to_integer<std::uint8_t>(chunk.data[9]),
                            chunk.data[12] == std::byte{1}};
        }
        first = false;
    });
    return header;
}

std::string FindHeaderNumberFault(const Header& header)
{
    for (const auto& [name, value] : {std::pair{"width", header.width}, std::pair{"height", header.height}}) {
        if (value > kLargest31Bit) {
            return fmt::format("a PNG {} of {}, past the largest a PNG may give ({})", name, value, kLargest31Bit);
        }
    }
    for (const auto& [name, value] : {std::pair{"width", header.width}, std::pair{"height", header.height}}) {
        if (value == 0) {
            return fmt::format("a PNG {} of 0", name);
        }
    }
    return {};
}

// The bytes of the rows of every pass (filter bytes included), as the decoder inflates them.
std::uint64_t RowDataBytes(const Header& header)
{
    const unsigned channels =
        header.colour == kPalette ? 1 : ((header.colour & 2) != 0 ? 3 : 1) + ((header.colour & 4) != 0 ? 1 : 0);
    const auto rowBytes = [&](std::uint64_t pixels) { return (pixels * channels * header.depth + 7) / 8; };
    std::uint64_t total = 0;
    for (const PngPass& pass : PngPasses(header.interlaced)) {
        const std::uint64_t width = PassCount(header.width, pass.column, pass.columnStep);
        const std::uint64_t height = PassCount(header.height, pass.row, pass.rowStep);
        if (width > 0) {
            total += (rowBytes(width) + 1) * height;
        }
    }
    return total;
}

// Hands `visit` the data of each data chunk libpng reads: the first and those straight after
// it, the last maybe cut by the file's end.
template <typename Visit>
void ForEachDataChunk(std::span<const std::byte> bytes, Visit&& visit)
{
    bool met = false;
    bool ended = false;
    const auto take = [&](const Chunk& chunk) {
        if (chunk.Is("IDAT") && !ended) {
            met = true;
            visit(chunk.data);
        } else if (met) {
            ended = true;
        }
    };
    if (const WalkEnd end = ForEachChunk(bytes, take); end.how == Walk::ChunkPastFileEnd) {
        take(CutChunk(bytes, end));
    }
}

void Append(std::vector<std::byte>& to, std::span<const std::byte> bytes)
{
    to.insert(to.end(), bytes.begin(), bytes.end());
}

// The chunk starting at `at`, whole.
std::span<const std::byte> WholeChunk(std::span<const std::byte> bytes, std::size_t at)
{
    return bytes.subspan(at, std::size_t{BigEndian32(bytes, at)} + 12);
}

} // namespace

bool IsPng(std::span<const std::byte> bytes)
{
    return bytes.size() >= kSignature.size() && std::memcmp(bytes.data(), kSignature.data(), kSignature.size()) == 0;
}

std::string FindPngFileFault(std::span<const std::byte> bytes)
{
    const std::optional<Header> header = ReadHeader(bytes);
    if (header) {
        if (std::string fault = FindHeaderNumberFault(*header); !fault.empty()) {
            return fault;
        }
    }
    std::uint64_t data = 0;
    bool dataMet = false;
    const auto count = [&](const Chunk& chunk) {
        if (chunk.Is("IDAT")) {
            data += chunk.data.size();
            dataMet = true;
        }
    };
    if (const WalkEnd end = ForEachChunk(bytes, count); end.how == Walk::ChunkPastFileEnd) {
        count(CutChunk(bytes, end));
        if (!dataMet) {
            return "a PNG chunk declares more bytes than the file has left";
        }
    }
    if (data == 0 && header) {
        return "the PNG holds no image data";
    }
    return {};
}

std::vector<std::byte> PngCopyForLibpng(std::span<const std::byte> bytes)
{
    // The palettes and transparency chunks before the image data, and where that starts.
    std::vector<std::size_t> palettes;
    std::vector<std::size_t> transparencies;
    std::optional<std::size_t> dataStart;
    const WalkEnd end = ForEachChunk(bytes, [&](const Chunk& chunk) {
        if (dataStart) {
            return;
        }
        if (chunk.Is("IDAT")) {
            dataStart = chunk.at;
        } else if (chunk.Is("PLTE")) {
            palettes.push_back(chunk.at);
        } else if (chunk.Is("tRNS")) {
            transparencies.push_back(chunk.at);
        }
    });
    const bool cutData = end.how == Walk::ChunkPastFileEnd && CutChunk(bytes, end).Is("IDAT");
    if (palettes.size() < 2 && transparencies.size() < 2 && !cutData) {
        return {};
    }
    std::vector<std::byte> copy;
    copy.reserve(bytes.size());
    Append(copy, bytes.first(kSignature.size()));
    std::size_t walked = kSignature.size();
    ForEachChunk(bytes, [&](const Chunk& chunk) {
        const bool beforeData = !dataStart || chunk.at < *dataStart;
        if (beforeData && chunk.Is("PLTE")) {
            if (chunk.at == palettes.front()) {
                Append(copy, WholeChunk(bytes, palettes.back()));
            }
        } else if (!beforeData || !chunk.Is("tRNS") || chunk.at == transparencies.back()) {
            Append(copy, WholeChunk(bytes, chunk.at));
        }
        walked = chunk.at + 12 + chunk.data.size();
    });
    // What follows the whole chunks: the cut one, or bytes past the end chunk.
    const std::size_t cutAt = copy.size();
    Append(copy, bytes.subspan(walked));
    if (cutData) {
        const auto held = static_cast<std::uint32_t>(CutChunk(bytes, end).data.size());
        for (std::size_t i = 0; i < 4; ++i) {
            copy[cutAt + i] = static_cast<std::byte>(held >> (24 - 8 * i));
        }
    }
    return copy;
}

std::string FindPngDataShortfall(std::span<const std::byte> bytes)
{
    const std::optional<Header> header = ReadHeader(bytes);
    if (!header) {
        return {};
    }
    const std::uint64_t needed = RowDataBytes(*header);
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        throw std::bad_alloc();
    }
    std::vector<std::uint8_t> block(64 * 1024);
    const char* damage = nullptr;
    bool ended = false;
    bool outOfMemory = false;
    ForEachDataChunk(bytes, [&](std::span<const std::byte> chunk) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(chunk.data()));
        stream.avail_in = static_cast<uInt>(chunk.size());
        while (stream.avail_in > 0 && !ended && !damage && !outOfMemory) {
            stream.next_out = block.data();
            stream.avail_out = static_cast<uInt>(block.size());
            const int result = inflate(&stream, Z_NO_FLUSH);
            ended = result == Z_STREAM_END;
            outOfMemory = result == Z_MEM_ERROR;
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR && !outOfMemory) {
                damage = stream.msg ? stream.msg : "not zlib data";
            }
        }
    });
    if (outOfMemory) {
        inflateEnd(&stream);
        throw std::bad_alloc();
    }
    const std::uint64_t produced = stream.total_out;
    inflateEnd(&stream);
    if (damage) {
        return fmt::format("the PNG pixel data is damaged: {}", damage);
    }
    if (produced < needed) {
        return fmt::format("the PNG pixel data ends early: {} of the {} bytes its rows need", produced, needed);
    }
    return {};
}

} // namespace orv::assets::loaders::png

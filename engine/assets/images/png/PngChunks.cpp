#include "engine/assets/images/png/PngChunks.h"

#include "engine/assets/images/png/PngRows.h"

#include <fmt/format.h>
#include <zlib.h>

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

// The data chunks libpng reads: the first and those straight after it.
std::vector<std::span<const std::byte>> DataChunks(std::span<const std::byte> bytes)
{
    std::vector<std::span<const std::byte>> chunks;
    bool ended = false;
    ForEachChunk(bytes, [&](const Chunk& chunk) {
        if (chunk.Is("IDAT") && !ended) {
            chunks.push_back(chunk.data);
        } else if (!chunks.empty()) {
            ended = true;
        }
    });
    return chunks;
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
    const WalkEnd end = ForEachChunk(bytes, [&](const Chunk& chunk) {
        if (chunk.Is("IDAT")) {
            data += chunk.data.size();
        }
    });
    const bool cutInEndChunk =
        end.how == Walk::ChunkPastFileEnd && std::memcmp(bytes.data() + end.at + 4, "IEND", 4) == 0;
    if (end.how == Walk::ChunkPastFileEnd && !cutInEndChunk) {
        return "a PNG chunk declares more bytes than the file has left";
    }
    if (data == 0 && header) {
        return "the PNG holds no image data";
    }
    return {};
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
    for (const std::span<const std::byte> chunk : DataChunks(bytes)) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(chunk.data()));
        stream.avail_in = static_cast<uInt>(chunk.size());
        while (stream.avail_in > 0 && !ended && !damage) {
            stream.next_out = block.data();
            stream.avail_out = static_cast<uInt>(block.size());
            const int result = inflate(&stream, Z_NO_FLUSH);
            ended = result == Z_STREAM_END;
            if (result == Z_MEM_ERROR) {
                inflateEnd(&stream);
                throw std::bad_alloc();
            }
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
                damage = stream.msg ? stream.msg : "not zlib data";
            }
        }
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

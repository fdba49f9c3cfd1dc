/*
 * Builds EXR files in memory whose header claims a chosen size, channel set, sample type,
 * compression and tiling, so a loader's size limits can be reached without real pixel data.
 * ExrClaim holds the claim; ClaimedExr writes the magic and version field, then the header
 * attributes, then the chunk offset table, then the chunks. Each offset depends on the header's
 * final length, so the table is written only after the header's closing NUL.
 */
#pragma once

// EXR files made in memory that declare an image without holding it, for the loader's size
// checks: every chunk is in its place but holds two zero bytes.

#include "assets/TestImages.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace assets_test {

struct ExrClaim {
    // Values are the EXR compression codes and also index the lines-per-chunk table in ClaimedExr.
    enum Compression : char { kNone = 0, kRle = 1, kZips = 2, kZip = 3, kPiz = 4 };
    static constexpr std::int32_t kHalf = 1;
    static constexpr std::int32_t kFloat = 2;

    std::string_view channels; // one channel a letter
    std::int32_t type = kFloat;
    Compression compression = kZip;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t tileWidth = 0; // 0: a scanline file
    std::int32_t tileHeight = 0;
};

// The file of `claim`, padded with zeros to `size` bytes, or at least to what its samples need
// (the loader takes no more than 1024 samples a byte).
inline Bytes ClaimedExr(const ExrClaim& claim, std::size_t size = 0)
{
    const bool tiled = claim.tileWidth > 0;
    // The EXR magic number followed by a version field of 2; byte 5 is where the version field's
    // tiled flag lives.
    std::string file("v/1\x01\x02\0\0\0", 8);
    file[5] = tiled ? '\x02' : '\0';
    // Each attribute is name, NUL, type name, NUL, a 4-byte length in host byte order, then the
    // value.
    const auto attribute = [&](std::string_view name, std::string_view kind, const std::string& value) {
        const auto length = static_cast<std::int32_t>(value.size());
        file.append(name).push_back('\0');
        file.append(kind).push_back('\0');
        file.append(reinterpret_cast<const char*>(&length), 4).append(value);
    };
    const auto ints = [](std::initializer_list<std::int32_t> values) {
        return std::string(reinterpret_cast<const char*>(std::data(values)), values.size() * 4);
    };
    std::string channels;
    for (const char name : claim.channels) {
        // Per channel: name and NUL, sample type, a 4-byte linear flag and reserved bytes (zero),
        // and x and y sampling of 1.
        channels.append(1, name).append(1, '\0').append(ints({claim.type, 0, 1, 1}));
    }
    const float one = 1.0f;
    const std::string unit(reinterpret_cast<const char*>(&one), 4);
    // Window corners are inclusive, so a 7x5 claim stores 0, 0, 6, 4.
    const std::string window = ints({0, 0, claim.width - 1, claim.height - 1});
    attribute("channels", "chlist", channels + std::string(1, '\0'));
    attribute("compression", "compression", std::string(1, claim.compression));
    attribute("dataWindow", "box2i", window);
    attribute("displayWindow", "box2i", window);
    attribute("lineOrder", "lineOrder", std::string(1, '\0'));
    attribute("pixelAspectRatio", "float", unit);
    attribute("screenWindowCenter", "v2f", std::string(8, '\0'));
    attribute("screenWindowWidth", "float", unit);
    if (tiled) {
        // A tiledesc is the two tile sizes plus one mode byte; zero means a single level.
        attribute("tiles", "tiledesc", ints({claim.tileWidth, claim.tileHeight}) + std::string(1, '\0'));
        attribute("type", "string", "tiledimage");
    }
    file.push_back('\0');
    // Scanlines per chunk for each compression: 1 for none, RLE and ZIPS, 16 for ZIP, 32 for PIZ.
    // A 5-line ZIP image gives (5 + 15) / 16 = 1 chunk.
    const std::int32_t lines = std::array{1, 1, 1, 16, 32}[static_cast<std::size_t>(claim.compression)];
    const std::int32_t across = tiled ? (claim.width + claim.tileWidth - 1) / claim.tileWidth : 1;
    const std::int32_t down =
        tiled ? (claim.height + claim.tileHeight - 1) / claim.tileHeight : (claim.height + lines - 1) / lines;
    const std::string data(2, '\0');
    // A scanline chunk starts with its line and data size (8 bytes); a tile chunk starts with tile
    // x, y, level x, level y and data size (20 bytes).
    const std::size_t chunkSize = (tiled ? 20 : 8) + data.size();
    // Chunks start right after the offset table of 8 bytes per chunk.
    const std::uint64_t firstChunk = file.size() + 8 * static_cast<std::uint64_t>(across) * down;
    for (std::uint64_t chunk = 0; chunk < static_cast<std::uint64_t>(across) * down; ++chunk) {
        const std::uint64_t offset = firstChunk + chunkSize * chunk;
        file.append(reinterpret_cast<const char*>(&offset), 8);
    }
    for (std::int32_t y = 0; y < down; ++y) {
        for (std::int32_t x = 0; x < across; ++x) {
            file.append(tiled ? ints({x, y, 0, 0, 2}) : ints({y * lines, 2})).append(data);
        }
    }
    const std::uint64_t samples =
        static_cast<std::uint64_t>(claim.width) * static_cast<std::uint64_t>(claim.height) * claim.channels.size();
    // 16 channels of 3600x3600 make 207,360,000 samples, so the file grows to at least 202,501
    // bytes.
    file.resize(std::max<std::size_t>({file.size(), size, samples / 1024 + 1}));
    const auto* begin = reinterpret_cast<const std::byte*>(file.data());
    return Bytes(begin, begin + file.size());
}

} // namespace assets_test

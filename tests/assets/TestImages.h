#pragma once

// Image files made in memory for the loader tests: PNG and Radiance HDR through
// stb_image_write, EXR through tinyexr, terrain tiles by hand.

#include "engine/assets/images/ImageLoaders.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <tinyexr.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace assets_test {

using Bytes = std::vector<std::byte>;

inline void Append(void* context, void* data, int size)
{
    auto* out = static_cast<Bytes*>(context);
    const auto* begin = static_cast<const std::byte*>(data);
    out->insert(out->end(), begin, begin + size);
}

inline Bytes Png(int width, int height, int channels, const std::vector<std::uint8_t>& pixels)
{
    Bytes out;
    EXPECT_NE(stbi_write_png_to_func(Append, &out, width, height, channels, pixels.data(), width * channels), 0);
    return out;
}

inline Bytes Hdr(int width, int height, const std::vector<float>& rgb)
{
    Bytes out;
    EXPECT_NE(stbi_write_hdr_to_func(Append, &out, width, height, 3, rgb.data()), 0);
    return out;
}

// tinyexr writes files only: the EXR goes through a scratch file.
inline Bytes Exr(int width, int height, const std::vector<float>& rgba, const std::filesystem::path& scratch)
{
    const char* error = nullptr;
    EXPECT_EQ(SaveEXR(rgba.data(), width, height, 4, 0, scratch.c_str(), &error), TINYEXR_SUCCESS)
        << (error ? error : "");
    std::ifstream in(scratch, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* begin = reinterpret_cast<const std::byte*>(content.data());
    return Bytes(begin, begin + content.size());
}

// A terrain tile file: header, heights, normals (x in the low byte, z in the high byte).
inline Bytes Tile(std::uint16_t width, std::uint16_t height, float base, float range,
                  const std::vector<std::uint16_t>& heights, const std::vector<std::uint16_t>& normals)
{
    using orv::assets::loaders::TerrainTileLoader;
    Bytes out(TerrainTileLoader::kHeaderSize);
    const std::uint32_t magic = TerrainTileLoader::kMagic;
    std::memcpy(out.data(), &magic, 4);
    std::memcpy(out.data() + 8, &width, 2);
    std::memcpy(out.data() + 10, &height, 2);
    std::memcpy(out.data() + 12, &base, 4);
    std::memcpy(out.data() + 16, &range, 4);
    for (const auto* block : {&heights, &normals}) {
        const auto* begin = reinterpret_cast<const std::byte*>(block->data());
        out.insert(out.end(), begin, begin + block->size() * 2);
    }
    return out;
}

inline std::uint16_t Normal(std::int8_t x, std::int8_t z)
{
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(x) | (static_cast<std::uint8_t>(z) << 8));
}

} // namespace assets_test

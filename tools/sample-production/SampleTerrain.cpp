// The sample terrain: a ".terrain" text naming 2x2 ".terraintile" tiles: a flat hollow for the
// stage inside a rim of rolling hills.

#include "tools/sample-production/SampleAssets.h"

#include <glm/glm.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace tarnel::tools {

namespace {

constexpr int kTileTexels = 17;
constexpr float kTerrainSize = 48.0f;
constexpr float kHeightRange = 2.5f;
constexpr std::uint32_t kTileMagic = 0x54494C54; // "TLIT"

// The hollow is flat within kFlat of the stage and rises to the rim by kRim.
constexpr float kFlat = 8.0f;
constexpr float kRim = 16.0f;

// Height in world units at a position on the terrain (0..kTerrainSize on both axes): zero on
// the stage's floor, at least 70% of the range on the rim (higher than the camera's eye), with
// rolling hills on top.
float s_Height(float x, float z)
{
    const float fromStage = std::hypot(x - sample::kStageX, z - sample::kStageZ);
    const float t = std::clamp((fromStage - kFlat) / (kRim - kFlat), 0.0f, 1.0f);
    const float rim = t * t * (3.0f - 2.0f * t);
    const float hills = 0.25f * (std::sin(x * 0.31f) + 1.0f) * (std::cos(z * 0.23f + 0.5f) + 1.0f);
    return kHeightRange * rim * (0.7f + 0.3f * hills);
}

template <typename T>
void s_Put(std::vector<std::byte>& bytes, std::size_t offset, T value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof(T)); // little-endian machine
}

std::uint8_t s_Snorm8(float v)
{
    return static_cast<std::uint8_t>(static_cast<std::int8_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 127.0f)));
}

std::vector<std::byte> s_Tile(int tileX, int tileZ)
{
    constexpr std::size_t header = 32;
    constexpr std::size_t count = kTileTexels * kTileTexels;
    std::vector<std::byte> bytes(header + 4 * count);
    s_Put(bytes, 0, kTileMagic);
    s_Put(bytes, 8, std::uint16_t(kTileTexels));
    s_Put(bytes, 10, std::uint16_t(kTileTexels));
    s_Put(bytes, 12, 0.0f);
    s_Put(bytes, 16, kHeightRange);
    const float step = kTerrainSize / 2.0f / float(kTileTexels - 1);
    for (int z = 0; z < kTileTexels; ++z) {
        for (int x = 0; x < kTileTexels; ++x) {
            const float wx = float(tileX * (kTileTexels - 1) + x) * step;
            const float wz = float(tileZ * (kTileTexels - 1) + z) * step;
            const float h = s_Height(wx, wz);
            const glm::vec3 n = glm::normalize(glm::vec3(s_Height(wx - step, wz) - s_Height(wx + step, wz), 2.0f * step,
                                                         s_Height(wx, wz - step) - s_Height(wx, wz + step)));
            const std::size_t i = std::size_t(z * kTileTexels + x);
            s_Put(bytes, header + 2 * i,
                  std::uint16_t(std::lround(std::clamp(h / kHeightRange, 0.0f, 1.0f) * 65535.0f)));
            s_Put(bytes, header + 2 * count + 2 * i, std::uint16_t(s_Snorm8(n.x) | (s_Snorm8(n.z) << 8)));
        }
    }
    return bytes;
}

} // namespace

std::vector<GeneratedFile> MakeTerrainFiles()
{
    std::vector<GeneratedFile> files;
    std::string names;
    for (int z = 0; z < 2; ++z) {
        for (int x = 0; x < 2; ++x) {
            const std::string name = "hills_" + std::to_string(x) + std::to_string(z) + ".terraintile";
            names += name + "\n";
            files.push_back({"terrain/" + name, s_Tile(x, z)});
        }
    }
    // The first and third numbers are not read by the loader.
    const std::string text = "0 " + std::to_string(int(kTerrainSize)) + " 0 2 2\n" + names;
    GeneratedFile terrain{std::string(sample::kTerrain + 1), std::vector<std::byte>(text.size())};
    std::memcpy(terrain.bytes.data(), text.data(), text.size());
    files.insert(files.begin(), std::move(terrain));
    return files;
}

} // namespace tarnel::tools

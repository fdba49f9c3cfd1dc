// What the image loader counts for a file of the stb decoder before it decodes it, held against
// what the decoder holds at its peak (bench_png's BM_LoadMemory measures it from malloc), on
// headers alone: the pictures counted here are far too large to decode in a test.
#include "engine/assets/images/ImageLimits.h"
#include "engine/assets/images/stb/StbDecoderMemory.h"
#include "engine/assets/images/stb/StbFormat.h"
#include "engine/assets/images/stb/StbRoute.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using namespace orv::assets::loaders;
using Bytes = std::vector<std::byte>;

// The header of an RGB Photoshop file of `channels` channels of `depth` bits, `compression` 0
// (raw) or 1 (run-length), with no sections between it and its (absent) pixels.
Bytes PsdHeader(std::uint16_t channels, std::uint32_t width, std::uint32_t height, std::uint16_t depth,
                std::uint16_t compression)
{
    Bytes out;
    const auto put = [&](std::uint32_t value, int bytes) {
        for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
            out.push_back(static_cast<std::byte>(value >> shift));
        }
    };
    for (const char c : {'8', 'B', 'P', 'S'}) {
        out.push_back(static_cast<std::byte>(c));
    }
    put(1, 2); // version
    put(0, 6); // reserved
    put(channels, 2);
    put(height, 4);
    put(width, 4);
    put(depth, 2);
    put(3, 2); // RGB
    put(0, 4); // colour mode data
    put(0, 4); // image resources
    put(0, 4); // layers and masks
    put(compression, 2);
    return out;
}

std::uint64_t Counted(const Bytes& file, std::uint64_t width, std::uint64_t height)
{
    const StbFormat format = StbFormatOf(file);
    EXPECT_EQ(format, StbFormat::Psd);
    const StbPicture picture{.width = width, .height = height, .channels = 4, .decode = StbDecode::Rgba8};
    return StbDecoderBytes(StbRouteOf(format).decoderBytes, file, picture);
}

// The 8-bit decode reads a Photoshop file of 8 or 16 bits, raw or run-length, straight into 8-bit
// RGBA (a 16-bit sample's high byte), and holds nothing else as large: 512.0 MiB at 16384x8192,
// measured. A 16-bit file had been counted at 12 bytes a texel, as the 16-bit decode holds it,
// and refused from a third of the memory limit (16384x8192 at 1537 MiB).
TEST(StbDecoderMemoryTest, PhotoshopFilesOfEveryDepthAreCountedAtFourBytesATexel)
{
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    for (const std::uint16_t depth : {8, 16}) {
        for (const std::uint16_t channels : {3, 4}) {
            for (const std::uint16_t compression : {0, 1}) {
                const Bytes file = PsdHeader(channels, 16384, 8192, depth, compression);
                const std::uint64_t counted = Counted(file, 16384, 8192);
                EXPECT_GE(counted, 512 * kMiB) << depth << " bits, " << channels << " channels, " << compression;
                EXPECT_LT(counted, 513 * kMiB) << depth << " bits, " << channels << " channels, " << compression;
                EXPECT_EQ(orv::assets::FindImageSizeFault(16384, 8192, counted), "")
                    << depth << " bits, " << channels << " channels, " << compression;
                EXPECT_NE(orv::assets::FindImageSizeFault(16384, 16384, Counted(file, 16384, 16384)), "")
                    << depth << " bits, " << channels << " channels, " << compression;
            }
        }
    }
}

} // namespace

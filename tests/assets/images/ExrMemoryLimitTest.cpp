// What an EXR load holds at once is counted before anything is decoded, with what the decoder
// decompresses each chunk through: two more buffers of the chunk's pixels for run-length, ZIP
// and PIZ data, so that a tile as large as the image takes three times its pixels.

#include "engine/assets/images/ImageLoaders.h"

#include "assets/ErrorText.h"
#include "assets/images/ExrClaims.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using assets_test::ExrClaim;
using orv::assets::loaders::ExrImageLoader;

constexpr std::int32_t kFloat = ExrClaim::kFloat;
constexpr auto kRle = ExrClaim::kRle;
constexpr auto kZips = ExrClaim::kZips;
constexpr auto kZip = ExrClaim::kZip;
constexpr auto kPiz = ExrClaim::kPiz;

// The loader's reason for refusing or failing to decode a file, or "decoded".
std::string Outcome(const ExrClaim& claim)
{
    testing::internal::CaptureStdout();
    const std::string error =
        ErrorText([&] { (void)ExrImageLoader::Decode("/claim.exr", assets_test::ClaimedExr(claim)); });
    testing::internal::GetCapturedStdout();
    const std::string prefix = "ExrImageLoader: failed to decode image: ";
    const std::string suffix = " ('/claim.exr')";
    if (error == "no exception") {
        return "decoded";
    }
    EXPECT_TRUE(error.starts_with(prefix) && error.ends_with(suffix)) << error;
    return error.substr(prefix.size(), error.size() - std::min(error.size(), prefix.size() + suffix.size()));
}

constexpr std::string_view kSixteen = "ABGRabcdefghijkl";

// A ZIP, run-length or PIZ tile is decompressed through two more buffers of its pixels, so a
// tile as large as the image holds three times them at once; the largest such images pass
// the 1 GiB limit and one texel more is refused. Scanline chunks of the same image are
// decompressed the same way but hold 16 or 32 lines at most. Before, the tile's buffers were
// not counted: the 3600x3600 file (16 float channels, 791 MiB of them) was counted at 989 MiB
// and decoded, holding 2.3 GiB at once.
TEST(ExrMemoryLimitTest, TileAsLargeAsTheImageCountsWhatItIsDecompressedThrough)
{
    const std::string refused = "decoding a {0}x{1} image takes {2} MiB, more than the 1024 MiB one image may take";
    const struct {
        ExrClaim claim;
        std::string outcome;
    } cases[] = {
        {{kSixteen, kFloat, kZip, 3600, 3600, 3600, 3600}, fmt::format(fmt::runtime(refused), 3600, 3600, 2374)},
        {{kSixteen, kFloat, kZip, 3600, 3600}, "Invalid data found when decoding pixels.\n"},
        {{kSixteen, kFloat, kRle, 2364, 2364, 2364, 2364}, "Failed to decode tile data.\n"},
        {{kSixteen, kFloat, kRle, 2365, 2365, 2365, 2365}, fmt::format(fmt::runtime(refused), 2365, 2365, 1025)},
        {{kSixteen, kFloat, kZips, 2364, 2364, 2364, 2364}, "Failed to decode tile data.\n"},
        {{kSixteen, kFloat, kZips, 2365, 2365, 2365, 2365}, fmt::format(fmt::runtime(refused), 2365, 2365, 1025)},
        {{kSixteen, kFloat, kZip, 2364, 2364, 2364, 2364}, "Failed to decode tile data.\n"},
        {{kSixteen, kFloat, kZip, 2365, 2365, 2365, 2365}, fmt::format(fmt::runtime(refused), 2365, 2365, 1025)},
        {{kSixteen, kFloat, kPiz, 2362, 2362, 2362, 2362}, "Failed to decode tile data.\n"},
        {{kSixteen, kFloat, kPiz, 2363, 2363, 2363, 2363}, fmt::format(fmt::runtime(refused), 2363, 2363, 1025)},
        {{"ABGR", kFloat, kZip, 8192, 2730, 8192, 2730}, "Failed to decode tile data.\n"},
        {{"ABGR", kFloat, kZip, 8192, 2731, 8192, 2731}, fmt::format(fmt::runtime(refused), 8192, 2731, 1025)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Outcome(c.claim), c.outcome) << c.claim.width << "x" << c.claim.height << " in tiles of "
                                               << c.claim.tileWidth << ", compression " << int{c.claim.compression};
    }
}

} // namespace

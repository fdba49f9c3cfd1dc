// The device's choices (physical device, queue families, swapchain format, present mode, image
// count, extent) and the encoders' pure helpers, without a GPU.
#include "engine/gpu/detail/EncoderState.h"
#include "engine/gpu/detail/Selection.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace orv::gpu::detail {
namespace {

// Packs major, minor and patch into one API version value.
constexpr std::uint32_t kApi13 = PackVersion(1, 3, 280);
constexpr std::uint32_t kApi14 = PackVersion(1, 4, 0);
constexpr std::uint32_t kApi14Later = PackVersion(1, 4, 305);
constexpr std::uint32_t kIntegrated = 1;
constexpr std::uint32_t kDiscrete = 2;
constexpr std::uint32_t kCpu = 4;

// Picks among devices of API 1.4 or later: the first discrete one, or else the last one that
// qualifies; none gives nullopt.
TEST(GpuSelection, PhysicalDevicePick)
{
    struct Case {
        const char* what;
        std::vector<PhysicalDeviceCandidate> devices;
        std::optional<std::size_t> expected;
    };
    const Case cases[] = {
        {"integrated before discrete: discrete", {{kApi14, kIntegrated}, {kApi14, kDiscrete}}, 1},
        {"first discrete wins", {{kApi14, kDiscrete}, {kApi14Later, kDiscrete}}, 0},
        {"two integrated: the last", {{kApi14, kIntegrated}, {kApi14Later, kIntegrated}}, 1},
        {"a 1.3 discrete is never chosen", {{kApi13, kDiscrete}, {kApi14, kIntegrated}}, 1},
        {"last qualifying, not last listed", {{kApi14, kCpu}, {kApi13, kIntegrated}}, 0},
        {"only 1.3", {{kApi13, kDiscrete}}, std::nullopt},
        {"no devices", {}, std::nullopt},
        {"API compared unsigned", {{0xFFFFFFFFu, kCpu}}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PickPhysicalDevice(c.devices), c.expected) << c.what;
    }
}

TEST(GpuSelection, QueueFamilies)
{
    // Queue capability bits: graphics, compute, transfer.
    constexpr std::uint32_t G = 1, C = 2, T = 4;
    struct Case {
        std::vector<std::uint32_t> families;
        std::optional<std::uint32_t> graphics;
        std::optional<std::uint32_t> compute;
    };
    // Graphics needs a family with both graphics and compute: {G, C|T, G|C|T} gives 2, not 0.
    // Compute-only needs compute without graphics, so one family covering all gives none.
    const Case cases[] = {
        {{G | C | T}, 0, std::nullopt}, // lavapipe: one family
        {{G | C | T, C | T, T}, 0, 1},    {{T, C, G | C}, 2, 1},
        {{G, C | T, G | C | T}, 2, 1},    {{G}, std::nullopt, std::nullopt},
        {{}, std::nullopt, std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(PickGraphicsFamily(cases[i].families), cases[i].graphics) << "case " << i;
        EXPECT_EQ(PickComputeOnlyFamily(cases[i].families), cases[i].compute) << "case " << i;
    }
}

TEST(GpuSelection, SurfaceFormat)
{
    // The cases expect Srgb with SrgbNonlinear when listed; otherwise the first entry, even when
    // its colour space differs.
    constexpr std::uint32_t Unorm = 44, Srgb = 50, Rgba = 37, SrgbNonlinear = 0, Extended = 1000104002;
    struct Case {
        std::vector<SurfaceFormat> formats;
        SurfaceFormat expected;
    };
    const Case cases[] = {
        {{{Unorm, SrgbNonlinear}, {Srgb, SrgbNonlinear}}, {Srgb, SrgbNonlinear}},
        {{{Rgba, SrgbNonlinear}, {Unorm, SrgbNonlinear}}, {Rgba, SrgbNonlinear}},
        {{{Srgb, Extended}, {Unorm, SrgbNonlinear}}, {Srgb, Extended}}, // wrong colour space: first entry
        {{{Unorm, Extended}}, {Unorm, Extended}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(ChooseSurfaceFormat(cases[i].formats), cases[i].expected) << "case " << i;
    }
}

TEST(GpuSelection, PresentMode)
{
    constexpr std::uint32_t Immediate = 0, Mailbox = 1, Fifo = 2, FifoRelaxed = 3;
    // FifoRelaxed when offered, otherwise Fifo; Mailbox and Immediate are never chosen in these
    // cases.
    EXPECT_EQ(ChoosePresentMode(std::vector<std::uint32_t>{Immediate, Mailbox, Fifo, FifoRelaxed}), FifoRelaxed);
    EXPECT_EQ(ChoosePresentMode(std::vector<std::uint32_t>{Mailbox, Immediate, Fifo}), Fifo);
    EXPECT_EQ(ChoosePresentMode(std::vector<std::uint32_t>{Fifo}), Fifo);
}

TEST(GpuSelection, ImageCount)
{
    struct Case {
        std::uint32_t min, max, expected;
    };
    // At least three images and at least min, capped by max where max 0 means no cap: {2, 0} gives
    // 3, {1, 2} gives 2, {5, 6} gives 5.
    const Case cases[] = {{2, 0, 3}, {4, 0, 4}, {1, 2, 2}, {2, 8, 3}, {3, 3, 3}, {5, 6, 5}};
    for (const auto& c : cases) {
        EXPECT_EQ(ChooseImageCount(c.min, c.max), c.expected) << "min " << c.min << " max " << c.max;
    }
}

TEST(GpuSelection, SwapchainExtent)
{
    // When the surface reports this extent, the framebuffer size is used, clamped to min and max.
    const Extent2D any{0xFFFFFFFFu, 0xFFFFFFFFu};
    struct Case {
        Extent2D current, min, max, framebuffer, expected;
    };
    const Case cases[] = {
        {{320, 180}, {1, 1}, {4096, 4096}, {640, 360}, {320, 180}}, // the surface decides
        {any, {1, 1}, {4096, 4096}, {640, 360}, {640, 360}},
        {any, {100, 100}, {200, 150}, {640, 50}, {200, 100}}, // clamped both ways
        {any, {1, 1}, {4096, 4096}, {0, 0}, {1, 1}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(ChooseSwapchainExtent(c.current, c.min, c.max, c.framebuffer), c.expected) << "case " << i;
    }
}

TEST(GpuSelection, BlitRegionIsClampedToBothImages)
{
    struct Case {
        glm::uvec3 sourceSize, destinationSize, sourceOffset, destinationOffset, extent;
        std::optional<glm::uvec3> expected;
    };
    // The extent is clamped to what remains of each image past its offset; offsets are returned
    // unchanged.
    const Case cases[] = {
        {{16, 9, 1}, {16, 9, 1}, {0, 0, 0}, {0, 0, 0}, {16, 9, 1}, glm::uvec3{16, 9, 1}},
        {{16, 9, 1}, {32, 18, 1}, {0, 0, 0}, {0, 0, 0}, {32, 18, 1}, glm::uvec3{16, 9, 1}},
        {{32, 18, 1}, {16, 9, 1}, {0, 0, 0}, {0, 0, 0}, {32, 18, 1}, glm::uvec3{16, 9, 1}},
        {{16, 9, 1}, {16, 9, 1}, {8, 4, 0}, {0, 0, 0}, {100, 100, 1}, glm::uvec3{8, 5, 1}},
        {{16, 9, 1}, {16, 9, 1}, {0, 0, 0}, {10, 2, 0}, {100, 100, 5}, glm::uvec3{6, 7, 1}},
        {{16, 9, 1}, {16, 9, 1}, {16, 0, 0}, {0, 0, 0}, {4, 4, 1}, std::nullopt}, // source offset outside
        {{16, 9, 1}, {16, 9, 1}, {0, 0, 0}, {0, 9, 0}, {4, 4, 1}, std::nullopt},  // destination offset outside
        {{16, 9, 1}, {16, 9, 1}, {0, 0, 0}, {0, 0, 0}, {0, 4, 1}, std::nullopt},  // empty
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const auto region =
            ClampBlitRegion(c.sourceSize, c.destinationSize, c.sourceOffset, c.destinationOffset, c.extent);
        ASSERT_EQ(region.has_value(), c.expected.has_value()) << "case " << i;
        if (region) {
            EXPECT_EQ(region->extent, *c.expected) << "case " << i;
            EXPECT_EQ(region->sourceOffset, c.sourceOffset) << "case " << i;
            EXPECT_EQ(region->destinationOffset, c.destinationOffset) << "case " << i;
        }
    }
}

// ShortTransition is a full barrier over all commands: earlier memory writes before later reads
// and writes, into the given layout, not forced.
TEST(GpuSelection, ShortTransitionOrdersEarlierWritesAndLaterWork)
{
    const auto desc = ShortTransition(EImageLayout::TransferDstOptimal);
    EXPECT_EQ(desc.srcStage, EPipelineStage::AllCommands);
    EXPECT_EQ(desc.srcAccess, EAccess::MemoryWrite);
    EXPECT_EQ(desc.dstStage, EPipelineStage::AllCommands);
    EXPECT_EQ(desc.dstAccess, EAccess::MemoryRead | EAccess::MemoryWrite);
    EXPECT_EQ(desc.newLayout, EImageLayout::TransferDstOptimal);
    EXPECT_FALSE(desc.force);
}

} // namespace
} // namespace orv::gpu::detail

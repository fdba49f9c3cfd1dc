// Translation of the engine's GPU enumerations to Vulkan numbers, and format sizes.
#include "engine/gpu/Enums.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace orv::gpu {
namespace {

// Engine layouts 0 to 18 each have their own Vulkan number: 0 to 8 keep their value and the rest
// map to large extension numbers. Out-of-range engine values such as 19 and 0xFFFFFFFF translate
// to 0, the same number engine layout 0 gets.
TEST(GpuEnums, ImageLayoutsMapOneToEighteenAndNothingElse)
{
    const std::pair<std::uint32_t, std::uint32_t> table[] = {
        {0, 0},           {1, 1},           {2, 2},           {3, 3},           {4, 4},           {5, 5},
        {6, 6},           {7, 7},           {8, 8},           {9, 1000117000},  {10, 1000117001}, {11, 1000241000},
        {12, 1000241001}, {13, 1000241002}, {14, 1000241003}, {15, 1000314000}, {16, 1000314001}, {17, 1000232000},
        {18, 1000001002}, {19, 0},          {0xFFFFFFFF, 0},
    };
    for (const auto& [engine, vulkan] : table) {
        EXPECT_EQ(ToVkImageLayout(EImageLayout{engine}), vulkan) << "engine layout " << engine;
        // The reverse direction is checked only for nonzero Vulkan numbers, because 0 comes from
        // three engine values and can name only one of them; the check after the loop covers 0.
        if (vulkan != 0) {
            EXPECT_EQ(static_cast<std::uint32_t>(FromVkImageLayout(vulkan)), engine) << "vulkan layout " << vulkan;
        }
    }
    EXPECT_EQ(static_cast<std::uint32_t>(FromVkImageLayout(0)), 0u); // UNDEFINED
}

TEST(GpuEnums, PipelineStagesTranslateBitByBit)
{
    // Each engine bit maps to one Vulkan bit in a 64-bit result. From 0x10 on the positions no
    // longer match, and 0x200 jumps out of order to 0x200000. Bits 0x8000 and above have no
    // translation and are dropped rather than refused. The last row shows that bits are translated
    // independently and OR-ed, with 0x8000 vanishing.
    const std::pair<std::uint32_t, std::uint64_t> table[] = {
        {0x1, 0x1},
        {0x2, 0x2},
        {0x4, 0x4},
        {0x8, 0x8},
        {0x10, 0x80},
        {0x20, 0x100},
        {0x40, 0x200},
        {0x80, 0x400},
        {0x100, 0x800},
        {0x200, 0x200000},
        {0x400, 0x1000},
        {0x800, 0x2000},
        {0x1000, 0x4000},
        {0x2000, 0x8000},
        {0x4000, 0x10000},
        {0x8000, 0},
        {0xFFFF8000, 0},
        {0, 0},
        {0x1 | 0x100 | 0x8000, 0x1 | 0x800},
    };
    for (const auto& [engine, vulkan] : table) {
        EXPECT_EQ(ToVkPipelineStages(EPipelineStage{engine}), vulkan) << "engine stages 0x" << std::hex << engine;
    }
}

TEST(GpuEnums, AccessesTranslateBitByBit)
{
    // Bits up to 0x8 keep their position, and from 0x10 to 0x8000 each moves up one place, so 0x10
    // becomes 0x20. Bits from 0x10000 up are dropped, and the mix 0x30 becomes 0x60.
    const std::pair<std::uint32_t, std::uint64_t> table[] = {
        {0x1, 0x1},
        {0x2, 0x2},
        {0x4, 0x4},
        {0x8, 0x8},
        {0x10, 0x20},
        {0x20, 0x40},
        {0x40, 0x80},
        {0x80, 0x100},
        {0x100, 0x200},
        {0x200, 0x400},
        {0x400, 0x800},
        {0x800, 0x1000},
        {0x1000, 0x2000},
        {0x2000, 0x4000},
        {0x4000, 0x8000},
        {0x8000, 0x10000},
        {0x10000, 0},
        {0xFFFF0000, 0},
        {0x10 | 0x20, 0x20 | 0x40},
    };
    for (const auto& [engine, vulkan] : table) {
        EXPECT_EQ(ToVkAccess(EAccess{engine}), vulkan) << "engine access 0x" << std::hex << engine;
    }
}

TEST(GpuEnums, ShaderStagesTranslateOneAtATime)
{
    // Unlike stages and accesses, this is not a mask translation: only a single set bit is
    // accepted. Zero, the two-bit value 3 and the unknown bit 512 all give kNoVulkanValue rather
    // than 0.
    const std::pair<std::uint32_t, std::uint32_t> table[] = {
        {1, 0x1},    {2, 0x10},     {4, 0x20},     {8, 0x100},          {16, 0x200},         {32, 0x400},
        {64, 0x800}, {128, 0x1000}, {256, 0x2000}, {0, kNoVulkanValue}, {3, kNoVulkanValue}, {512, kNoVulkanValue},
    };
    for (const auto& [engine, vulkan] : table) {
        EXPECT_EQ(ToVkShaderStage(EShaderStage{engine}), vulkan) << "engine stage " << engine;
    }
}

TEST(GpuEnums, UsagesTranslate)
{
    // Bits above the sixth are dropped, so setting every one of the sixteen engine bits yields
    // only the six low Vulkan bits, 0x3F.
    EXPECT_EQ(ToVkImageUsage(EImageUsage{0xFFFF}), 0x3Fu);
    EXPECT_EQ(ToVkImageUsage(EImageUsage::Sampled | EImageUsage::Storage | EImageUsage::ColorAttachment |
                             EImageUsage::TransferDst | EImageUsage::TransferSrc),
              31u);

    // Engine bits 32 and 1024, and everything from 1024 up, have no Vulkan counterpart and give 0.
    // Mixed rows are the OR of their bits: 132 = 128 | 4 gives 0x80000 | 0x80 = 0x80080, and 0x86
    // = 128 | 4 | 2 adds 0x20 to make 0x800a0.
    const std::pair<std::uint32_t, std::uint32_t> buffers[] = {
        {1, 0x10},      {2, 0x20},      {4, 0x80},       {8, 0x40},    {16, 0x1}, {32, 0},
        {64, 0x100000}, {128, 0x80000}, {256, 0x400},    {512, 0x100}, {1024, 0}, {0xFFFFFC00, 0},
        {132, 0x80080}, {136, 0x80040}, {0x86, 0x800a0}, {514, 0x120},
    };
    for (const auto& [engine, vulkan] : buffers) {
        EXPECT_EQ(ToVkBufferUsage(EBufferUsage{engine}), vulkan) << "engine buffer usage " << engine;
    }
}

TEST(GpuEnums, AttachmentOperationsTranslate)
{
    // Load and store ops are plain values, not masks. Anything outside the named ones, including
    // the negative -1 (so the underlying type is signed), gives kNoVulkanValue.
    EXPECT_EQ(ToVkLoadOp(ELoadOp::Load), 0u);
    EXPECT_EQ(ToVkLoadOp(ELoadOp::Clear), 1u);
    EXPECT_EQ(ToVkLoadOp(ELoadOp::DontCare), 2u);
    EXPECT_EQ(ToVkLoadOp(ELoadOp::NoneKHR), 1000400000u);
    EXPECT_EQ(ToVkLoadOp(ELoadOp{4}), kNoVulkanValue);
    EXPECT_EQ(ToVkLoadOp(ELoadOp{-1}), kNoVulkanValue);
    EXPECT_EQ(ToVkStoreOp(EStoreOp::Store), 0u);
    EXPECT_EQ(ToVkStoreOp(EStoreOp::DontCare), 1u);
    EXPECT_EQ(ToVkStoreOp(EStoreOp::None), 1000301000u);
    EXPECT_EQ(ToVkStoreOp(EStoreOp{3}), kNoVulkanValue);
}

TEST(GpuEnums, FormatElementSizes)
{
    struct Case {
        std::uint32_t format;
        std::uint32_t components;
        std::uint32_t bytes;
    };
    // Element size is always components times bytes per component. Formats that report components
    // but no byte size, such as the packed and 64-bit rows, therefore have element size 0. The two
    // sRGB rows and the last three rows report zero for all three queries.
    const Case table[] = {
        {106, 3, 4}, // R32G32B32_SFLOAT: 12
        {97, 4, 2},  // R16G16B16A16_SFLOAT: 8
        {43, 4, 1},  // R8G8B8A8_SRGB: 4
        {37, 4, 1},  {50, 4, 1},  {100, 1, 4}, {103, 2, 4}, {109, 4, 4},
        {83, 2, 2},  {9, 1, 1},   {57, 4, 1},  {15, 0, 0},               // R8_SRGB
        {22, 0, 0},                                                      // R8G8_SRGB
        {2, 4, 0},                                                       // packed 16-bit: components but no byte size
        {4, 3, 0},   {112, 1, 0}, {115, 2, 0}, {118, 3, 0}, {121, 4, 0}, // 64-bit
        {126, 0, 0}, {0, 0, 0},   {131, 0, 0},
    };
    for (const auto& c : table) {
        const EFormat format{c.format};
        EXPECT_EQ(GetFormatComponentCount(format), c.components) << "format " << c.format;
        EXPECT_EQ(GetFormatBytesPerComponent(format), c.bytes) << "format " << c.format;
        EXPECT_EQ(GetFormatElementSize(format), c.components * c.bytes) << "format " << c.format;
    }
}

TEST(GpuEnums, FormatAspects)
{
    // Depth-only formats give 2, stencil-only gives 4, and formats with both give 6, the OR of the
    // two. The other formats tested, including the unnamed numbers 123 and 131, give 1.
    const std::pair<EFormat, std::uint32_t> table[] = {
        {EFormat::D16Unorm, 2},
        {EFormat::X8D24UnormPack32, 2},
        {EFormat::D32Sfloat, 2},
        {EFormat::S8Uint, 4},
        {EFormat::D16UnormS8Uint, 6},
        {EFormat::D24UnormS8Uint, 6},
        {EFormat::D32SfloatS8Uint, 6},
        {EFormat::B8G8R8A8Srgb, 1},
        {EFormat{123}, 1},
        {EFormat{131}, 1},
    };
    for (const auto& [format, aspect] : table) {
        EXPECT_EQ(GetFormatAspect(format), aspect) << "format " << static_cast<std::uint32_t>(format);
    }
}

TEST(GpuEnums, BitSetsCombine)
{
    // The bit operators and HasAll are constexpr, so these checks run at compile time. HasAll is
    // true only when every bit of the second argument is set in the first.
    static_assert(static_cast<std::uint32_t>(EImageUsage::Sampled | EImageUsage::Storage |
                                             EImageUsage::ColorAttachment | EImageUsage::TransferDst |
                                             EImageUsage::TransferSrc) == 31);
    static_assert(HasAll(EAccess::MemoryRead | EAccess::MemoryWrite, EAccess::MemoryWrite));
    static_assert(!HasAll(EAccess::MemoryRead, EAccess::MemoryWrite));
    auto stages = EPipelineStage::Transfer;
    stages |= EPipelineStage::ComputeShader;
    // 0x500 is in engine numbering: the compound assignment ORs raw engine bits and translates
    // nothing.
    EXPECT_EQ(static_cast<std::uint32_t>(stages), 0x500u);
}

} // namespace
} // namespace orv::gpu

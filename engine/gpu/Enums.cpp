/*
 * Translates the GPU layer's own enum values into Vulkan numbers, and image layouts back again, so
 * callers never touch Vulkan types. Bit sets go through TranslateBits, which walks a per-enum
 * table whose index i holds the Vulkan bit for engine bit i. Image layouts index a table offset by
 * one, and single values such as shader stages and load/store operations use switches. The format
 * helpers classify a raw Vulkan format number by range and multiply component count by bytes per
 * component to get an element size.
 */
#include "engine/gpu/Enums.h"

#include <array>
#include <utility>

namespace orv::gpu {
namespace {

// Engine bit i translates to table[i]; bits past the table's end are dropped.
template <typename Result, std::size_t N>
Result TranslateBits(std::uint32_t bits, const std::array<Result, N>& table) noexcept
{
    // Starts empty so that an input of 0, or one with only unlisted bits, yields 0.
    Result result = 0;
    for (std::size_t i = 0; i < N; ++i) {
        // For example, EAccess ShaderRead|ShaderWrite is 0x30, which sets bits 4 and 5 and gives
        // kAccessBits[4]|kAccessBits[5] = 0x20|0x40 = 0x60.
        if (bits & (1u << i)) {
            result |= table[i];
        }
    }
    return result;
}

// Entry order must match the engine bit order of EPipelineStage: engine FragmentShader is 0x10
// (bit 4), so entry 4 holds Vulkan's 0x80.
constexpr std::array<std::uint64_t, 15> kStageBits = {
    0x1,      // TOP_OF_PIPE
    0x2,      // DRAW_INDIRECT
    0x4,      // VERTEX_INPUT
    0x8,      // VERTEX_SHADER
    0x80,     // FRAGMENT_SHADER
    0x100,    // EARLY_FRAGMENT_TESTS
    0x200,    // LATE_FRAGMENT_TESTS
    0x400,    // COLOR_ATTACHMENT_OUTPUT
    0x800,    // COMPUTE_SHADER
    0x200000, // RAY_TRACING_SHADER_KHR
    0x1000,   // ALL_TRANSFER
    0x2000,   // BOTTOM_OF_PIPE
    0x4000,   // HOST
    0x8000,   // ALL_GRAPHICS
    0x10000,  // ALL_COMMANDS
};

constexpr std::array<std::uint64_t, 16> kAccessBits = {
    0x1,     // INDIRECT_COMMAND_READ
    0x2,     // INDEX_READ
    0x4,     // VERTEX_ATTRIBUTE_READ
    0x8,     // UNIFORM_READ
    0x20,    // SHADER_READ
    0x40,    // SHADER_WRITE
    0x80,    // COLOR_ATTACHMENT_READ
    0x100,   // COLOR_ATTACHMENT_WRITE
    0x200,   // DEPTH_STENCIL_ATTACHMENT_READ
    0x400,   // DEPTH_STENCIL_ATTACHMENT_WRITE
    0x800,   // TRANSFER_READ
    0x1000,  // TRANSFER_WRITE
    0x2000,  // HOST_READ
    0x4000,  // HOST_WRITE
    0x8000,  // MEMORY_READ
    0x10000, // MEMORY_WRITE
};

// Entry 5 is 0 because engine bit 32 (Reserved32) has no Vulkan counterpart, so TranslateBits
// drops it.
constexpr std::array<std::uint32_t, 10> kBufferUsageBits = {
    0x10,     // UNIFORM_BUFFER
    0x20,     // STORAGE_BUFFER
    0x80,     // VERTEX_BUFFER
    0x40,     // INDEX_BUFFER
    0x1,      // TRANSFER_SRC
    0,        // (none)
    0x100000, // ACCELERATION_STRUCTURE_STORAGE_KHR
    0x80000,  // ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_KHR
    0x400,    // SHADER_BINDING_TABLE_KHR
    0x100,    // INDIRECT_BUFFER
};

// Entry i is the Vulkan layout for EImageLayout i+1; there is no entry for UNDEFINED, which both
// directions treat as 0.
constexpr std::array<std::uint32_t, 18> kLayouts = {
    1,          // GENERAL
    2,          // COLOR_ATTACHMENT_OPTIMAL
    3,          // DEPTH_STENCIL_ATTACHMENT_OPTIMAL
    4,          // DEPTH_STENCIL_READ_ONLY_OPTIMAL
    5,          // SHADER_READ_ONLY_OPTIMAL
    6,          // TRANSFER_SRC_OPTIMAL
    7,          // TRANSFER_DST_OPTIMAL
    8,          // PREINITIALIZED
    1000117000, // DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL
    1000117001, // DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL
    1000241000, // DEPTH_ATTACHMENT_OPTIMAL
    1000241001, // DEPTH_READ_ONLY_OPTIMAL
    1000241002, // STENCIL_ATTACHMENT_OPTIMAL
    1000241003, // STENCIL_READ_ONLY_OPTIMAL
    1000314000, // READ_ONLY_OPTIMAL
    1000314001, // ATTACHMENT_OPTIMAL
    1000232000, // RENDERING_LOCAL_READ
    1000001002, // PRESENT_SRC_KHR
};

constexpr bool InRange(std::uint32_t value, std::uint32_t first, std::uint32_t last)
{
    return value >= first && value <= last;
}

} // namespace

std::uint32_t ToVkImageLayout(EImageLayout layout) noexcept
{
    const auto value = static_cast<std::uint32_t>(layout);
    // For example, DepthAttachmentOptimal (11) reads kLayouts[10] = 1000241000; 0 or any value
    // above 18 gives 0.
    return InRange(value, 1, 18) ? kLayouts[value - 1] : 0;
}

EImageLayout FromVkImageLayout(std::uint32_t layout) noexcept
{
    // Linear search over the 18 entries; a match at index i maps back to enumerator i+1, so
    // PRESENT_SRC_KHR at index 17 gives 18.
    for (std::uint32_t i = 0; i < kLayouts.size(); ++i) {
        if (kLayouts[i] == layout) {
            return EImageLayout{i + 1};
        }
    }
    return EImageLayout{0};
}

std::uint64_t ToVkPipelineStages(EPipelineStage stages) noexcept
{
    return TranslateBits(static_cast<std::uint32_t>(stages), kStageBits);
}

std::uint64_t ToVkAccess(EAccess access) noexcept
{
    return TranslateBits(static_cast<std::uint32_t>(access), kAccessBits);
}

std::uint32_t ToVkShaderStage(EShaderStage stage) noexcept
{
    // Takes exactly one enumerator; a combined value such as 3 matches no case and falls through
    // to kNoVulkanValue.
    switch (stage) {
    case EShaderStage::Vertex:
        return 0x1;
    case EShaderStage::Fragment:
        return 0x10;
    case EShaderStage::Compute:
        return 0x20;
    case EShaderStage::RaygenKHR:
        return 0x100;
    case EShaderStage::AnyHitKHR:
        return 0x200;
    case EShaderStage::ClosestHitKHR:
        return 0x400;
    case EShaderStage::MissKHR:
        return 0x800;
    case EShaderStage::IntersectionKHR:
        return 0x1000;
    case EShaderStage::CallableKHR:
        return 0x2000;
    }
    return kNoVulkanValue;
}

std::uint32_t ToVkImageUsage(EImageUsage usage) noexcept
{
    // The engine bits equal Vulkan's low six image-usage bits, so a mask alone translates them and
    // drops any higher bit.
    return static_cast<std::uint32_t>(usage) & 0x3Fu;
}

std::uint32_t ToVkBufferUsage(EBufferUsage usage) noexcept
{
    return TranslateBits(static_cast<std::uint32_t>(usage), kBufferUsageBits);
}

std::uint32_t ToVkLoadOp(ELoadOp op) noexcept
{
    switch (op) {
    case ELoadOp::Load:
        return 0;
    case ELoadOp::Clear:
        return 1;
    case ELoadOp::DontCare:
        return 2;
    case ELoadOp::NoneKHR:
        return 1000400000;
    }
    return kNoVulkanValue;
}

std::uint32_t ToVkStoreOp(EStoreOp op) noexcept
{
    switch (op) {
    case EStoreOp::Store:
        return 0;
    case EStoreOp::DontCare:
        return 1;
    case EStoreOp::None:
        return 1000301000;
    }
    return kNoVulkanValue;
}

std::uint32_t GetFormatComponentCount(EFormat format) noexcept
{
    const auto f = static_cast<std::uint32_t>(format);
    // Ranges are Vulkan format numbers grouped by channel count; R32G32B32Sfloat (106) falls in
    // 104 to 106 and counts 3 components.
    if (InRange(f, 9, 14) || InRange(f, 70, 76) || InRange(f, 98, 100) || f == 112) {
        return 1;
    }
    if (InRange(f, 16, 21) || InRange(f, 77, 83) || InRange(f, 101, 103) || f == 115) {
        return 2;
    }
    if (f == 4 || f == 5 || InRange(f, 23, 36) || InRange(f, 84, 90) || InRange(f, 104, 106) || f == 118) {
        return 3;
    }
    if (f == 2 || f == 3 || InRange(f, 6, 8) || InRange(f, 37, 57) || InRange(f, 91, 97) || InRange(f, 107, 109) ||
        f == 121) {
        return 4;
    }
    return 0;
}

std::uint32_t GetFormatBytesPerComponent(EFormat format) noexcept
{
    const auto f = static_cast<std::uint32_t>(format);
    // Formats this lookup leaves out return 0 even when the component count is known, so their
    // element size also comes out 0.
    if (InRange(f, 9, 14) || InRange(f, 16, 21) || InRange(f, 23, 57)) {
        return 1;
    }
    if (InRange(f, 70, 97)) {
        return 2;
    }
    if (InRange(f, 98, 109)) {
        return 4;
    }
    return 0;
}

std::uint32_t GetFormatElementSize(EFormat format) noexcept
{
    // For example, R32G32B32Sfloat is 3 components times 4 bytes = 12, and R8G8B8A8Unorm is 4
    // times 1 = 4.
    return GetFormatComponentCount(format) * GetFormatBytesPerComponent(format);
}

std::uint32_t GetFormatAspect(EFormat format) noexcept
{
    // Any format not named here, including an unknown number, counts as colour.
    switch (format) {
    case EFormat::D16Unorm:
    case EFormat::X8D24UnormPack32:
    case EFormat::D32Sfloat:
        return 0x2;
    case EFormat::S8Uint:
        return 0x4;
    case EFormat::D16UnormS8Uint:
    case EFormat::D24UnormS8Uint:
    case EFormat::D32SfloatS8Uint:
        return 0x2 | 0x4;
    default:
        return 0x1;
    }
}

} // namespace orv::gpu

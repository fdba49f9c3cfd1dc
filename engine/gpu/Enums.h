#pragma once

// The GPU layer's own names for formats, layouts, stages, accesses, shader stages, usages and
// attachment operations. Callers never see Vulkan types: the layer translates these values
// when it records or creates something. The numbers are fixed; callers may hard-code them.

#include <cstdint>
#include <type_traits>

namespace orv::gpu {

// Vulkan format numbers: converts to and from VkFormat by value. Any Vulkan format number
// is a valid EFormat; the enumerators name the formats the engine uses.
enum class EFormat : std::uint32_t {
    Undefined = 0,
    R8G8B8A8Unorm = 37,
    R8G8B8A8Srgb = 43,
    B8G8R8A8Unorm = 44,
    B8G8R8A8Srgb = 50,
    R16G16Sfloat = 83,
    R16G16B16A16Sfloat = 97,
    R32Sfloat = 100,
    R32G32Sfloat = 103,
    R32G32B32Sfloat = 106,
    R32G32B32A32Sfloat = 109,
    D16Unorm = 124,
    X8D24UnormPack32 = 125,
    D32Sfloat = 126,
    S8Uint = 127,
    D16UnormS8Uint = 128,
    D24UnormS8Uint = 129,
    D32SfloatS8Uint = 130,
};

// Image layouts 1 to 18; a new image is in Vulkan's UNDEFINED layout, which has no
// enumerator here (an image reports it as the value 0).
enum class EImageLayout : std::uint32_t {
    General = 1,
    ColorAttachmentOptimal = 2,
    DepthStencilAttachmentOptimal = 3,
    DepthStencilReadOnlyOptimal = 4,
    ShaderReadOnlyOptimal = 5,
    TransferSrcOptimal = 6,
    TransferDstOptimal = 7,
    Preinitialized = 8,
    DepthReadOnlyStencilAttachmentOptimal = 9,
    DepthAttachmentStencilReadOnlyOptimal = 10,
    DepthAttachmentOptimal = 11,
    DepthReadOnlyOptimal = 12,
    StencilAttachmentOptimal = 13,
    StencilReadOnlyOptimal = 14,
    ReadOnlyOptimal = 15,
    AttachmentOptimal = 16,
    RenderingLocalRead = 17,
    PresentSrcKHR = 18,
};

// Bit set of pipeline stages.
enum class EPipelineStage : std::uint32_t {
    None = 0,
    TopOfPipe = 0x1,
    DrawIndirect = 0x2,
    VertexInput = 0x4,
    VertexShader = 0x8,
    FragmentShader = 0x10,
    EarlyFragmentTests = 0x20,
    LateFragmentTests = 0x40,
    ColorAttachmentOutput = 0x80,
    ComputeShader = 0x100,
    RayTracingShaderKHR = 0x200,
    Transfer = 0x400,
    BottomOfPipe = 0x800,
    Host = 0x1000,
    AllGraphics = 0x2000,
    AllCommands = 0x4000,
};

// Bit set of memory accesses.
enum class EAccess : std::uint32_t {
    None = 0,
    IndirectCommandRead = 0x1,
    IndexRead = 0x2,
    VertexAttributeRead = 0x4,
    UniformRead = 0x8,
    ShaderRead = 0x10,
    ShaderWrite = 0x20,
    ColorAttachmentRead = 0x40,
    ColorAttachmentWrite = 0x80,
    DepthStencilAttachmentRead = 0x100,
    DepthStencilAttachmentWrite = 0x200,
    TransferRead = 0x400,
    TransferWrite = 0x800,
    HostRead = 0x1000,
    HostWrite = 0x2000,
    MemoryRead = 0x4000,
    MemoryWrite = 0x8000,
};

// One shader stage (not a set).
enum class EShaderStage : std::uint32_t {
    Vertex = 1,
    Fragment = 2,
    Compute = 4,
    RaygenKHR = 8,
    AnyHitKHR = 16,
    ClosestHitKHR = 32,
    MissKHR = 64,
    IntersectionKHR = 128,
    CallableKHR = 256,
};

// Bit set equal to the low six bits of Vulkan's image usage.
enum class EImageUsage : std::uint32_t {
    None = 0,
    TransferSrc = 1,
    TransferDst = 2,
    Sampled = 4,
    Storage = 8,
    ColorAttachment = 16,
    DepthStencilAttachment = 32,
};

// Bit set of buffer usages (bit 32 has no Vulkan counterpart).
enum class EBufferUsage : std::uint32_t {
    None = 0,
    UniformBuffer = 1,
    StorageBuffer = 2,
    VertexBuffer = 4,
    IndexBuffer = 8,
    TransferSrc = 16,
    Reserved32 = 32,
    AccelerationStructureStorageKHR = 64,
    AccelerationStructureBuildInputReadOnlyKHR = 128,
    ShaderBindingTableKHR = 256,
    IndirectBuffer = 512,
};

// Attachment load and store operations of render passes.
enum class ELoadOp : std::int32_t {
    Load = 0,
    Clear = 1,
    DontCare = 2,
    NoneKHR = 3,
};

enum class EStoreOp : std::int32_t {
    Store = 0,
    DontCare = 1,
    None = 2,
};

template <typename E>
concept GpuBitSet = std::is_same_v<E, EPipelineStage> || std::is_same_v<E, EAccess> || std::is_same_v<E, EImageUsage> ||
    std::is_same_v<E, EBufferUsage>;

// Combines two values of one bit set.
template <GpuBitSet E>
constexpr E operator|(E a, E b) noexcept
{
    return E{static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b)};
}

template <GpuBitSet E>
constexpr E operator&(E a, E b) noexcept
{
    return E{static_cast<std::uint32_t>(a) & static_cast<std::uint32_t>(b)};
}

template <GpuBitSet E>
constexpr E& operator|=(E& a, E b) noexcept
{
    return a = a | b;
}

// True when every bit of `bits` is set in `set`.
template <GpuBitSet E>
constexpr bool HasAll(E set, E bits) noexcept
{
    return (set & bits) == bits;
}

// Translations to Vulkan numbers. Values with no Vulkan counterpart: 0 for layouts and bit
// sets (the bits are dropped), kNoVulkanValue for shader stages and load/store operations.
inline constexpr std::uint32_t kNoVulkanValue = 0xFFFFFFFFu;

std::uint32_t ToVkImageLayout(EImageLayout layout) noexcept;      // VkImageLayout
EImageLayout FromVkImageLayout(std::uint32_t layout) noexcept;    // 0 for UNDEFINED and unknown layouts
std::uint64_t ToVkPipelineStages(EPipelineStage stages) noexcept; // VkPipelineStageFlags2
std::uint64_t ToVkAccess(EAccess access) noexcept;                // VkAccessFlags2
std::uint32_t ToVkShaderStage(EShaderStage stage) noexcept;       // VkShaderStageFlagBits
std::uint32_t ToVkImageUsage(EImageUsage usage) noexcept;         // VkImageUsageFlags (low six bits)
std::uint32_t ToVkBufferUsage(EBufferUsage usage) noexcept;       // VkBufferUsageFlags
std::uint32_t ToVkLoadOp(ELoadOp op) noexcept;                    // VkAttachmentLoadOp
std::uint32_t ToVkStoreOp(EStoreOp op) noexcept;                  // VkAttachmentStoreOp

// Size of one texel or vertex element of a format: component count times bytes per
// component. Both lookups give 0 for formats they do not list (packed, 64-bit and
// block-compressed formats, R8_SRGB, R8G8_SRGB, depth formats).
std::uint32_t GetFormatComponentCount(EFormat format) noexcept;
std::uint32_t GetFormatBytesPerComponent(EFormat format) noexcept;
std::uint32_t GetFormatElementSize(EFormat format) noexcept;

// Vulkan aspect bits of a format: depth for 124-126, stencil for 127, both for 128-130,
// colour otherwise (VkImageAspectFlags: 1 colour, 2 depth, 4 stencil).
std::uint32_t GetFormatAspect(EFormat format) noexcept;

} // namespace orv::gpu

/*
 * Creates, describes, uploads into and destroys GPU images on top of Vulkan and VMA. The ImageDesc
 * constructor validates the description, checks it against the physical device's limits for that
 * format, allocates device-local memory, builds a view and gets a sampler from the device's cache.
 * It then may upload initial texels, apply a name and register the image in the bindless table.
 * The swapchain constructor only wraps a foreign handle with a view. All state lives in Impl,
 * whose destructor releases the bindless slot, then the view, then the memory.
 */
#include "engine/gpu/detail/ImageImpl.h"

#include "engine/gpu/BindlessTable.h"
#include "engine/gpu/detail/BufferImpl.h"
#include "engine/gpu/detail/DeviceImpl.h"
#include "engine/gpu/detail/EncoderState.h"
#include "engine/gpu/detail/Memory.h"

#include <limits>

namespace orv::gpu {
namespace {

// Mask for the caller's usage: only the six low EImageUsage bits survive, so higher bits never
// reach the Vulkan usage flags.
constexpr std::uint32_t kUsageBits = 63;

// Subject of every error message: the quoted name, or a generic phrase when the description has
// none.
std::string Describe(const std::optional<std::string>& name)
{
    return name ? fmt::format("image '{}'", *name) : std::string("an unnamed image");
}

// Narrows a 64-bit description field to the 32 bits Vulkan takes. For example, a width of
// 4294967296 throws instead of silently wrapping to 0.
std::uint32_t CheckedU32(std::uint64_t value, const char* what, const std::optional<std::string>& name)
{
    if (value > std::numeric_limits<std::uint32_t>::max()) {
        throw std::runtime_error(
            fmt::format("Image: {} {} of {} does not fit in 32 bits", what, value, Describe(name)));
    }
    return static_cast<std::uint32_t>(value);
}

// Bytes of one texel as uploads see it: the format tables' element size, or the size of the
// single aspect of a depth-only or stencil-only format. 0 where UploadEx cannot copy.
std::uint32_t UploadTexelSize(EFormat format)
{
    // The hand-listed depth-only and stencil-only formats take precedence over the table lookup in
    // default. For example, a D16Unorm upload of 16x16x1 texels stages 2 * 256 = 512 bytes.
    switch (format) {
    case EFormat::D16Unorm:
        return 2;
    case EFormat::X8D24UnormPack32:
    case EFormat::D32Sfloat:
        return 4;
    case EFormat::S8Uint:
        return 1;
    default:
        return GetFormatElementSize(format);
    }
}

// Refuses what the device cannot make, with the reason, instead of failing later.
void CheckSupport(const Device::Impl& d, const vk::ImageCreateInfo& info, const std::optional<std::string>& name)
{
    // A lambda, so the long description is formatted only when an error is about to be thrown.
    const auto describe = [&] {
        return fmt::format("{} ({}, {}x{}x{}, {} levels, {} layers, usage {:#x})", Describe(name),
                           vk::to_string(info.format), info.extent.width, info.extent.height, info.extent.depth,
                           info.mipLevels, info.arrayLayers, static_cast<std::uint32_t>(info.usage));
    };
    // Calling through the raw dispatcher returns the VkResult, so an unsupported combination of
    // format, type, usage and flags is reported here with the full description.
    vk::ImageFormatProperties limits;
    const auto result = d.physicalDevice.getDispatcher()->vkGetPhysicalDeviceImageFormatProperties(
        static_cast<VkPhysicalDevice>(*d.physicalDevice), static_cast<VkFormat>(info.format),
        static_cast<VkImageType>(info.imageType), static_cast<VkImageTiling>(info.tiling),
        static_cast<VkImageUsageFlags>(info.usage), static_cast<VkImageCreateFlags>(info.flags),
        reinterpret_cast<VkImageFormatProperties*>(&limits));
    if (result != VK_SUCCESS) {
        throw std::runtime_error(fmt::format("Image: the device does not support {}: {}", describe(),
                                             vk::to_string(static_cast<vk::Result>(result))));
    }
    // A supported combination still has per-format caps. Each extent axis, the level count and the
    // layer count are compared against them.
    if (info.extent.width > limits.maxExtent.width || info.extent.height > limits.maxExtent.height ||
        info.extent.depth > limits.maxExtent.depth || info.mipLevels > limits.maxMipLevels ||
        info.arrayLayers > limits.maxArrayLayers) {
        throw std::runtime_error(fmt::format("Image: {} exceeds the device's limits ({}x{}x{}, {} levels, {} layers)",
                                             describe(), limits.maxExtent.width, limits.maxExtent.height,
                                             limits.maxExtent.depth, limits.maxMipLevels, limits.maxArrayLayers));
    }
}

} // namespace

Image::Impl::~Impl()
{
    // A swapchain wrapper never registers, so its handle is invalid and nothing is released for
    // it.
    if (bindless.IsValid() && device) {
        device->GetImpl().bindlessTable->Release(bindless);
    }
    // The view refers to the image, so it is destroyed before the image and its memory.
    view.clear();
    // Only images this class allocated have a VMA allocation. A wrapped swapchain image is left to
    // its owner.
    if (allocation) {
        vmaDestroyImage(device->GetImpl().allocator, static_cast<VkImage>(image), allocation);
    }
}

Image::Image(Device& device, const ImageDesc& desc) : m_Impl(std::make_unique<Impl>())
{
    auto& impl = *m_Impl;
    const auto& d = device.GetImpl();
    // Set before any check can throw. If the constructor throws after allocating, m_Impl is
    // destroyed and its destructor needs the device to reach the allocator.
    impl.device = &device;

    // type indexes the three lookup tables below, so it must be 0, 1 or 2.
    if (desc.type < ImageDesc::k1D || desc.type > ImageDesc::k3D) {
        throw std::runtime_error(fmt::format("Image: {} has unknown dimension {}", Describe(desc.name), desc.type));
    }
    // The address mode is later cast straight to Vulkan's enum, so only 0 to 4 are accepted.
    const auto addressModeValue = static_cast<std::int32_t>(desc.addressMode);
    if (addressModeValue < 0 || addressModeValue > static_cast<std::int32_t>(ESamplerAddressMode::MirrorClampToEdge)) {
        throw std::runtime_error(
            fmt::format("Image: {} has unknown sampler address mode {}", Describe(desc.name), addressModeValue));
    }
    if (desc.format == EFormat::Undefined) {
        throw std::runtime_error(fmt::format("Image: {} has no format", Describe(desc.name)));
    }
    // A zero in any dimension, level count or layer count is rejected before Vulkan sees it.
    if (desc.width == 0 || desc.height == 0 || desc.depth == 0 || desc.mipLevels == 0 || desc.arrayLayers == 0) {
        throw std::runtime_error(fmt::format("Image: cannot create {} of {}x{}x{} texels, {} levels, {} layers",
                                             Describe(desc.name), desc.width, desc.height, desc.depth, desc.mipLevels,
                                             desc.arrayLayers));
    }

    impl.aspect = vk::ImageAspectFlags(GetFormatAspect(desc.format));
    impl.format = desc.format;
    impl.usage = EImageUsage{static_cast<std::uint32_t>(desc.usage) & kUsageBits};
    impl.mipLevels = CheckedU32(desc.mipLevels, "level count", desc.name);
    impl.arrayLayers = CheckedU32(desc.arrayLayers, "layer count", desc.name);
    const vk::Extent3D extent{CheckedU32(desc.width, "width", desc.name), CheckedU32(desc.height, "height", desc.name),
                              CheckedU32(desc.depth, "depth", desc.name)};

    static constexpr vk::ImageType kImageTypes[] = {vk::ImageType::e1D, vk::ImageType::e2D, vk::ImageType::e3D};
    // A view over several layers is an array view (a plain 1D or 2D view shows one layer);
    // 3D images have one layer.
    static constexpr vk::ImageViewType kViewTypes[] = {vk::ImageViewType::e1D, vk::ImageViewType::e2D,
                                                       vk::ImageViewType::e3D};
    static constexpr vk::ImageViewType kArrayViewTypes[] = {vk::ImageViewType::e1DArray, vk::ImageViewType::e2DArray,
                                                            vk::ImageViewType::e3D};
    // Example: a 2D description with 6 layers gets an e2DArray view, and with 1 layer an e2D view.
    // 3D maps to e3D either way.
    const auto viewType = impl.arrayLayers > 1 ? kArrayViewTypes[desc.type] : kViewTypes[desc.type];
    auto usage = vk::ImageUsageFlags(ToVkImageUsage(impl.usage));
    // Initial data arrives by a transfer, so the Vulkan usage gains transfer destination.
    // impl.usage keeps only the caller's bits, which decide bindless registration and the upload's
    // final layout.
    if (desc.data) {
        usage |= vk::ImageUsageFlagBits::eTransferDst;
    }
    const vk::ImageCreateInfo info{{},
                                   kImageTypes[desc.type],
                                   static_cast<vk::Format>(desc.format),
                                   extent,
                                   impl.mipLevels,
                                   impl.arrayLayers,
                                   vk::SampleCountFlagBits::e1,
                                   vk::ImageTiling::eOptimal,
                                   usage,
                                   vk::SharingMode::eExclusive,
                                   {},
                                   vk::ImageLayout::eUndefined};
    // Validated before allocation, so a refusal yields a descriptive error rather than a failed
    // vmaCreateImage.
    CheckSupport(d, info, desc.name);

    VmaAllocationCreateInfo allocation{};
    allocation.usage = VMA_MEMORY_USAGE_AUTO;
    // The memory must be device-local. VMA picks among the types that satisfy this, and CheckVma
    // throws with the image's description if it fails.
    allocation.requiredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    const VkImageCreateInfo rawInfo = info;
    VkImage image = VK_NULL_HANDLE;
    detail::CheckVma(vmaCreateImage(d.allocator, &rawInfo, &allocation, &image, &impl.allocation, nullptr),
                     "Image: failed to allocate {}", Describe(desc.name));
    impl.image = image;

    // The view covers every level and layer with the format's aspect.
    impl.view = vk::raii::ImageView(
        d.device,
        vk::ImageViewCreateInfo{{},
                                impl.image,
                                viewType,
                                info.format,
                                {},
                                vk::ImageSubresourceRange{impl.aspect, 0, impl.mipLevels, 0, impl.arrayLayers}});
    impl.extent = extent;
    // The host-side layout starts at UNDEFINED to match initialLayout. Only transitions move it
    // forward.
    impl.layout = vk::ImageLayout::eUndefined;

    const auto addressMode = static_cast<vk::SamplerAddressMode>(desc.addressMode);
    // Requested from the device's sampler cache. The settings are fixed except for the address
    // mode, which is applied to all three axes.
    impl.sampler =
        device.GetImpl().samplers.Get(d.device, vk::SamplerCreateInfo{}
                                                    .setMagFilter(vk::Filter::eLinear)
                                                    .setMinFilter(vk::Filter::eLinear)
                                                    .setMipmapMode(vk::SamplerMipmapMode::eLinear)
                                                    .setAddressModeU(addressMode)
                                                    .setAddressModeV(addressMode)
                                                    .setAddressModeW(addressMode)
                                                    .setAnisotropyEnable(VK_TRUE)
                                                    .setMaxAnisotropy(4.0f)
                                                    .setCompareOp(vk::CompareOp::eNever)
                                                    .setBorderColor(vk::BorderColor::eFloatTransparentBlack));

    // Runs after the view and sampler exist, because UploadEx records transitions on this image.
    // It copies the whole level-0 extent.
    if (desc.data) {
        UploadEx(device, 0, {0, 0, 0}, {extent.width, extent.height, extent.depth}, desc.data);
    }
    if (desc.name) {
        SetName(*desc.name);
    }
    // Registered last, once the image is complete and, if data was given, already in its final
    // layout, since the upload waits for the GPU.
    if (HasAll(impl.usage, EImageUsage::Sampled) || HasAll(impl.usage, EImageUsage::Storage)) {
        impl.bindless = d.bindlessTable->RegisterImage(*this);
    }
}

Image::Image(Device& device, const SwapchainImageDesc& desc) : m_Impl(std::make_unique<Impl>())
{
    auto& impl = *m_Impl;
    impl.device = &device;
    // The handle value is reinterpreted, not owned. allocation stays null, so the destructor never
    // frees it.
    impl.image = vk::Image{reinterpret_cast<VkImage>(desc.image)};
    impl.aspect = vk::ImageAspectFlags(GetFormatAspect(desc.format));
    impl.format = desc.format;
    impl.usage = desc.usage;
    impl.extent = vk::Extent3D{desc.width, desc.height, 1};
    // One level, one layer, 2D, with the aspect bits the caller passed rather than ones derived
    // from the format.
    impl.view = vk::raii::ImageView(
        device.GetImpl().device,
        vk::ImageViewCreateInfo{{},
                                impl.image,
                                vk::ImageViewType::e2D,
                                static_cast<vk::Format>(desc.format),
                                {},
                                vk::ImageSubresourceRange{vk::ImageAspectFlags(desc.aspect), 0, 1, 0, 1}});
}

Image::~Image() = default;

EFormat Image::GetFormat() const
{
    return m_Impl->format;
}

EImageUsage Image::GetUsage() const
{
    return m_Impl->usage;
}

glm::uvec3 Image::GetExtent() const
{
    return {m_Impl->extent.width, m_Impl->extent.height, m_Impl->extent.depth};
}

std::uint32_t Image::GetWidth() const
{
    return m_Impl->extent.width;
}

std::uint32_t Image::GetHeight() const
{
    return m_Impl->extent.height;
}

std::uint32_t Image::GetDepth() const
{
    return m_Impl->extent.depth;
}

std::uint32_t Image::GetMipLevels() const
{
    return m_Impl->mipLevels;
}

std::uint32_t Image::GetArrayLayers() const
{
    return m_Impl->arrayLayers;
}

EImageLayout Image::GetLayout() const
{
    // Converts the tracked Vulkan layout back to the engine's enum.
    return FromVkImageLayout(static_cast<std::uint32_t>(m_Impl->layout));
}

void Image::SetName(const std::string& name)
{
    auto& impl = *m_Impl;
    // Only owned memory has a VMA allocation to name.
    if (impl.allocation) {
        vmaSetAllocationName(impl.device->GetImpl().allocator, impl.allocation, name.c_str());
    }
    // Names the image handle through the debug-utils extension, so validation messages and capture
    // tools show it.
    impl.device->GetImpl().device.setDebugUtilsObjectNameEXT(vk::DebugUtilsObjectNameInfoEXT{
        vk::ObjectType::eImage, reinterpret_cast<std::uint64_t>(static_cast<VkImage>(impl.image)), name.c_str()});
    impl.name = name;
}

const std::string& Image::GetName() const
{
    return m_Impl->name;
}

void Image::UploadEx(Device& device, std::uint32_t mipLevel, const glm::uvec3& offset, const glm::uvec3& extent,
                     const void* data)
{
    auto& impl = *m_Impl;
    // The name is empty until SetName runs, so during the constructor's upload errors describe the
    // image as unnamed.
    const auto name = impl.name.empty() ? std::optional<std::string>{} : std::optional<std::string>{impl.name};
    if (mipLevel != 0) {
        throw std::runtime_error(fmt::format("Image: UploadEx into mip level {} of {}: only level 0 can be uploaded",
                                             mipLevel, Describe(name)));
    }
    const glm::uvec3 size = GetExtent();
    for (int axis = 0; axis < 3; ++axis) {
        // For each axis: extent nonzero, offset inside, and extent within what remains. The
        // remainder is a subtraction, so offset + extent cannot overflow. Example: width 256,
        // offset 200, extent 64 gives 64 > 56, so it throws.
        if (extent[axis] == 0 || offset[axis] >= size[axis] || extent[axis] > size[axis] - offset[axis]) {
            throw std::runtime_error(fmt::format("Image: UploadEx region ({}, {}, {}) + ({}, {}, {}) is outside {} "
                                                 "of {}x{}x{} texels",
                                                 offset.x, offset.y, offset.z, extent.x, extent.y, extent.z,
                                                 Describe(name), size.x, size.y, size.z));
        }
    }
    const std::uint32_t texelSize = UploadTexelSize(impl.format);
    if (texelSize == 0) {
        throw std::runtime_error(fmt::format("Image: UploadEx cannot copy texels of format {} into {}",
                                             static_cast<std::uint32_t>(impl.format), Describe(name)));
    }
    if (!data) {
        throw std::runtime_error(fmt::format("Image: UploadEx into {} without data", Describe(name)));
    }

    // Computed in 64 bits. For example, D32Sfloat at 16x16x1 texels gives 4 * 256 = 1024 bytes
    // read from data.
    const std::uint64_t bytes = std::uint64_t{texelSize} * extent.x * extent.y * extent.z;
    // The staging memory lives until UploadEx returns, which is after SubmitAndWait, so the GPU
    // copy never reads freed memory.
    const detail::TransientStaging staging(device.GetImpl().allocator, data, bytes, "Image");
    auto stagingImpl = std::make_unique<Buffer::Impl>();
    // The wrapper lets the transfer encoder treat the staging memory as an ordinary Buffer.
    stagingImpl->buffer = staging.Get();
    stagingImpl->size = bytes;
    const Buffer stagingBuffer(std::move(stagingImpl)); // a view only: owns nothing

    // SHADER_READ_ONLY_OPTIMAL, the layout of sampled descriptors, needs sampled usage; any
    // other image (storage, copy source) ends in GENERAL, the layout of storage descriptors.
    const auto finalLayout =
        HasAll(impl.usage, EImageUsage::Sampled) ? EImageLayout::ShaderReadOnlyOptimal : EImageLayout::General;
    // The command buffer is acquired, recorded, submitted, waited on and released within this
    // call. When UploadEx returns, the texels are in place and the tracked layout is final.
    CommandBuffer* commandBuffer = device.AcquireCommandBuffer();
    commandBuffer->Record([&](const CommandEncoder& encoder) {
        // An image uploaded again may still be read or written by frames in flight: the copy
        // waits for every earlier command, not only for the top of the pipe.
        encoder.TransitionImage(*this, ImageBarrierDesc{EPipelineStage::AllCommands, EAccess::MemoryWrite,
                                                        EPipelineStage::Transfer, EAccess::TransferWrite,
                                                        EImageLayout::TransferDstOptimal, false});
        encoder.TransferPass([&](const TransferEncoder& transfer) {
            // The copy reads the staging buffer from its start into the given level and region.
            transfer.CopyBufferToImage(stagingBuffer, *this, mipLevel, offset, extent);
        });
        // Makes the transfer writes visible to shader reads in every later stage and leaves the
        // image in finalLayout.
        encoder.TransitionImage(*this,
                                ImageBarrierDesc{EPipelineStage::Transfer, EAccess::TransferWrite,
                                                 EPipelineStage::AllCommands, EAccess::ShaderRead, finalLayout, false});
    });
    device.SubmitAndWait(commandBuffer);
    device.ReleaseCommandBuffer(commandBuffer);
}

BindlessHandle Image::GetBindlessHandle() const
{
    return m_Impl->bindless;
}

void Image::SetBindlessHandle(BindlessHandle handle)
{
    m_Impl->bindless = handle;
}

} // namespace orv::gpu

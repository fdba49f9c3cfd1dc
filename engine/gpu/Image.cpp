#include "engine/gpu/detail/ImageImpl.h"

#include "engine/gpu/detail/DeviceImpl.h"

namespace orv::gpu {

Image::Image(Device& device, const SwapchainImageDesc& desc) : m_Impl(std::make_unique<Impl>())
{
    auto& impl = *m_Impl;
    impl.device = &device;
    impl.image = vk::Image{reinterpret_cast<VkImage>(desc.image)};
    impl.aspect = vk::ImageAspectFlags(GetFormatAspect(desc.format));
    impl.format = desc.format;
    impl.usage = desc.usage;
    impl.extent = vk::Extent3D{desc.width, desc.height, 1};
    impl.view = vk::raii::ImageView(
        device.GetImpl().device,
        vk::ImageViewCreateInfo{{},
                                impl.image,
                                vk::ImageViewType::e2D,
                                static_cast<vk::Format>(desc.format),
                                {},
                                vk::ImageSubresourceRange{vk::ImageAspectFlags(desc.aspect), 0, 1, 0, 1}});
}

Image::~Image()
{
    auto& impl = *m_Impl;
    impl.view.clear();
    if (impl.allocation)
        vmaDestroyImage(impl.device->GetImpl().allocator, static_cast<VkImage>(impl.image), impl.allocation);
    impl.sampler.clear();
}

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

EImageLayout Image::GetLayout() const
{
    return FromVkImageLayout(static_cast<std::uint32_t>(m_Impl->layout));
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

#pragma once

// Records what the GPU layer asks of the device's dispatcher (debug names, descriptor
// writes) and forwards every call. Installed for the lifetime of one spy; one at a time.

#include "gpu/GpuTestSupport.h"

#include <string>
#include <vector>

namespace orv::gpu::test {

class DispatchSpy {
public:
    struct Name {
        VkObjectType type;
        std::uint64_t handle;
        std::string name;
    };
    struct Write {
        std::uint32_t binding;
        std::uint32_t element;
        VkDescriptorType type;
        VkImageView view;
        VkSampler sampler;
        VkImageLayout layout;
    };

    explicit DispatchSpy(Device& device)
        : m_Dispatcher(const_cast<vk::raii::detail::DeviceDispatcher*>(device.GetImpl().device.getDispatcher()))
    {
        s_Active = this;
        m_RealName = m_Dispatcher->vkSetDebugUtilsObjectNameEXT;
        m_RealUpdate = m_Dispatcher->vkUpdateDescriptorSets;
        m_Dispatcher->vkSetDebugUtilsObjectNameEXT = &s_Name;
        m_Dispatcher->vkUpdateDescriptorSets = &s_Update;
    }
    ~DispatchSpy()
    {
        m_Dispatcher->vkSetDebugUtilsObjectNameEXT = m_RealName;
        m_Dispatcher->vkUpdateDescriptorSets = m_RealUpdate;
        s_Active = nullptr;
    }
    DispatchSpy(const DispatchSpy&) = delete;
    DispatchSpy& operator=(const DispatchSpy&) = delete;

    std::vector<Name> names;
    std::vector<Write> writes;

    // The names given to one object, in order.
    std::vector<std::string> NamesOf(VkObjectType type, std::uint64_t handle) const
    {
        std::vector<std::string> result;
        for (const auto& entry : names)
            if (entry.type == type && entry.handle == handle)
                result.push_back(entry.name);
        return result;
    }

private:
    static VKAPI_ATTR VkResult VKAPI_CALL s_Name(VkDevice device, const VkDebugUtilsObjectNameInfoEXT* info)
    {
        s_Active->names.push_back({info->objectType, info->objectHandle, info->pObjectName});
        return s_Active->m_RealName(device, info);
    }
    static VKAPI_ATTR void VKAPI_CALL s_Update(VkDevice device, std::uint32_t writeCount,
                                               const VkWriteDescriptorSet* writes, std::uint32_t copyCount,
                                               const VkCopyDescriptorSet* copies)
    {
        for (std::uint32_t i = 0; i < writeCount; ++i) {
            const auto& w = writes[i];
            for (std::uint32_t j = 0; j < w.descriptorCount; ++j) {
                const auto* image = w.pImageInfo ? &w.pImageInfo[j] : nullptr;
                s_Active->writes.push_back({w.dstBinding, w.dstArrayElement + j, w.descriptorType,
                                            image ? image->imageView : VK_NULL_HANDLE,
                                            image ? image->sampler : VK_NULL_HANDLE,
                                            image ? image->imageLayout : VK_IMAGE_LAYOUT_UNDEFINED});
            }
        }
        s_Active->m_RealUpdate(device, writeCount, writes, copyCount, copies);
    }

    static inline DispatchSpy* s_Active = nullptr;
    vk::raii::detail::DeviceDispatcher* m_Dispatcher;
    PFN_vkSetDebugUtilsObjectNameEXT m_RealName = nullptr;
    PFN_vkUpdateDescriptorSets m_RealUpdate = nullptr;
};

} // namespace orv::gpu::test

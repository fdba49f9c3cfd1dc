/*
 * Swaps five entries of a device's Vulkan-Hpp RAII dispatcher for static hooks. Each hook copies
 * the arguments it cares about into the public vectors and then calls the saved driver function.
 * The constructor saves the real pointers and installs the hooks. The destructor puts the real
 * pointers back and clears the static s_Active, which is how the hooks reach the spy. Because
 * there is only one s_Active, a second live spy would take over the first one's recording, and a
 * hook must not run while no spy exists. Tests read the vectors after their work is recorded, or
 * clear one midway to drop setup calls.
 */
#pragma once

// Records what the GPU layer asks of the device's dispatcher (debug names, descriptor
// writes, buffer copies, buffer barriers of either kind and synchronization-2 image and memory
// barriers) and
// forwards every call. Installed for the lifetime of one spy; one at a time.

#include "gpu/GpuTestSupport.h"

#include <string>
#include <vector>

namespace orv::gpu::test {

class DispatchSpy {
public:
    // One vkSetDebugUtilsObjectNameEXT call. The name is copied into an owned string, so it stays
    // valid after the caller's buffer is gone.
    struct Name {
        VkObjectType type;
        std::uint64_t handle;
        std::string name;
    };
    // One descriptor of a vkUpdateDescriptorSets write, flattened. A write of n descriptors gives
    // n entries, with element set to dstArrayElement plus the index. For a write without image
    // info, view and sampler are null and layout is undefined.
    struct Write {
        std::uint32_t binding;
        std::uint32_t element;
        VkDescriptorType type;
        VkImageView view;
        VkSampler sampler;
        VkImageLayout layout;
    };
    // A recorded buffer copy (srcStage 0) or one buffer barrier.
    struct BufferCommand {
        // Only the destination is kept for a copy, so source, offsets and sizes can't be checked
        // through this struct.
        VkBuffer buffer; // the copy's destination, the barrier's buffer
        // All masks default to zero, so a copy recorded with only its buffer reads as IsCopy.
        VkPipelineStageFlags2 srcStage = 0;
        VkPipelineStageFlags2 dstStage = 0;
        VkAccessFlags2 srcAccess = 0;
        VkAccessFlags2 dstAccess = 0;
        bool IsCopy() const { return srcStage == 0; }
    };
    // A global memory barrier of a synchronization-2 pipeline barrier.
    struct MemoryBarrier {
        VkPipelineStageFlags2 srcStage;
        VkAccessFlags2 srcAccess;
        VkPipelineStageFlags2 dstStage;
        VkAccessFlags2 dstAccess;
    };
    // Of the subresource range, only the aspect, level count and layer count are kept. Base level,
    // base layer and queue-family indices are dropped.
    struct ImageBarrier {
        VkImage image;
        VkPipelineStageFlags2 srcStage;
        VkAccessFlags2 srcAccess;
        VkPipelineStageFlags2 dstStage;
        VkAccessFlags2 dstAccess;
        VkImageLayout oldLayout;
        VkImageLayout newLayout;
        VkImageAspectFlags aspect;
        std::uint32_t levelCount;
        std::uint32_t layerCount;
    };

    // getDispatcher hands out a const pointer, and the const_cast is what lets the spy overwrite
    // entries that the device's RAII objects call through.
    explicit DispatchSpy(Device& device)
        : m_Dispatcher(const_cast<vk::raii::detail::DeviceDispatcher*>(device.GetImpl().device.getDispatcher()))
    {
        // Set before any entry is swapped, so the hooks can find the spy from their first call.
        s_Active = this;
        // The real pointers are kept both for forwarding and for the destructor to restore.
        m_RealName = m_Dispatcher->vkSetDebugUtilsObjectNameEXT;
        m_RealUpdate = m_Dispatcher->vkUpdateDescriptorSets;
        m_RealCopy = m_Dispatcher->vkCmdCopyBuffer;
        m_RealBarrier = m_Dispatcher->vkCmdPipelineBarrier;
        m_RealBarrier2 = m_Dispatcher->vkCmdPipelineBarrier2;
        m_Dispatcher->vkSetDebugUtilsObjectNameEXT = &s_Name;
        m_Dispatcher->vkUpdateDescriptorSets = &s_Update;
        m_Dispatcher->vkCmdCopyBuffer = &s_Copy;
        m_Dispatcher->vkCmdPipelineBarrier = &s_Barrier;
        m_Dispatcher->vkCmdPipelineBarrier2 = &s_Barrier2;
    }
    ~DispatchSpy()
    {
        // Restores every entry the constructor replaced. Any hook still in the table afterwards
        // would dereference a null s_Active.
        m_Dispatcher->vkSetDebugUtilsObjectNameEXT = m_RealName;
        m_Dispatcher->vkUpdateDescriptorSets = m_RealUpdate;
        m_Dispatcher->vkCmdCopyBuffer = m_RealCopy;
        m_Dispatcher->vkCmdPipelineBarrier = m_RealBarrier;
        m_Dispatcher->vkCmdPipelineBarrier2 = m_RealBarrier2;
        s_Active = nullptr;
    }
    // A copy would restore the same pointers twice and clear s_Active while the original is still
    // alive.
    DispatchSpy(const DispatchSpy&) = delete;
    DispatchSpy& operator=(const DispatchSpy&) = delete;

    // One entry per call, in call order, across all recorded command buffers. The vectors are
    // never trimmed by the spy itself.
    std::vector<Name> names;
    std::vector<Write> writes;
    std::vector<BufferCommand> bufferCommands;
    std::vector<ImageBarrier> imageBarriers;
    std::vector<MemoryBarrier> memoryBarriers;

    // The names given to one object, in order.
    std::vector<std::string> NamesOf(VkObjectType type, std::uint64_t handle) const
    {
        std::vector<std::string> result;
        for (const auto& entry : names) {
            if (entry.type == type && entry.handle == handle) {
                result.push_back(entry.name);
            }
        }
        return result;
    }

private:
    static VKAPI_ATTR VkResult VKAPI_CALL s_Name(VkDevice device, const VkDebugUtilsObjectNameInfoEXT* info)
    {
        // Recorded before forwarding, so the name is kept even if the driver call fails. The
        // driver's result is returned unchanged.
        s_Active->names.push_back({info->objectType, info->objectHandle, info->pObjectName});
        return s_Active->m_RealName(device, info);
    }
    static VKAPI_ATTR void VKAPI_CALL s_Update(VkDevice device, std::uint32_t writeCount,
                                               const VkWriteDescriptorSet* writes, std::uint32_t copyCount,
                                               const VkCopyDescriptorSet* copies)
    {
        // Example: a write to binding 2 at dstArrayElement 3 with descriptorCount 2 yields
        // elements 3 and 4. Descriptor copies are forwarded but not recorded.
        for (std::uint32_t i = 0; i < writeCount; ++i) {
            const auto& w = writes[i];
            for (std::uint32_t j = 0; j < w.descriptorCount; ++j) {
                const auto* image = w.pImageInfo ? &w.pImageInfo[j] : nullptr;
                s_Active->writes.push_back(
                    {w.dstBinding, w.dstArrayElement + j, w.descriptorType, image ? image->imageView : VK_NULL_HANDLE,
                     image ? image->sampler : VK_NULL_HANDLE, image ? image->imageLayout : VK_IMAGE_LAYOUT_UNDEFINED});
            }
        }
        s_Active->m_RealUpdate(device, writeCount, writes, copyCount, copies);
    }

    static VKAPI_ATTR void VKAPI_CALL s_Copy(VkCommandBuffer commandBuffer, VkBuffer source, VkBuffer destination,
                                             std::uint32_t regionCount, const VkBufferCopy* regions)
    {
        // One entry per call, whatever regionCount is.
        s_Active->bufferCommands.push_back({destination});
        s_Active->m_RealCopy(commandBuffer, source, destination, regionCount, regions);
    }
    // Only the buffer barriers of a legacy barrier are recorded, tagged with the call-wide stage
    // masks. Its memory and image barriers are only forwarded.
    static VKAPI_ATTR void VKAPI_CALL s_Barrier(VkCommandBuffer commandBuffer, VkPipelineStageFlags srcStage,
                                                VkPipelineStageFlags dstStage, VkDependencyFlags flags,
                                                std::uint32_t memoryCount, const VkMemoryBarrier* memory,
                                                std::uint32_t bufferCount, const VkBufferMemoryBarrier* buffers,
                                                std::uint32_t imageCount, const VkImageMemoryBarrier* images)
    {
        for (std::uint32_t i = 0; i < bufferCount; ++i) {
            s_Active->bufferCommands.push_back(
                {buffers[i].buffer, srcStage, dstStage, buffers[i].srcAccessMask, buffers[i].dstAccessMask});
        }
        s_Active->m_RealBarrier(commandBuffer, srcStage, dstStage, flags, memoryCount, memory, bufferCount, buffers,
                                imageCount, images);
    }

    // Each barrier's own stage masks are kept. Memory, buffer and image barriers go to separate
    // vectors, so the order between kinds is lost. Dependency flags are not kept.
    static VKAPI_ATTR void VKAPI_CALL s_Barrier2(VkCommandBuffer commandBuffer, const VkDependencyInfo* dependency)
    {
        for (std::uint32_t i = 0; i < dependency->memoryBarrierCount; ++i) {
            const auto& b = dependency->pMemoryBarriers[i];
            s_Active->memoryBarriers.push_back({b.srcStageMask, b.srcAccessMask, b.dstStageMask, b.dstAccessMask});
        }
        for (std::uint32_t i = 0; i < dependency->bufferMemoryBarrierCount; ++i) {
            const auto& b = dependency->pBufferMemoryBarriers[i];
            s_Active->bufferCommands.push_back(
                {b.buffer, b.srcStageMask, b.dstStageMask, b.srcAccessMask, b.dstAccessMask});
        }
        for (std::uint32_t i = 0; i < dependency->imageMemoryBarrierCount; ++i) {
            const auto& b = dependency->pImageMemoryBarriers[i];
            s_Active->imageBarriers.push_back({b.image, b.srcStageMask, b.srcAccessMask, b.dstStageMask,
                                               b.dstAccessMask, b.oldLayout, b.newLayout, b.subresourceRange.aspectMask,
                                               b.subresourceRange.levelCount, b.subresourceRange.layerCount});
        }
        s_Active->m_RealBarrier2(commandBuffer, dependency);
    }

    // The hooks must be plain functions, because the dispatcher holds bare function pointers with
    // no user data; they find the spy through this static instead.
    static inline DispatchSpy* s_Active = nullptr;
    vk::raii::detail::DeviceDispatcher* m_Dispatcher;
    PFN_vkSetDebugUtilsObjectNameEXT m_RealName = nullptr;
    PFN_vkUpdateDescriptorSets m_RealUpdate = nullptr;
    PFN_vkCmdCopyBuffer m_RealCopy = nullptr;
    PFN_vkCmdPipelineBarrier m_RealBarrier = nullptr;
    PFN_vkCmdPipelineBarrier2 m_RealBarrier2 = nullptr;
};

} // namespace orv::gpu::test

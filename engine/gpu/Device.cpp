/*
 * Brings up and runs the Vulkan device behind Device: the constructor creates, in this order, the
 * instance, physical device, queue families, window surface, logical device with its feature
 * chain, swapchain, VMA allocator, command pool, one frame slot per swapchain image, the bindless
 * table and, with a file system, the shader cache. A frame is BeginFrame, then any Submit calls,
 * then Present. BeginFrame waits on and resets the slot's fence and acquires an image; Present
 * queues the present plus an empty submit that signals that fence. Retire defers destruction to
 * the current slot during a frame, or to betweenFrames outside one, which the next BeginFrame
 * moves into the slot it opens. Command buffers are pooled under a mutex and are reused once
 * released and fenced.
 */
#include "engine/gpu/detail/DeviceImpl.h"

#include "engine/core/Log.h"
#include "engine/gpu/detail/CommandBufferImpl.h"
#include "engine/gpu/detail/ImageImpl.h"
#include "engine/gpu/detail/Selection.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace orv::gpu {
namespace {

// Largest value accepted as a timeout; WaitForFence still loops should a wait ever report
// eTimeout.
constexpr std::uint64_t kNoTimeout = std::numeric_limits<std::uint64_t>::max();
// Used both for the instance's ApplicationInfo and for the allocator's vulkanApiVersion, so the
// two always agree.
constexpr std::uint32_t kApiVersion = VK_API_VERSION_1_4;
constexpr std::uint32_t kEngineVersion = VK_MAKE_VERSION(0, 1, 0);

// Requested on every logical device. Before device creation only the robustness 2 extension is
// checked against what the device offers; these are not checked.
const std::vector<const char*> kDeviceExtensions = {
    "VK_KHR_swapchain",
    "VK_KHR_spirv_1_4",
    "VK_KHR_synchronization2",
    "VK_KHR_maintenance8",
    "VK_KHR_acceleration_structure",
    "VK_KHR_ray_tracing_pipeline",
    "VK_KHR_deferred_host_operations",
    "VK_KHR_ray_query",
};

// extensionName is a fixed-size array, so the comparison is bounded by VK_MAX_EXTENSION_NAME_SIZE
// rather than relying on a terminator.
bool HasExtension(const std::vector<vk::ExtensionProperties>& available, const char* name)
{
    return std::ranges::any_of(available, [name](const vk::ExtensionProperties& p) {
        return std::strncmp(p.extensionName.data(), name, VK_MAX_EXTENSION_NAME_SIZE) == 0;
    });
}

// Returns debug utils followed by every extension GLFW requires. It throws when GLFW returns null
// (no Vulkan support for windows) or when any required name is absent from the instance's list.
std::vector<const char*> InstanceExtensions(const vk::raii::Context& context)
{
    std::uint32_t count = 0;
    const char** required = glfwGetRequiredInstanceExtensions(&count);
    if (!required) {
        throw std::runtime_error("Required GLFW extensions not supported");
    }
    const auto available = context.enumerateInstanceExtensionProperties();
    // Debug utils is put first and is not checked against the available list.
    std::vector<const char*> extensions = {VK_EXT_DEBUG_UTILS_EXTENSION_NAME};
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!HasExtension(available, required[i])) {
            throw std::runtime_error("Required GLFW extensions not supported");
        }
        extensions.push_back(required[i]);
    }
    return extensions;
}

vk::raii::PhysicalDevice PickPhysicalDevice(const vk::raii::Instance& instance)
{
    // Candidates are pushed in enumeration order, so the index the picker returns addresses
    // `devices` directly.
    vk::raii::PhysicalDevices devices(instance);
    std::vector<detail::PhysicalDeviceCandidate> candidates;
    for (const auto& device : devices) {
        const auto properties = device.getProperties();
        candidates.push_back({properties.apiVersion, static_cast<std::uint32_t>(properties.deviceType)});
    }
    // An empty optional means no candidate was acceptable; this throws rather than continuing
    // without a device.
    const auto picked = detail::PickPhysicalDevice(candidates);
    if (!picked) {
        throw std::runtime_error("Unable to pick a physical device.");
    }
    const auto properties = devices[*picked].getProperties();
    const auto* name = properties.deviceName.data();
    // deviceName is a fixed array; strnlen bounds the view when no terminator lies within it.
    Log("Orvane", "Picked PhysicalDevice = {}",
        std::string_view(name, strnlen(name, VK_MAX_PHYSICAL_DEVICE_NAME_SIZE)));
    return devices[*picked];
}

// The feature chain: robustness (null descriptors), draw parameters, descriptor indexing,
// buffer device addresses, 8-bit storage, scalar block layout, depth-only layouts,
// synchronization 2, dynamic rendering, acceleration structures, ray-tracing pipelines, ray
// queries, maintenance 8, and storage images accessed without a declared format.
using FeatureChain =
    vk::StructureChain<vk::PhysicalDeviceFeatures2, vk::PhysicalDeviceRobustness2FeaturesEXT,
                       vk::PhysicalDeviceVulkan11Features, vk::PhysicalDeviceVulkan12Features,
                       vk::PhysicalDeviceVulkan13Features, vk::PhysicalDeviceAccelerationStructureFeaturesKHR,
                       vk::PhysicalDeviceRayTracingPipelineFeaturesKHR, vk::PhysicalDeviceRayQueryFeaturesKHR,
                       vk::PhysicalDeviceMaintenance8FeaturesKHR>;

// Enables every feature in the chain. Without the robustness 2 extension its feature record is
// unlinked from the pNext chain, because a record for an extension that is not enabled must not
// reach device creation.
FeatureChain MakeFeatureChain(bool withRobustness2)
{
    FeatureChain chain;
    auto& core = chain.get<vk::PhysicalDeviceFeatures2>().features;
    core.independentBlend = true;
    core.samplerAnisotropy = true;
    core.shaderInt64 = true;
    core.shaderStorageImageReadWithoutFormat = true;
    core.shaderStorageImageWriteWithoutFormat = true;
    chain.get<vk::PhysicalDeviceRobustness2FeaturesEXT>().nullDescriptor = true;
    chain.get<vk::PhysicalDeviceVulkan11Features>().shaderDrawParameters = true;
    auto& v12 = chain.get<vk::PhysicalDeviceVulkan12Features>();
    v12.storagePushConstant8 = true;
    v12.shaderInt8 = true;
    v12.descriptorIndexing = true;
    v12.shaderSampledImageArrayNonUniformIndexing = true;
    v12.shaderStorageBufferArrayNonUniformIndexing = true;
    v12.shaderStorageImageArrayNonUniformIndexing = true;
    v12.descriptorBindingSampledImageUpdateAfterBind = true;
    v12.descriptorBindingStorageImageUpdateAfterBind = true;
    v12.descriptorBindingStorageBufferUpdateAfterBind = true;
    v12.descriptorBindingUpdateUnusedWhilePending = true;
    v12.descriptorBindingPartiallyBound = true;
    v12.runtimeDescriptorArray = true;
    v12.bufferDeviceAddress = true;
    v12.scalarBlockLayout = true;
    // Depth attachments render in DEPTH_ATTACHMENT_OPTIMAL and are read in
    // DEPTH_READ_ONLY_OPTIMAL: both layouts need this feature.
    v12.separateDepthStencilLayouts = true;
    auto& v13 = chain.get<vk::PhysicalDeviceVulkan13Features>();
    v13.synchronization2 = true;
    v13.dynamicRendering = true;
    // Our compiled compute programs declare their work-group size by id, which needs it.
    v13.maintenance4 = true;
    chain.get<vk::PhysicalDeviceAccelerationStructureFeaturesKHR>().accelerationStructure = true;
    chain.get<vk::PhysicalDeviceRayTracingPipelineFeaturesKHR>().rayTracingPipeline = true;
    chain.get<vk::PhysicalDeviceRayQueryFeaturesKHR>().rayQuery = true;
    chain.get<vk::PhysicalDeviceMaintenance8FeaturesKHR>().maintenance8 = true;
    // unlink removes the record from the pNext chain; its storage stays inside the chain object.
    if (!withRobustness2) {
        chain.unlink<vk::PhysicalDeviceRobustness2FeaturesEXT>();
    }
    return chain;
}

// A fully built swapchain held apart from Impl, so the caller can install it after creation has
// succeeded with the current swapchain passed as the old one.
struct NewSwapchain {
    vk::raii::SwapchainKHR swapchain{nullptr};
    std::vector<std::unique_ptr<Image>> images;
    vk::Format format = vk::Format::eUndefined;
    vk::Extent2D extent;
};

// Negative sizes are clamped to 0. A zero width or height means the window has no area, which
// RecreateSwapchain waits out.
glm::uvec2 FramebufferSize(GLFWwindow* window)
{
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    return {static_cast<std::uint32_t>(std::max(width, 0)), static_cast<std::uint32_t>(std::max(height, 0))};
}

// Queries the surface, converts formats and present modes into plain integers for the detail
// choosers, then creates the swapchain with the current one (if any) as oldSwapchain and wraps
// each of its images in an Image owned by `owner`.
NewSwapchain BuildSwapchain(Device& owner, Device::Impl& d)
{
    const auto capabilities = d.physicalDevice.getSurfaceCapabilitiesKHR(*d.surface);
    const auto formats = d.physicalDevice.getSurfaceFormatsKHR(*d.surface);
    const auto modes = d.physicalDevice.getSurfacePresentModesKHR(*d.surface);
    // Checked before choosing, so the chooser is never given an empty list.
    if (formats.empty()) {
        throw std::runtime_error("Orvane: the window surface offers no formats");
    }

    std::vector<detail::SurfaceFormat> plainFormats;
    for (const auto& f : formats) {
        plainFormats.push_back({static_cast<std::uint32_t>(f.format), static_cast<std::uint32_t>(f.colorSpace)});
    }
    std::vector<std::uint32_t> plainModes;
    for (const auto m : modes) {
        plainModes.push_back(static_cast<std::uint32_t>(m));
    }

    // Each chooser receives plain integers rather than Vulkan types, so the results are cast back
    // here and again in the create info below.
    const auto format = detail::ChooseSurfaceFormat(plainFormats);
    const auto framebuffer = FramebufferSize(d.window);
    // Chosen from the surface's current, minimum and maximum extents together with the framebuffer
    // size in pixels.
    const auto extent = detail::ChooseSwapchainExtent(
        {capabilities.currentExtent.width, capabilities.currentExtent.height},
        {capabilities.minImageExtent.width, capabilities.minImageExtent.height},
        {capabilities.maxImageExtent.width, capabilities.maxImageExtent.height}, {framebuffer.x, framebuffer.y});

    NewSwapchain result;
    result.format = static_cast<vk::Format>(format.format);
    result.extent = vk::Extent2D{extent.width, extent.height};
    // One array layer, colour-attachment and transfer-destination usage, exclusive sharing (only
    // the graphics family presents), opaque alpha, clipping enabled, and the current swapchain as
    // the old one.
    const vk::SwapchainCreateInfoKHR info{
        {},
        *d.surface,
        detail::ChooseImageCount(capabilities.minImageCount, capabilities.maxImageCount),
        result.format,
        static_cast<vk::ColorSpaceKHR>(format.colorSpace),
        result.extent,
        1,
        vk::ImageUsageFlagBits::eColorAttachment | vk::ImageUsageFlagBits::eTransferDst,
        vk::SharingMode::eExclusive,
        {},
        capabilities.currentTransform,
        vk::CompositeAlphaFlagBitsKHR::eOpaque,
        static_cast<vk::PresentModeKHR>(detail::ChoosePresentMode(plainModes)),
        true,
        *d.swapchain};
    result.swapchain = vk::raii::SwapchainKHR(d.device, info);
    // The usage flags in each description must match the create info above; the raw handle travels
    // as a 64-bit integer.
    for (const VkImage image : result.swapchain.getImages()) {
        const SwapchainImageDesc desc{reinterpret_cast<std::uint64_t>(image),
                                      static_cast<std::uint32_t>(vk::ImageAspectFlagBits::eColor),
                                      static_cast<EFormat>(result.format),
                                      EImageUsage::TransferDst | EImageUsage::ColorAttachment,
                                      result.extent.width,
                                      result.extent.height};
        result.images.push_back(std::make_unique<Image>(owner, desc));
    }
    return result;
}

// The fence starts signalled, so the first BeginFrame on each slot returns from its wait at once.
FrameSlot MakeFrameSlot(const vk::raii::Device& device)
{
    FrameSlot slot;
    slot.imageAvailable = vk::raii::Semaphore(device, vk::SemaphoreCreateInfo{});
    slot.renderFinished = vk::raii::Semaphore(device, vk::SemaphoreCreateInfo{});
    slot.fence = vk::raii::Fence(device, vk::FenceCreateInfo{vk::FenceCreateFlagBits::eSignaled});
    return slot;
}

// Blocks until the fence signals, retrying each time the wait reports eTimeout.
void WaitForFence(const vk::raii::Device& device, const vk::raii::Fence& fence)
{
    while (device.waitForFences(*fence, true, kNoTimeout) == vk::Result::eTimeout) {
    }
}

} // namespace

// Bring-up --------------------------------------------------------------------------------

Device::Device(const detail::DeviceSetup& setup) : m_Impl(std::make_unique<Impl>())
{
    auto& d = *m_Impl;
    d.window = setup.window;
    d.vfs = setup.vfs;

    // Instance: no layers, no debug messenger.
    const auto instanceExtensions = InstanceExtensions(d.context);
    const vk::ApplicationInfo application{setup.applicationName.c_str(), setup.applicationVersion, "Orvane",
                                          kEngineVersion, kApiVersion};
    Log("Orvane", "Initialized Vulkan instance");
    d.instance = vk::raii::Instance(d.context, vk::InstanceCreateInfo{{}, &application, {}, instanceExtensions});

    d.physicalDevice = PickPhysicalDevice(d.instance);
    // The properties are read through a chain that lives only in this scope; the copies below
    // clear pNext so they keep no pointer into it.
    const auto properties =
        d.physicalDevice
            .getProperties2<vk::PhysicalDeviceProperties2, vk::PhysicalDeviceRayTracingPipelinePropertiesKHR,
                            vk::PhysicalDeviceAccelerationStructurePropertiesKHR>();
    d.raytracingPipelineProperties = properties.get<vk::PhysicalDeviceRayTracingPipelinePropertiesKHR>();
    d.raytracingPipelineProperties.pNext = nullptr;
    d.accelerationStructureProperties = properties.get<vk::PhysicalDeviceAccelerationStructurePropertiesKHR>();
    d.accelerationStructureProperties.pNext = nullptr;

    // Queue families: graphics with compute for everything (also presenting); a compute-only
    // family when the device has one (nothing is submitted to it).
    std::vector<std::uint32_t> familyFlags;
    // Positions in this list are the family indices that the pickers return.
    for (const auto& family : d.physicalDevice.getQueueFamilyProperties()) {
        familyFlags.push_back(static_cast<std::uint32_t>(family.queueFlags));
    }
    const auto graphicsFamily = detail::PickGraphicsFamily(familyFlags);
    if (!graphicsFamily) {
        throw std::runtime_error("Orvane: no queue family with graphics and compute");
    }
    d.graphicsFamily = *graphicsFamily;
    Log("Orvane", "Picked queue family = {}", d.graphicsFamily);
    // When no compute-only family exists, computeFamily is left as it is; the code below treats
    // ~0u as the absence of one and creates neither its queue nor its queue info.
    if (const auto computeFamily = detail::PickComputeOnlyFamily(familyFlags)) {
        d.computeFamily = *computeFamily;
        Log("Orvane", "Picked queue family = {}", d.computeFamily);
    } else {
        Log("Orvane", "No compute-only queue family");
    }

    // Created through the GLFW C API and then adopted by the RAII wrapper, which destroys it
    // afterwards.
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    if (glfwCreateWindowSurface(static_cast<VkInstance>(*d.instance), d.window, nullptr, &surface) != VK_SUCCESS) {
        throw std::runtime_error("Failed to create GLFW window surface");
    }
    d.surface = vk::raii::SurfaceKHR(d.instance, surface);

    // Logical device. The robustness record needs its extension: both go in when offered.
    const float priority = 0.0f;
    std::vector<vk::DeviceQueueCreateInfo> queues = {{{}, d.graphicsFamily, 1, &priority}};
    if (d.computeFamily != ~0u) {
        queues.push_back({{}, d.computeFamily, 1, &priority});
    }
    // A copy, so robustness 2 can be appended only for this device.
    auto extensions = kDeviceExtensions;
    const bool robustness2 =
        HasExtension(d.physicalDevice.enumerateDeviceExtensionProperties(), VK_EXT_ROBUSTNESS_2_EXTENSION_NAME);
    if (robustness2) {
        extensions.push_back(VK_EXT_ROBUSTNESS_2_EXTENSION_NAME);
    }
    // Must outlive the device creation below, since the create info points into it.
    const auto features = MakeFeatureChain(robustness2);
    // pEnabledFeatures is null: the features travel through the Features2 record chained via pNext
    // instead.
    vk::DeviceCreateInfo deviceInfo{{}, queues, {}, extensions, nullptr};
    deviceInfo.pNext = &features.get<vk::PhysicalDeviceFeatures2>();
    d.device = vk::raii::Device(d.physicalDevice, deviceInfo);

    // Queue 0 is the only queue requested from each family.
    d.graphicsQueue = vk::raii::Queue(d.device, d.graphicsFamily, 0);
    if (d.computeFamily != ~0u) {
        d.computeQueue = vk::raii::Queue(d.device, d.computeFamily, 0);
    }

    // Needs the device and the surface; `*this` becomes the owner of the Image wrappers.
    auto swapchain = BuildSwapchain(*this, d);
    d.swapchain = std::move(swapchain.swapchain);
    d.swapchainImages = std::move(swapchain.images);
    d.swapchainFormat = swapchain.format;
    d.swapchainExtent = swapchain.extent;

    // VMA loads its Vulkan functions through the instance and device dispatchers' proc-address
    // functions; the device-address flag matches the bufferDeviceAddress feature enabled above.
    VmaVulkanFunctions functions{};
    functions.vkGetInstanceProcAddr = d.instance.getDispatcher()->vkGetInstanceProcAddr;
    functions.vkGetDeviceProcAddr = d.device.getDispatcher()->vkGetDeviceProcAddr;
    VmaAllocatorCreateInfo allocatorInfo{};
    allocatorInfo.flags = VMA_ALLOCATOR_CREATE_BUFFER_DEVICE_ADDRESS_BIT;
    allocatorInfo.physicalDevice = static_cast<VkPhysicalDevice>(*d.physicalDevice);
    allocatorInfo.device = static_cast<VkDevice>(*d.device);
    allocatorInfo.instance = static_cast<VkInstance>(*d.instance);
    allocatorInfo.vulkanApiVersion = kApiVersion;
    allocatorInfo.pVulkanFunctions = &functions;
    if (const VkResult result = vmaCreateAllocator(&allocatorInfo, &d.allocator); result != VK_SUCCESS) {
        throw std::runtime_error(fmt::format("Orvane: failed to create the memory allocator ({})",
                                             vk::to_string(static_cast<vk::Result>(result))));
    }

    // Pooled command buffers are begun again without an explicit reset.
    d.commandPool = vk::raii::CommandPool(
        d.device, vk::CommandPoolCreateInfo{vk::CommandPoolCreateFlagBits::eResetCommandBuffer, d.graphicsFamily});

    // One slot per swapchain image at bring-up. The slot count never changes afterwards;
    // CreateSwapchain adds extra render-finished semaphores when a new swapchain has more images.
    for (std::size_t i = 0; i < d.swapchainImages.size(); ++i) {
        d.frames.push_back(MakeFrameSlot(d.device));
    }

    d.bindlessTable = std::make_unique<BindlessTable>(*this);
    // The shader cache exists only when a file system was given at setup.
    if (d.vfs) {
        d.shaderCache = std::make_unique<ShaderCache>(*d.vfs, *this);
    }
}

// Releases everything in a fixed order that does not depend on member declaration order: holders
// of device resources first, the allocator before the device, swapchain images before the
// swapchain, the swapchain before the surface, and the device before the instance.
Device::Impl::~Impl()
{
    frames.clear();
    extraRenderFinished.clear();
    shaderCache.reset();
    buildScratch.reset();
    bindlessTable.reset();
    samplers.Clear();
    commandBuffers.clear();
    commandPool.clear();
    if (allocator) {
        vmaDestroyAllocator(allocator);
    }
    allocator = nullptr;
    swapchainImages.clear();
    swapchain.clear();
    surface.clear();
    device.clear();
    instance.clear();
}

// Waits only when the Impl and its device exist; WaitIdle also runs every deferred release before
// the Impl is destroyed.
Device::~Device()
{
    if (m_Impl && *m_Impl->device) {
        WaitIdle();
    }
}

glm::uvec2 Device::GetSwapchainExtent() const
{
    return {m_Impl->swapchainExtent.width, m_Impl->swapchainExtent.height};
}

std::uint32_t Device::GetSwapchainImageCount() const
{
    return static_cast<std::uint32_t>(m_Impl->swapchainImages.size());
}

// Set when the device is constructed; it does not follow later swapchain rebuilds.
std::uint32_t Device::GetFrameSlotCount() const
{
    return static_cast<std::uint32_t>(m_Impl->frames.size());
}

// Swapchain and frames ----------------------------------------------------------------------

void Device::Impl::CreateSwapchain(Device& owner)
{
    // The new swapchain is built from the old one before the old is moved out; if building throws,
    // the current swapchain stays installed.
    auto fresh = BuildSwapchain(owner, *this);
    auto oldImages = std::move(swapchainImages);
    auto oldSwapchain = std::move(swapchain);
    swapchain = std::move(fresh.swapchain);
    swapchainImages = std::move(fresh.images);
    swapchainFormat = fresh.format;
    swapchainExtent = fresh.extent;
    // Waiting for the device does not cover the presentation engine: presents of the old
    // swapchain may still wait on its render-finished semaphores. The old swapchain, its images
    // and those semaphores go after the frames in flight; the new images get fresh semaphores.
    for (auto& image : oldImages) {
        // Called while no frame is open, so these go to betweenFrames and then to the next slot
        // that BeginFrame opens, running only after that slot's fence has signalled again.
        owner.Retire(std::move(image));
    }
    owner.Retire([old = std::move(oldSwapchain)]() mutable { old.clear(); });
    for (auto& slot : frames) {
        // Each slot's render-finished semaphore is replaced, because a present on the old
        // swapchain may still be waiting on it.
        owner.Retire([old = std::move(slot.renderFinished)]() mutable { old.clear(); });
        slot.renderFinished = vk::raii::Semaphore(device, vk::SemaphoreCreateInfo{});
    }
    owner.Retire([old = std::move(extraRenderFinished)]() mutable { old.clear(); });
    // The moved-from vector is cleared so that it has a defined empty state before it is refilled.
    extraRenderFinished.clear();
    // Every image index needs a renderFinished semaphore, also past the slot count.
    while (frames.size() + extraRenderFinished.size() < swapchainImages.size()) {
        extraRenderFinished.emplace_back(device, vk::SemaphoreCreateInfo{});
    }
}

void Device::Impl::RecreateSwapchain(Device& owner)
{
    // Wait for window events only while the window has no area (minimised).
    while (true) {
        const auto size = FramebufferSize(window);
        if (size.x != 0 && size.y != 0) {
            break;
        }
        glfwWaitEvents();
    }
    // No frame work may still use the old swapchain's images before they are handed to Retire.
    device.waitIdle();
    CreateSwapchain(owner);
    swapchainDirty = false;
}

// The semaphore is chosen by image index, not by frame slot. Indices below the slot count use that
// slot's semaphore; the rest index the extra list.
const vk::raii::Semaphore& Device::Impl::RenderFinishedFor(std::uint32_t index) const
{
    return index < frames.size() ? frames[index].renderFinished : extraRenderFinished[index - frames.size()];
}

// Runs the slot's deferred actions. The list is swapped out first, so actions queued while these
// run wait for the slot's next turn.
void Device::Impl::RunDeferred(FrameSlot& slot)
{
    // The list is taken out first: actions queued while these run land in the slot's new list.
    std::vector<std::move_only_function<void()>> actions;
    actions.swap(slot.deferred);
    for (auto& action : actions) {
        action();
    }
    actions.clear();
    // The emptied storage is handed back only when nothing new was queued during the run.
    if (slot.deferred.empty()) {
        slot.deferred.swap(actions); // keeps the storage for the next frame
    }
}

// Between frames this waits for the fence of the slot the next BeginFrame will use; during a frame
// it does nothing.
void Device::Impl::AwaitStagingRegion() const
{
    // Outside a frame the slot's fence is never reset without having been submitted again:
    // BeginFrame resets it, the frame's Present submits it.
    if (!inFrame && !frames.empty()) {
        WaitForFence(device, frames[frameIndex].fence);
    }
}

FrameInfo Device::BeginFrame()
{
    auto& d = *m_Impl;
    auto& slot = d.frames[d.frameIndex];
    // The reset has to come after the wait and before this frame's Present, which submits the
    // fence again.
    WaitForFence(d.device, slot.fence);
    d.device.resetFences(*slot.fence);

    // Set by an earlier suboptimal acquire or present, or by an out-of-date present.
    if (d.swapchainDirty) {
        d.RecreateSwapchain(*this);
    }
    // The fence has signalled, so this slot's previous frame is done and its releases can run.
    // Actions retired between frames join this slot and run on its next turn.
    d.RunDeferred(slot);
    for (auto& action : d.betweenFrames) {
        slot.deferred.push_back(std::move(action));
    }
    d.betweenFrames.clear();

    std::pair<vk::Result, std::uint32_t> acquired;
    // An out-of-date swapchain is reported as an exception. It is rebuilt and the acquire is
    // retried once; a second failure propagates to the caller.
    try {
        acquired = d.swapchain.acquireNextImage(kNoTimeout, *slot.imageAvailable, nullptr);
    } catch (const vk::OutOfDateKHRError&) {
        d.RecreateSwapchain(*this);
        acquired = d.swapchain.acquireNextImage(kNoTimeout, *slot.imageAvailable, nullptr);
    }
    // A suboptimal image can still be used, so the rebuild waits for the next BeginFrame.
    if (acquired.first == vk::Result::eSuboptimalKHR) {
        d.swapchainDirty = true;
    }
    d.imageIndex = acquired.second;
    // From here until Present, Retire queues actions on this slot.
    d.inFrame = true;

    // The caller waits on the acquire semaphore and signals the render-finished semaphore for this
    // image index before calling Present.
    return {d.swapchainImages[d.imageIndex].get(), detail::ToSemaphoreId(slot.imageAvailable),
            detail::ToSemaphoreId(d.RenderFinishedFor(d.imageIndex))};
}

void Device::Present(const std::vector<SemaphoreId>& waitSemaphores)
{
    auto& d = *m_Impl;
    // Presentation waits on every given semaphore.
    d.SetWaits(waitSemaphores);
    const vk::SwapchainKHR swapchain = *d.swapchain;
    try {
        if (d.graphicsQueue.presentKHR(vk::PresentInfoKHR{d.waitSemaphores, swapchain, d.imageIndex}) ==
            vk::Result::eSuboptimalKHR) {
            d.swapchainDirty = true;
        }
    } catch (const vk::OutOfDateKHRError&) {
        d.swapchainDirty = true;
    }

    // The slot's fence signals once everything queued so far has finished, also when the
    // present found the swapchain out of date, so that the slot's next BeginFrame returns.
    d.graphicsQueue.submit(vk::SubmitInfo{}, *d.frames[d.frameIndex].fence);
    // Round robin over the slots; with 3 slots, index 2 wraps to 0.
    d.frameIndex = (d.frameIndex + 1) % d.frames.size();
    d.inFrame = false;
}

// After the device goes idle, every deferred action can run at once. The loop repeats while a pass
// found anything to run, because actions may Retire further ones.
void Device::WaitIdle()
{
    auto& d = *m_Impl;
    d.device.waitIdle();
    bool ranAny = true;
    while (ranAny) {
        // Moved out first, so that Retire calls made by these actions land in a fresh list.
        ranAny = !d.betweenFrames.empty();
        auto betweenFrames = std::move(d.betweenFrames);
        d.betweenFrames.clear();
        for (auto& action : betweenFrames) {
            action();
        }
        for (auto& slot : d.frames) {
            ranAny = ranAny || !slot.deferred.empty();
            d.RunDeferred(slot);
        }
    }
}

// Empty functions are dropped.
void Device::Retire(std::move_only_function<void()> action)
{
    if (!action) {
        return;
    }
    // The current frame's slot when a frame is open, otherwise betweenFrames.
    auto& d = *m_Impl;
    (d.inFrame ? d.frames[d.frameIndex].deferred : d.betweenFrames).push_back(std::move(action));
}

// Command buffers ---------------------------------------------------------------------------

CommandBuffer* Device::AcquireCommandBuffer()
{
    auto& d = *m_Impl;
    // Held for the whole scan and for any creation, so two threads cannot claim the same buffer.
    std::lock_guard lock(d.commandBufferMutex);
    for (const auto& [pointer, owned] : d.commandBuffers) {
        auto& impl = pointer->GetImpl();
        // Reusable only when released (its free flag set by the deferred action of
        // ReleaseCommandBuffer) and when its fence reports that its last submission has finished.
        if (impl.free.load() && impl.fence.getStatus() == vk::Result::eSuccess) {
            impl.free.exchange(false);
            // A semaphore this buffer signalled in its last Submit may still be awaited, so it is
            // retired and a fresh one replaces it.
            if (impl.semaphoreSignalled) {
                // A submission waiting on the old semaphore may come after this buffer's
                // fence: it goes once the frames in flight are done.
                Retire([old = std::move(impl.semaphore)]() mutable { old.clear(); });
                impl.semaphore = vk::raii::Semaphore(d.device, vk::SemaphoreCreateInfo{});
                impl.semaphoreSignalled = false;
            }
            return pointer;
        }
    }
    // Nothing is reusable: a new buffer is created already claimed, and the map owns it under its
    // own pointer.
    auto created = std::make_unique<CommandBuffer>(*this);
    created->GetImpl().free.exchange(false);
    auto* pointer = created.get();
    d.commandBuffers.emplace(pointer, std::move(created));
    return pointer;
}

// Unknown or null pointers are ignored. The caller's pointer is nulled either way, and a known
// buffer becomes free only when its retired action runs.
void Device::ReleaseCommandBuffer(CommandBuffer*& commandBuffer)
{
    auto& d = *m_Impl;
    std::lock_guard lock(d.commandBufferMutex);
    if (commandBuffer && d.commandBuffers.contains(commandBuffer)) {
        CommandBuffer* released = commandBuffer;
        Retire([released] { released->GetImpl().free.exchange(true); });
    }
    commandBuffer = nullptr;
}

std::size_t Device::GetCommandBufferPoolSize() const
{
    std::lock_guard lock(m_Impl->commandBufferMutex);
    return m_Impl->commandBuffers.size();
}

// Refills the Impl's member vectors, which the submit and present info point into. Every wait
// applies at all command stages.
void Device::Impl::SetWaits(const std::vector<SemaphoreId>& ids)
{
    waitSemaphores.clear();
    waitStages.clear();
    for (const auto id : ids) {
        waitSemaphores.push_back(detail::ToVkSemaphore(id));
        waitStages.push_back(vk::PipelineStageFlagBits::eAllCommands);
    }
}

// Signals the caller's semaphore when one is given (and returns nothing); otherwise it signals the
// buffer's own semaphore, returns its id and marks it signalled, so that the next acquire of this
// buffer replaces it.
std::optional<SemaphoreId> Device::Submit(CommandBuffer* commandBuffer, const std::vector<SemaphoreId>& waitSemaphores,
                                          std::optional<SemaphoreId> signalSemaphore)
{
    auto& d = *m_Impl;
    auto& cb = commandBuffer->GetImpl();
    d.SetWaits(waitSemaphores);
    d.device.resetFences(*cb.fence);
    const vk::Semaphore signal = signalSemaphore ? detail::ToVkSemaphore(*signalSemaphore) : *cb.semaphore;
    const vk::CommandBuffer command = *cb.commandBuffer;
    d.graphicsQueue.submit(vk::SubmitInfo{d.waitSemaphores, d.waitStages, command, signal}, *cb.fence);
    // The flag is one-shot: it is cleared, then the submission is waited for.
    if (cb.waitAtSubmit) {
        cb.waitAtSubmit = false;
        WaitForFence(d.device, cb.fence);
    }
    if (signalSemaphore) {
        return std::nullopt;
    }
    cb.semaphoreSignalled = true;
    return detail::ToSemaphoreId(cb.semaphore);
}

// Signals no semaphore and blocks until the buffer's fence signals. waitAtSubmit is cleared
// because the wait happens anyway.
void Device::SubmitAndWait(CommandBuffer* commandBuffer, const std::vector<SemaphoreId>& waitSemaphores)
{
    auto& d = *m_Impl;
    auto& cb = commandBuffer->GetImpl();
    d.SetWaits(waitSemaphores);
    d.device.resetFences(*cb.fence);
    const vk::CommandBuffer command = *cb.commandBuffer;
    d.graphicsQueue.submit(vk::SubmitInfo{d.waitSemaphores, d.waitStages, command, {}}, *cb.fence);
    cb.waitAtSubmit = false;
    if (d.device.waitForFences(*cb.fence, true, kNoTimeout) == vk::Result::eTimeout) {
        throw std::runtime_error("Error while waiting for fence");
    }
}

} // namespace orv::gpu

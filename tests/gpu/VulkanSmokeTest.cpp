// Proves the whole path on this machine's driver: a Vulkan 1.4 instance, a device with the
// ray-tracing extensions, a compute program built by the shader step, and a read-back.
// Fails (never skips) when no device can be reached.
#include <vulkan/vulkan_raii.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// A missing file gives an empty vector, which the test checks before use; bytes past a multiple of
// 4 are dropped.
std::vector<std::uint32_t> ReadSpirv(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};
    std::vector<std::uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

TEST(VulkanSmoke, RayTracingDeviceRunsComputeAndReadsBack)
{
    vk::raii::Context context;

    vk::ApplicationInfo app{"tests_gpu", 1, "orv", 1, VK_API_VERSION_1_4};
    // The raii constructors throw on a Vulkan error, so a driver without 1.4 or without these
    // extensions fails the test.
    vk::raii::Instance instance(context, vk::InstanceCreateInfo{{}, &app});
    auto physicalDevices = instance.enumeratePhysicalDevices();
    ASSERT_FALSE(physicalDevices.empty()) << "no Vulkan device";

    const std::vector<const char*> extensions = {VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME,
                                                 VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME,
                                                 VK_KHR_RAY_QUERY_EXTENSION_NAME,
                                                 VK_KHR_DEFERRED_HOST_OPERATIONS_EXTENSION_NAME,
                                                 VK_KHR_SPIRV_1_4_EXTENSION_NAME,
                                                 VK_KHR_MAINTENANCE_8_EXTENSION_NAME};
    // Only the first enumerated device is tried.
    vk::raii::PhysicalDevice physical = physicalDevices.front();
    ASSERT_GE(physical.getProperties().apiVersion, VK_API_VERSION_1_4);

    auto families = physical.getQueueFamilyProperties();
    auto family = std::find_if(families.begin(), families.end(),
                               [](const auto& f) { return bool(f.queueFlags & vk::QueueFlagBits::eCompute); });
    ASSERT_NE(family, families.end());
    // The family index is the position of the first family with the compute bit.
    const auto familyIndex = static_cast<std::uint32_t>(family - families.begin());

    // StructureChain links each feature struct to the next through pNext, so setting fields on any
    // member enables it.
    vk::StructureChain<vk::PhysicalDeviceFeatures2, vk::PhysicalDeviceVulkan12Features,
                       vk::PhysicalDeviceVulkan13Features, vk::PhysicalDeviceAccelerationStructureFeaturesKHR,
                       vk::PhysicalDeviceRayTracingPipelineFeaturesKHR, vk::PhysicalDeviceRayQueryFeaturesKHR>
        features;
    features.get<vk::PhysicalDeviceVulkan12Features>().bufferDeviceAddress = true;
    features.get<vk::PhysicalDeviceVulkan13Features>().maintenance4 = true; // work-group size by id
    features.get<vk::PhysicalDeviceAccelerationStructureFeaturesKHR>().accelerationStructure = true;
    features.get<vk::PhysicalDeviceRayTracingPipelineFeaturesKHR>().rayTracingPipeline = true;
    features.get<vk::PhysicalDeviceRayQueryFeaturesKHR>().rayQuery = true;

    float priority = 1.0f;
    vk::DeviceQueueCreateInfo queueInfo{{}, familyIndex, 1, &priority};
    vk::DeviceCreateInfo deviceInfo{{}, queueInfo, {}, extensions};
    // The whole chain goes through pNext starting at Features2, and pEnabledFeatures stays null.
    deviceInfo.pNext = &features.get<vk::PhysicalDeviceFeatures2>();
    vk::raii::Device device(physical, deviceInfo);
    vk::raii::Queue queue(device, familyIndex, 0);

    // 256 uint32_t values, 1024 bytes.
    constexpr std::uint32_t count = 256;
    vk::raii::Buffer buffer(device, vk::BufferCreateInfo{{}, count * 4, vk::BufferUsageFlagBits::eStorageBuffer});
    const auto requirements = buffer.getMemoryRequirements();
    const auto memoryProperties = physical.getMemoryProperties();
    std::uint32_t memoryType = 0;
    const auto wanted = vk::MemoryPropertyFlagBits::eHostVisible | vk::MemoryPropertyFlagBits::eHostCoherent;
    // Picks the first memory type that the buffer allows and that is both host visible and host
    // coherent; coherence makes the GPU's writes readable through the mapping without an
    // invalidate.
    while (!((requirements.memoryTypeBits >> memoryType) & 1u) ||
           (memoryProperties.memoryTypes[memoryType].propertyFlags & wanted) != wanted) {
        ++memoryType;
    }
    vk::raii::DeviceMemory memory(device, vk::MemoryAllocateInfo{requirements.size, memoryType});
    buffer.bindMemory(*memory, 0);

    vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute};
    vk::raii::DescriptorSetLayout setLayout(device, vk::DescriptorSetLayoutCreateInfo{{}, binding});
    vk::raii::DescriptorSetLayout emptyLayout(device, vk::DescriptorSetLayoutCreateInfo{});
    // An empty layout fills set 0 so that the storage buffer sits at set 1, where the program
    // reads it.
    const vk::DescriptorSetLayout setLayouts[] = {*emptyLayout, *setLayout}; // the program uses set 1
    // Four bytes, enough for the one uint32_t count pushed below.
    vk::PushConstantRange range{vk::ShaderStageFlagBits::eCompute, 0, 4};
    vk::raii::PipelineLayout layout(device, vk::PipelineLayoutCreateInfo{{}, setLayouts, range});

    const auto code = ReadSpirv(ORV_TEST_SHADER_DIR "/shaders/tests/square.spv");
    ASSERT_FALSE(code.empty()) << "test shader missing";
    vk::raii::ShaderModule module(device, vk::ShaderModuleCreateInfo{{}, code});
    vk::raii::Pipeline pipeline(
        device, nullptr,
        vk::ComputePipelineCreateInfo{{}, {{}, vk::ShaderStageFlagBits::eCompute, *module, "main"}, *layout});

    vk::DescriptorPoolSize poolSize{vk::DescriptorType::eStorageBuffer, 1};
    vk::raii::DescriptorPool pool(
        device, vk::DescriptorPoolCreateInfo{vk::DescriptorPoolCreateFlagBits::eFreeDescriptorSet, 1, poolSize});
    vk::raii::DescriptorSets sets(device, vk::DescriptorSetAllocateInfo{*pool, *setLayout});
    vk::DescriptorBufferInfo bufferInfo{*buffer, 0, VK_WHOLE_SIZE};
    device.updateDescriptorSets(
        vk::WriteDescriptorSet{*sets[0], 0, 0, vk::DescriptorType::eStorageBuffer, {}, bufferInfo}, {});

    vk::raii::CommandPool commandPool(device, vk::CommandPoolCreateInfo{{}, familyIndex});
    vk::raii::CommandBuffers commands(device,
                                      vk::CommandBufferAllocateInfo{*commandPool, vk::CommandBufferLevel::ePrimary, 1});
    auto& cmd = commands[0];
    cmd.begin(vk::CommandBufferBeginInfo{vk::CommandBufferUsageFlagBits::eOneTimeSubmit});
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, *pipeline);
    // firstSet 1 binds the buffer's set at index 1, matching the layout.
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, *layout, 1, *sets[0], {});
    cmd.pushConstants<std::uint32_t>(*layout, vk::ShaderStageFlagBits::eCompute, 0, count);
    // 256 / 64 = 4 groups cover every value only when each group runs 64 invocations.
    cmd.dispatch(count / 64, 1, 1);
    // Makes the compute writes available to host reads once the fence signals.
    vk::MemoryBarrier toHost{vk::AccessFlagBits::eShaderWrite, vk::AccessFlagBits::eHostRead};
    cmd.pipelineBarrier(vk::PipelineStageFlagBits::eComputeShader, vk::PipelineStageFlagBits::eHost, {}, toHost, {},
                        {});
    cmd.end();

    vk::raii::Fence fence(device, vk::FenceCreateInfo{});
    vk::CommandBuffer raw = *cmd;
    queue.submit(vk::SubmitInfo{{}, {}, raw}, *fence);
    // The timeout is 10 seconds, given in nanoseconds.
    ASSERT_EQ(device.waitForFences(*fence, true, 10'000'000'000ull), vk::Result::eSuccess);

    const auto* values = static_cast<const std::uint32_t*>(memory.mapMemory(0, count * 4));
    for (std::uint32_t i = 0; i < count; ++i) {
        // Each slot must hold its index squared, e.g. values[3] == 9.
        ASSERT_EQ(values[i], i * i) << "at " << i;
    }
    memory.unmapMemory();
}

} // namespace

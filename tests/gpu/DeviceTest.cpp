// The device on lavapipe under Xvfb: bring-up, frames, deferred destruction, the command-buffer
// pool, submission and swapchain rebuilds.
#include "gpu/GpuTestSupport.h"

#include <GLFW/glfw3.h>

#include <array>
#include <chrono>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace orv::gpu {
namespace {

using test::RunFrame;
using test::RunNow;

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool WaitFence(Device& device, CommandBuffer* commandBuffer)
{
    constexpr std::uint64_t kFiveSeconds = 5'000'000'000ull;
    return device.GetImpl().device.waitForFences(*commandBuffer->GetImpl().fence, true, kFiveSeconds) ==
           vk::Result::eSuccess;
}

class GpuDevice : public testing::Test {
protected:
    platform::Platform platform{test::SmallWindow()};
    Device device{platform};
};

TEST(GpuDeviceBringUp, PrintsItsChoicesAndBuildsTheSwapchain)
{
    platform::Platform platform(test::SmallWindow(160, 90));
    testing::internal::CaptureStdout();
    auto device = std::make_unique<Device>(platform);
    const auto lines = Lines(testing::internal::GetCapturedStdout());

    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Orvane: Initialized Vulkan instance");
    EXPECT_TRUE(lines[1].starts_with("Orvane: Picked PhysicalDevice = ")) << lines[1];
    EXPECT_GT(lines[1].size(), std::string("Orvane: Picked PhysicalDevice = ").size());
    EXPECT_EQ(lines[2], "Orvane: Picked queue family = 0");
    EXPECT_EQ(lines[3], "Orvane: No compute-only queue family"); // lavapipe has one family

    EXPECT_EQ(device->GetSwapchainExtent(), platform.GetFramebufferSize());
    EXPECT_GE(device->GetSwapchainImageCount(), 2u);
    EXPECT_EQ(device->GetFrameSlotCount(), device->GetSwapchainImageCount());
    EXPECT_EQ(device->GetCommandBufferPoolSize(), 0u);

    const auto& impl = device->GetImpl();
    EXPECT_GT(impl.raytracingPipelineProperties.shaderGroupHandleSize, 0u);
    EXPECT_GT(impl.accelerationStructureProperties.minAccelerationStructureScratchOffsetAlignment, 0u);
    EXPECT_NE(impl.allocator, nullptr);

    // Swapchain images are wrapped colour images that start undefined.
    const FrameInfo frame = device->BeginFrame();
    ASSERT_NE(frame.image, nullptr);
    EXPECT_EQ(frame.image->GetFormat(), EFormat::B8G8R8A8Srgb);
    EXPECT_EQ(frame.image->GetUsage(), EImageUsage::TransferDst | EImageUsage::ColorAttachment);
    EXPECT_EQ(frame.image->GetExtent(), glm::uvec3(device->GetSwapchainExtent(), 1u));
    EXPECT_EQ(static_cast<std::uint32_t>(frame.image->GetLayout()), 0u);
    EXPECT_FALSE(frame.image->GetBindlessHandle().IsValid());
    EXPECT_NE(frame.imageAvailable, frame.renderFinished);
    CommandBuffer* commandBuffer = device->AcquireCommandBuffer();
    commandBuffer->Record(
        [&](const CommandEncoder& encoder) { encoder.TransitionImage(*frame.image, EImageLayout::PresentSrcKHR); });
    device->Submit(commandBuffer, {frame.imageAvailable}, frame.renderFinished);
    device->ReleaseCommandBuffer(commandBuffer);
    device->Present({frame.renderFinished});
    device.reset(); // waits and tears down cleanly with work just queued
}

TEST_F(GpuDevice, PresentsManyFramesWithOneCommandBufferPerSlot)
{
    for (int i = 0; i < 60; ++i) {
        platform.Update();
        RunFrame(device);
    }
    // Frame k's command buffer is freed at the next BeginFrame of its slot, just in time for
    // frame k + slots: the pool stops growing at one command buffer per slot.
    EXPECT_EQ(device.GetCommandBufferPoolSize(), device.GetFrameSlotCount());
    device.WaitIdle();
}

TEST_F(GpuDevice, DeferredActionsRunWhenTheirSlotComesRoundAgain)
{
    const std::uint32_t slots = device.GetFrameSlotCount();
    ASSERT_GE(slots, 2u);

    int beforeFirstFrame = 0;
    device.Retire([&] { ++beforeFirstFrame; }); // start-up work joins the first frame
    int queuedInFrame = 0;
    int frameOfRun = -1;
    for (std::uint32_t frame = 0; frame <= slots; ++frame) {
        RunFrame(device, [&](const CommandEncoder&, const FrameInfo&) {
            EXPECT_EQ(beforeFirstFrame, frame == slots ? 1 : 0) << "start-up action in frame " << frame;
            if (frame == 0) {
                device.Retire([&, frame] {
                    ++queuedInFrame;
                    frameOfRun = static_cast<int>(frame);
                });
            }
            if (frame >= 1 && frame < slots) {
                EXPECT_EQ(queuedInFrame, 0) << "ran too early, in frame " << frame;
            }
            if (frame == slots) {
                EXPECT_EQ(queuedInFrame, 1) << "not run by the slot's next BeginFrame";
            }
        });
    }
    EXPECT_EQ(queuedInFrame, 1);
    EXPECT_EQ(beforeFirstFrame, 1);

    // WaitIdle also runs actions queued by running actions.
    int nested = 0;
    device.Retire([&] {
        ++nested;
        device.Retire([&] {
            ++nested;
            device.Retire([&] { ++nested; });
        });
    });
    device.WaitIdle();
    EXPECT_EQ(nested, 3);
}

// Retired objects (owned uniquely or shared) are destroyed when the slot they were retired in
// comes round again, not before; a shared object another owner still holds lives on.
TEST_F(GpuDevice, RetiredObjectsAreDestroyedWhenTheirSlotComesRoundAgain)
{
    struct Probe {
        int* destroyed;
        ~Probe() { ++*destroyed; }
    };
    int unique = 0;
    int shared = 0;
    int held = 0;
    auto stillHeld = std::make_shared<Probe>(&held);
    const std::uint32_t slots = device.GetFrameSlotCount();
    for (std::uint32_t frame = 0; frame <= slots; ++frame) {
        RunFrame(device, [&](const CommandEncoder&, const FrameInfo&) {
            if (frame == 0) {
                device.Retire(std::make_unique<Probe>(&unique));
                device.Retire(std::make_shared<Probe>(&shared));
                device.Retire(stillHeld);
                device.Retire(std::unique_ptr<Probe>()); // nothing to retire
                device.Retire(std::shared_ptr<Probe>());
            }
            const int expected = frame == slots ? 1 : 0;
            EXPECT_EQ(unique, expected) << "frame " << frame;
            EXPECT_EQ(shared, expected) << "frame " << frame;
        });
    }
    EXPECT_EQ(held, 0);
    EXPECT_EQ(stillHeld.use_count(), 1);
}

// Between Present and the next BeginFrame the frame index already names the next slot, whose
// fence is older than the frame just submitted: a retirement there waits for the next frame
// to finish as well.
TEST_F(GpuDevice, OutsideAFrameRetirementWaitsForTheNextFrame)
{
    const std::uint32_t slots = device.GetFrameSlotCount();
    RunFrame(device);
    int destroyed = 0;
    device.Retire([&] { ++destroyed; }); // after Present, before the next BeginFrame
    // The action joins frame 1's slot: it runs when that slot comes round again.
    for (std::uint32_t frame = 1; frame <= slots + 1; ++frame) {
        RunFrame(device, [&](const CommandEncoder&, const FrameInfo&) {
            EXPECT_EQ(destroyed, frame == slots + 1 ? 1 : 0) << "frame " << frame;
        });
    }
}

// Staging writes outside a frame, with the GPU held back by an event that another thread sets
// a little later. Slot 0's last frame (emulated: its copy, then the fence its Present
// submits) still reads slot 0's region when the frame index has come round to it again; an
// Update outside a frame must wait for that frame instead of overwriting its bytes. And a
// command buffer carrying an Update made outside a frame, which no frame's fence covers, has
// run when Submit returns; inside a frame Submit does not wait.
class GpuStagingOutsideAFrame : public GpuDevice {
protected:
    static constexpr std::array<std::uint32_t, 4> kFirst{1, 2, 3, 4};
    static constexpr std::array<std::uint32_t, 4> kSecond{5, 6, 7, 8};

    void SetUp() override { ASSERT_GE(device.GetFrameSlotCount(), 2u); }

    // Records the held-back copy of kFirst through the staging memory into `staged`, then
    // into `seen`.
    void RecordHeldBackUpdate(CommandBuffer* commandBuffer)
    {
        commandBuffer->Record([&](const CommandEncoder& encoder) {
            test::Cmd(encoder).waitEvents(*gate, vk::PipelineStageFlagBits::eHost, vk::PipelineStageFlagBits::eTransfer,
                                          {}, {}, {});
            encoder.TransferPass([&](const TransferEncoder& transfer) {
                staged.Update(transfer, kFirst.data(), sizeof kFirst);
                test::Cmd(encoder).copyBuffer(staged.GetImpl().buffer, seen->GetImpl().buffer,
                                              vk::BufferCopy{0, 0, sizeof kFirst});
            });
        });
    }
    // Sets the gate from another thread once the main thread had time to run ahead.
    std::jthread OpenGateSoon()
    {
        return std::jthread([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            gate.set();
        });
    }
    std::array<std::uint32_t, 4> Seen() const
    {
        std::array<std::uint32_t, 4> words{};
        std::memcpy(words.data(), seenMapped, sizeof words);
        return words;
    }

    Buffer staged{device, BufferDesc{EBufferUsage::StorageBuffer | EBufferUsage::TransferSrc, 16, true}};
    void* seenMapped = nullptr;
    std::unique_ptr<Buffer> seen = test::MakeHostBuffer(device, 16, &seenMapped);
    vk::raii::Event gate{device.GetImpl().device, vk::EventCreateInfo{}};
};

TEST_F(GpuStagingOutsideAFrame, WaitsForTheLastFrameThatUsedItsRegion)
{
    auto& d = device.GetImpl();
    ASSERT_EQ(d.frameIndex, 0u);
    d.inFrame = true; // slot 0's frame
    CommandBuffer* frame = device.AcquireCommandBuffer();
    RecordHeldBackUpdate(frame);
    device.Submit(frame, {});
    device.ReleaseCommandBuffer(frame);
    d.device.resetFences(*d.frames[0].fence);
    d.graphicsQueue.submit(vk::SubmitInfo{}, *d.frames[0].fence); // what its Present submits
    d.inFrame = false; // the other slots presented: the index is back at slot 0

    {
        const auto opener = OpenGateSoon();
        RunNow(device, [&](const CommandEncoder& encoder) {
            encoder.TransferPass(
                [&](const TransferEncoder& transfer) { staged.Update(transfer, kSecond.data(), sizeof kSecond); });
        });
    }
    device.WaitIdle();
    EXPECT_EQ(Seen(), kFirst) << "the held-back frame copied the bytes written after it";
    const auto bytes = test::ReadBuffer(device, staged);
    ASSERT_EQ(bytes.size(), sizeof kSecond);
    EXPECT_EQ(std::memcmp(bytes.data(), kSecond.data(), sizeof kSecond), 0);
}

TEST_F(GpuStagingOutsideAFrame, SubmitWaitsForItsCopyOnlyOutsideAFrame)
{
    auto& d = device.GetImpl();
    CommandBuffer* commandBuffer = device.AcquireCommandBuffer();
    d.inFrame = true;
    RecordHeldBackUpdate(commandBuffer);
    device.Submit(commandBuffer, {});
    EXPECT_EQ(commandBuffer->GetImpl().fence.getStatus(), vk::Result::eNotReady) << "inside a frame";
    gate.set();
    device.ReleaseCommandBuffer(commandBuffer);
    device.WaitIdle();

    gate.reset();
    d.inFrame = false;
    commandBuffer = device.AcquireCommandBuffer();
    RecordHeldBackUpdate(commandBuffer);
    {
        const auto opener = OpenGateSoon();
        device.Submit(commandBuffer, {});
        EXPECT_EQ(commandBuffer->GetImpl().fence.getStatus(), vk::Result::eSuccess) << "outside a frame";
    }
    device.ReleaseCommandBuffer(commandBuffer);
    device.WaitIdle();
    EXPECT_EQ(Seen(), kFirst);
}

TEST_F(GpuDevice, CommandBufferPoolRecyclesOnlyAfterTheSlotsFence)
{
    CommandBuffer* first = device.AcquireCommandBuffer();
    CommandBuffer* const firstAddress = first;
    first->Record([](const CommandEncoder&) {});
    device.SubmitAndWait(first);
    device.ReleaseCommandBuffer(first);
    EXPECT_EQ(first, nullptr);

    // Released but its release action has not run yet: a second upload gets a new buffer.
    CommandBuffer* second = device.AcquireCommandBuffer();
    EXPECT_NE(second, firstAddress);
    EXPECT_EQ(device.GetCommandBufferPoolSize(), 2u);
    CommandBuffer* const secondAddress = second;
    device.ReleaseCommandBuffer(second); // never submitted: its fence stays signalled

    // A command buffer the pool does not know is only forgotten by the caller.
    CommandBuffer stranger(device);
    CommandBuffer* strangerPointer = &stranger;
    device.ReleaseCommandBuffer(strangerPointer);
    EXPECT_EQ(strangerPointer, nullptr);

    // Released outside a frame: free once the first frame has finished too, so every frame
    // until then takes a new buffer.
    const std::uint32_t slots = device.GetFrameSlotCount();
    for (std::uint32_t frame = 0; frame < slots; ++frame) {
        RunFrame(device);
    }
    EXPECT_EQ(device.GetCommandBufferPoolSize(), 2u + slots);
    RunFrame(device); // runs slot 0's release actions, then uses one of the freed buffers
    CommandBuffer* reused = device.AcquireCommandBuffer();
    CommandBuffer* again = device.AcquireCommandBuffer();
    EXPECT_TRUE(reused == firstAddress || reused == secondAddress || again == firstAddress || again == secondAddress);
    EXPECT_EQ(device.GetCommandBufferPoolSize(), 2u + slots);
    device.ReleaseCommandBuffer(reused);
    device.ReleaseCommandBuffer(again);
    device.WaitIdle();
}

TEST_F(GpuDevice, SubmitSignalsTheGivenSemaphoreOrItsOwn)
{
    test::TestImage image(device, 16, 9);
    const auto record = [&](const CommandEncoder& encoder) {
        test::Clear(encoder, *image, vk::ClearColorValue{1.0f, 0.0f, 0.0f, 1.0f});
    };

    // Without a signal semaphore the command buffer's own one is returned; a later submission
    // can wait on it.
    CommandBuffer* producer = device.AcquireCommandBuffer();
    producer->Record(record);
    const auto own = device.Submit(producer, {});
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(*own, detail::ToSemaphoreId(producer->GetImpl().semaphore));
    CommandBuffer* consumer = device.AcquireCommandBuffer();
    consumer->Record(record);
    EXPECT_FALSE(device.Submit(consumer, {*own}, detail::ToSemaphoreId(producer->GetImpl().semaphore)).has_value());
    EXPECT_TRUE(WaitFence(device, producer));
    EXPECT_TRUE(WaitFence(device, consumer));

    // With a given semaphore nothing is returned and the given one is signalled.
    vk::raii::Semaphore given(device.GetImpl().device, vk::SemaphoreCreateInfo{});
    CommandBuffer* third = device.AcquireCommandBuffer();
    third->Record(record);
    EXPECT_FALSE(device.Submit(third, {*own}, detail::ToSemaphoreId(given)).has_value());
    CommandBuffer* fourth = device.AcquireCommandBuffer();
    fourth->Record(record);
    device.Submit(fourth, {detail::ToSemaphoreId(given)}, detail::ToSemaphoreId(fourth->GetImpl().semaphore));
    EXPECT_TRUE(WaitFence(device, third));
    EXPECT_TRUE(WaitFence(device, fourth));

    // The last own semaphore signalled is consumed by a waited submission.
    CommandBuffer* last = device.AcquireCommandBuffer();
    last->Record(record);
    device.SubmitAndWait(last, {detail::ToSemaphoreId(fourth->GetImpl().semaphore)});
    EXPECT_EQ(last->GetImpl().fence.getStatus(), vk::Result::eSuccess);

    for (CommandBuffer* commandBuffer : {producer, consumer, third, fourth, last}) {
        device.ReleaseCommandBuffer(commandBuffer);
    }
    device.WaitIdle();
}

// The player ignores the semaphore Submit returns. A binary semaphore must not be signalled
// again while signalled, so a pooled buffer whose own semaphore was signalled comes back from
// the pool with a fresh one.
TEST_F(GpuDevice, PooledBuffersNeverSignalTheirOwnSemaphoreTwice)
{
    std::unordered_map<CommandBuffer*, SemaphoreId> lastSignalled;
    int reused = 0;
    for (std::uint32_t frame = 0; frame < 3 * device.GetFrameSlotCount(); ++frame) {
        RunFrame(device, [&](const CommandEncoder&, const FrameInfo&) {
            CommandBuffer* ignored = device.AcquireCommandBuffer();
            ignored->Record([](const CommandEncoder&) {});
            const auto own = device.Submit(ignored, {});
            ASSERT_TRUE(own.has_value());
            if (const auto it = lastSignalled.find(ignored); it != lastSignalled.end()) {
                ++reused;
                EXPECT_NE(it->second, *own) << "frame " << frame;
            }
            lastSignalled[ignored] = *own;
            device.ReleaseCommandBuffer(ignored);
        });
    }
    EXPECT_GT(reused, 0);
    device.WaitIdle();
}

// Resizes the window and waits until the X server has applied it.
glm::uvec2 Resize(platform::Platform& platform, glm::uvec2 wanted)
{
    glfwSetWindowSize(platform.GetWindow(), static_cast<int>(wanted.x), static_cast<int>(wanted.y));
    glm::uvec2 size = platform.GetFramebufferSize();
    for (int i = 0; i < 100 && size != wanted; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        platform.Update();
        size = platform.GetFramebufferSize();
    }
    return size;
}

TEST_F(GpuDevice, ResizeRebuildsTheSwapchain)
{
    RunFrame(device);
    const glm::uvec2 before = device.GetSwapchainExtent();
    const glm::uvec2 size = Resize(platform, {240, 135});
    ASSERT_EQ(size, glm::uvec2(240, 135)) << "the X server did not resize the window";

    FrameInfo frame;
    for (int i = 0; i < 10 && device.GetSwapchainExtent() != size; ++i) {
        platform.Update();
        RunFrame(device, [&](const CommandEncoder&, const FrameInfo& f) { frame = f; });
    }
    EXPECT_NE(before, size);
    EXPECT_EQ(device.GetSwapchainExtent(), size);
    for (int i = 0; i < 5; ++i) {
        RunFrame(device, [&](const CommandEncoder&, const FrameInfo& f) { frame = f; });
    }
    EXPECT_EQ(frame.image->GetExtent(), glm::uvec3(size, 1u));
    device.WaitIdle();
}

} // namespace
} // namespace orv::gpu

#include "player/Standalone.h"

#include "player/PlayerSupport.h"
#include "player/Splash.h"

#include "engine/assets/AssetManager.h"
#include "engine/assets/MaterialLibrary.h"
#include "engine/gpu/CommandBuffer.h"
#include "engine/gpu/CommandEncoder.h"
#include "engine/gpu/Device.h"
#include "engine/gpu/Image.h"
#include "engine/platform/Input.h"
#include "engine/platform/Platform.h"
#include "engine/platform/Timer.h"
#include "engine/platform/Vfs.h"
#include "engine/platform/ZipProvider.h"
#include "engine/render/ParticleSystemRegistry.h"
#include "engine/render/PostFXChain.h"
#include "runtime/data/ProjectFile.h"
#include "runtime/demo/EvaluationContext.h"
#include "runtime/demo/Project.h"
#include "runtime/postfx/PostEffects.h"

#include <fmt/format.h>

#include <time.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr const char* kComponent = "Player";
constexpr const char* kProjectPath = "/project.ovp";
// The camera's aspect ratio, whatever the window's shape.
constexpr float kAspectRatio = 16.0f / 9.0f;
constexpr std::uint16_t kEscapeKey = 256;
// Particles advance by a fixed sixtieth of a second per frame, whatever the real frame time.
constexpr float kParticleStep = 1.0f / 60.0f;

// Every long-lived object of a run. Declared in the order of creation, so that the members
// are destroyed in exactly the reverse order, on the way out of a failure too. The audio
// system (after the device), the 3D renderer (before the post-effect chain), the 2D renderer
// (after it) take their places here as they are built.
struct Run {
    std::unique_ptr<orv::platform::Platform> platform;
    std::unique_ptr<orv::gpu::Device> device;
    std::unique_ptr<orv::assets::AssetManager> assets;
    std::unique_ptr<orv::render::PostFXChain> postFX;
    std::unique_ptr<tarnel::demo::EvaluationContext> context;
    std::unique_ptr<orv::render::ParticleSystemRegistry> particles;
    std::unique_ptr<tarnel::demo::Project> project;
    std::unique_ptr<orv::gpu::Image> hdrOutput;
    std::unique_ptr<orv::gpu::Image> ldrComposited;
};

orv::platform::WindowDesc s_WindowDesc(std::uint32_t width, std::uint32_t height, bool fullscreen)
{
    orv::platform::WindowDesc desc;
    desc.title = "QVR Tarnel Standalone";
    desc.version = {0, 2, 1};
    desc.width = static_cast<std::int32_t>(width);
    desc.height = static_cast<std::int32_t>(height);
    desc.fullscreen = fullscreen;
    desc.resizable = false;
    desc.mountDisk = false;
    desc.hideCursor = fullscreen;
    return desc;
}

// A full-window HDR image (the window cannot be resized, so it is never recreated).
std::unique_ptr<orv::gpu::Image> s_MakeFullWindowImage(orv::gpu::Device& device, glm::uvec2 size,
                                                       const std::string& name)
{
    using orv::gpu::EImageUsage;
    orv::gpu::ImageDesc desc;
    desc.type = orv::gpu::ImageDesc::k2D;
    desc.format = orv::gpu::EFormat::R16G16B16A16Sfloat;
    desc.width = size.x;
    desc.height = size.y;
    desc.depth = 1;
    desc.usage = EImageUsage::TransferSrc | EImageUsage::TransferDst | EImageUsage::Sampled | EImageUsage::Storage |
                 EImageUsage::ColorAttachment;
    desc.mipLevels = 1;
    desc.arrayLayers = 1;
    desc.addressMode = orv::gpu::ESamplerAddressMode::Repeat;
    auto image = std::make_unique<orv::gpu::Image>(device, desc);
    image->SetName(name);
    return image;
}

tarnel::demo::Timeline& s_FirstTimeline(tarnel::demo::Project& project)
{
    if (project.timelines.empty()) {
        throw std::runtime_error(fmt::format("{}: '{}' holds no timeline", kComponent, kProjectPath));
    }
    return project.timelines.front();
}

// Start-up up to the images: everything the frame loop needs, with the splash on screen as
// early as possible.
void s_StartUp(Run& run, const char* executablePath, std::uint32_t width, std::uint32_t height, bool fullscreen,
               const StandaloneHooks& hooks)
{
    run.platform = std::make_unique<orv::platform::Platform>(s_WindowDesc(width, height, fullscreen));
    orv::platform::Platform& platform = *run.platform;
    // The table is empty (no disk mount), so mounting at the root cannot fail.
    (void)platform.GetVfs().Mount("/", vfs::MakeZipProvider(std::filesystem::path(executablePath)));

    run.device = std::make_unique<orv::gpu::Device>(platform);
    // The audio system is made here, and handed to the asset manager, once it exists.
    run.assets = std::make_unique<orv::assets::AssetManager>(
        orv::assets::AssetManagerDesc{&platform, run.device.get(), nullptr, {}});

    RenderSplash(platform, *run.assets, *run.device);
    if (hooks.splashShown) {
        hooks.splashShown(platform);
    }

    // The skinning pipeline is initialised here, then the 3D renderer made, once they exist.
    run.postFX = std::make_unique<orv::render::PostFXChain>(*run.device);
    // The project's grayscale, tonemap and FXAA nodes queue their effects on this chain; their
    // node types must be known before the project is read.
    tarnel::postfx::RegisterPostFXNodes();
    // The 2D renderer comes before the evaluation context.
    run.context = std::make_unique<tarnel::demo::EvaluationContext>();
    run.particles = std::make_unique<orv::render::ParticleSystemRegistry>(*run.device);

    run.project = std::make_unique<tarnel::demo::Project>();
    tarnel::data::ReadProjectText(*run.project, ReadPlayerText(platform.GetVfs(), kComponent, kProjectPath),
                                  kProjectPath);
    s_FirstTimeline(*run.project);
    platform.SetTitle(fmt::format("{} - {}", run.project->author, run.project->name));
}

// Loads what the graphs reference at time 0 before the clock starts: every track with clips,
// enabled or not, evaluated once without clip parameters; its commands run with only the
// device and the asset manager available and without sound.
void s_WarmUp(Run& run)
{
    tarnel::demo::CommandList commands;
    for (tarnel::demo::Track& track : s_FirstTimeline(*run.project).tracks) {
        if (!track.clips.empty()) {
            track.graph.Evaluate(0.0, commands);
        }
    }
    tarnel::demo::EvaluationBackend backend;
    backend.device = run.device.get();
    backend.assets = run.assets.get();
    backend.aspectRatio = kAspectRatio;
    tarnel::demo::DummyEvaluationContext context;
    for (tarnel::demo::Command& command : commands) {
        command(backend, context);
    }
}

// What every frame reuses, so that the loop allocates nothing of its own per frame: the
// recording and blit callables capture only a pointer to it (small enough to be stored
// inside their std::function), and the semaphore lists keep their storage.
struct FrameWork {
    Run& run;
    // Clears the HDR image to opaque black, standing in for the 3D renderer.
    orv::gpu::RenderPassDesc clearHdr;
    // The renderer's depth ("zbuffer") and motion ("motion_vectors") images for the post
    // effects; none without a renderer.
    std::vector<orv::gpu::Image*> extraImages{nullptr, nullptr};
    // This frame's swapchain image, its semaphores, and the size of the blit onto it.
    orv::gpu::Image* swapchainImage = nullptr;
    std::vector<orv::gpu::SemaphoreId> imageAvailable{orv::gpu::SemaphoreId{}};
    std::vector<orv::gpu::SemaphoreId> renderFinished{orv::gpu::SemaphoreId{}};
    glm::uvec3 blitExtent{0, 0, 1};

    explicit FrameWork(Run& owner) : run(owner)
    {
        orv::gpu::Image& hdr = *run.hdrOutput;
        clearHdr.width = hdr.GetWidth();
        clearHdr.height = hdr.GetHeight();
        clearHdr.colorAttachments = {
            {&hdr, orv::gpu::ELoadOp::Clear, orv::gpu::EStoreOp::Store, glm::vec4(0.0f, 0.0f, 0.0f, 1.0f)}};
    }
};

// The frame's GPU work, in one command buffer: the scene into the HDR image, the post effects
// into the LDR image, then the LDR image onto the swapchain image.
void s_RecordFrame(const orv::gpu::CommandEncoder& encoder, FrameWork& work)
{
    using namespace orv::gpu;
    Run& run = work.run;
    Image& hdr = *run.hdrOutput;
    Image& ldr = *run.ldrComposited;
    Image& swapchainImage = *work.swapchainImage;

    run.particles->Update(encoder, kParticleStep);

    // The 3D renderer comes here. Until it exists the HDR image is cleared to opaque black, so
    // the post effects read defined data.
    encoder.TransitionImage(hdr, EImageLayout::ColorAttachmentOptimal);
    encoder.RenderPass(work.clearHdr, [](const RenderEncoder&) {});

    run.postFX->Execute(*run.device, encoder, hdr, ldr, work.extraImages);

    // The 2D layer comes here.
    run.particles->EndFrame();

    const glm::uvec2 size = run.platform->GetFramebufferSize();
    work.blitExtent = glm::uvec3(size.x, size.y, 1);
    encoder.TransitionImage(ldr, EImageLayout::TransferSrcOptimal);
    encoder.TransitionImage(swapchainImage, EImageLayout::TransferDstOptimal);
    encoder.TransferPass([&work](const TransferEncoder& transfer) {
        transfer.Blit(*work.run.ldrComposited, *work.swapchainImage, glm::uvec3(0), glm::uvec3(0), work.blitExtent);
    });
    encoder.TransitionImage(swapchainImage, EImageLayout::PresentSrcKHR);
}

double s_ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double s_Seconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// Frame timing, taken only when someone watches the frames.
class FrameClock {
public:
    explicit FrameClock(bool enabled) : m_Enabled(enabled) {}

    void StartFrame()
    {
        if (!m_Enabled) {
            return;
        }
        m_FrameStart = std::chrono::steady_clock::now();
        m_CpuStart = s_ThreadCpuSeconds();
        m_Stats.beginFrameSeconds = m_Stats.presentSeconds = 0.0;
        m_WaitCpu = 0.0;
    }
    // Runs a call that may wait for the GPU, adding its wall and CPU time to `wall`.
    template <typename Call>
    auto Waiting(double& wall, Call&& call)
    {
        if (!m_Enabled) {
            return call();
        }
        const auto start = std::chrono::steady_clock::now();
        const double cpu = s_ThreadCpuSeconds();
        struct Account {
            FrameClock& clock;
            double& wall;
            std::chrono::steady_clock::time_point start;
            double cpu;
            ~Account()
            {
                wall += s_Seconds(std::chrono::steady_clock::now() - start);
                clock.m_WaitCpu += s_ThreadCpuSeconds() - cpu;
            }
        } account{*this, wall, start, cpu};
        return call();
    }
    const StandaloneFrameStats& EndFrame(std::uint64_t index, double time)
    {
        m_Stats.index = index;
        m_Stats.time = time;
        if (m_Enabled) {
            m_Stats.frameSeconds = s_Seconds(std::chrono::steady_clock::now() - m_FrameStart);
            m_Stats.loopCpuSeconds = s_ThreadCpuSeconds() - m_CpuStart - m_WaitCpu;
        }
        return m_Stats;
    }
    StandaloneFrameStats& Stats() { return m_Stats; }

private:
    bool m_Enabled;
    std::chrono::steady_clock::time_point m_FrameStart;
    double m_CpuStart = 0.0;
    double m_WaitCpu = 0.0;
    StandaloneFrameStats m_Stats;
};

void s_PlayLoop(Run& run, double playbackLength, const StandaloneHooks& hooks)
{
    orv::platform::Platform& platform = *run.platform;
    orv::gpu::Device& device = *run.device;
    tarnel::demo::Timeline& timeline = s_FirstTimeline(*run.project);

    tarnel::demo::EvaluationBackend backend;
    backend.project = run.project.get();
    backend.device = &device;
    backend.assets = run.assets.get();
    backend.postFX = run.postFX.get();
    backend.particles = run.particles.get();
    backend.aspectRatio = kAspectRatio;

    tarnel::demo::CommandList commands; // emptied every frame; keeps its storage
    FrameWork work(run);
    FrameClock clock(static_cast<bool>(hooks.framePresented));
    for (std::uint64_t index = 0;; ++index) {
        clock.StartFrame();
        platform.Update();
        // The audio system's update comes here.
        const orv::gpu::FrameInfo frame =
            clock.Waiting(clock.Stats().beginFrameSeconds, [&] { return device.BeginFrame(); });

        const double time = platform.GetTimer().GetElapsedSeconds();
        commands.clear();
        timeline.Evaluate(time, commands);
        for (tarnel::demo::Command& command : commands) {
            command(backend, *run.context);
        }
        run.context->Commit(true, backend);
        run.assets->GetMaterialLibrary().UploadIfDirty(device);
        // The gamma fix always runs after the effects the commands queued.
        run.postFX->Add<tarnel::postfx::FixGamma>({});

        work.swapchainImage = frame.image;
        work.imageAvailable[0] = frame.imageAvailable;
        work.renderFinished[0] = frame.renderFinished;
        orv::gpu::CommandBuffer* commandBuffer = device.AcquireCommandBuffer();
        commandBuffer->Record([&work](const orv::gpu::CommandEncoder& encoder) { s_RecordFrame(encoder, work); }, true);
        device.Submit(commandBuffer, work.imageAvailable, frame.renderFinished);
        device.ReleaseCommandBuffer(commandBuffer);
        clock.Waiting(clock.Stats().presentSeconds, [&] { device.Present(work.renderFinished); });

        if (hooks.framePresented) {
            hooks.framePresented(platform, clock.EndFrame(index, time));
        }
        if (time >= playbackLength || platform.ShouldClose() || platform.GetInput().IsKeyPressed(kEscapeKey)) {
            break;
        }
    }
}

void s_ShutDown(Run& run)
{
    run.device->WaitIdle();
    // The skinning pipeline is shut down here once it exists.
    run.ldrComposited.reset();
    run.hdrOutput.reset();
    run.project.reset();
    run.particles.reset();
    run.context.reset();
    run.postFX.reset();
    run.assets.reset();
    run.device.reset();
    run.platform.reset();
}

} // namespace

void RunDemoStandaloneWithHooks(const char* executablePath, std::uint32_t width, std::uint32_t height, bool fullscreen,
                                const StandaloneHooks& hooks)
{
    Run run;
    try {
        s_StartUp(run, executablePath, width, height, fullscreen, hooks);
        const double playbackLength = tarnel::demo::GetPlaybackLength(*run.project);

        const glm::uvec2 size = run.platform->GetFramebufferSize();
        run.hdrOutput = s_MakeFullWindowImage(*run.device, size, "HDR output image");
        run.ldrComposited = s_MakeFullWindowImage(*run.device, size, "LDR composited image");
        run.device->WaitIdle();

        s_WarmUp(run);
        run.platform->GetTimer().Start();
        s_PlayLoop(run, playbackLength, hooks);
    } catch (...) {
        // The objects are destroyed on the way out; the GPU must be done with them first.
        if (run.device) {
            WaitIdleAfterFailure(*run.device);
        }
        throw;
    }
    s_ShutDown(run);
}

void RunDemoStandalone(const char* executablePath, std::uint32_t width, std::uint32_t height, bool fullscreen)
{
    RunDemoStandaloneWithHooks(executablePath, width, height, fullscreen, StandaloneHooks{});
}

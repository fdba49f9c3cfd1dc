#include "player/Standalone.h"

#include "player/Frame.h"
#include "player/PlayerSupport.h"
#include "player/Splash.h"

#include "engine/assets/AssetManager.h"
#include "engine/assets/MaterialLibrary.h"
#include "engine/audio/AudioSystem.h"
#include "engine/gpu/CommandBuffer.h"
#include "engine/gpu/CommandEncoder.h"
#include "engine/gpu/Device.h"
#include "engine/gpu/Image.h"
#include "engine/gpu/Pipeline.h"
#include "engine/platform/Input.h"
#include "engine/platform/Platform.h"
#include "engine/platform/Timer.h"
#include "engine/platform/Vfs.h"
#include "engine/platform/ZipProvider.h"
#include "engine/render/ParticleSystemRegistry.h"
#include "engine/render/PostFXChain.h"
#include "engine/render/Skin.h"
#include "runtime/common/HalcyneRenderer.h"
#include "runtime/common/Renderer2D.h"
#include "runtime/data/ProjectFile.h"
#include "runtime/demo/EvaluationContext.h"
#include "runtime/demo/Project.h"
#include "runtime/demo/nodes/SceneNodeLibrary.h"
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
constexpr std::uint16_t kEscapeKey = 256;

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

double s_Seconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// Reports each start-up step's wall time to whoever watches (nothing is measured otherwise).
class StartUpTrace {
public:
    explicit StartUpTrace(const StandaloneHooks& hooks) : m_Report(hooks.startUpStep) {}

    // Ends the step under way: `name` took the time since the previous step ended.
    void Step(std::string_view name)
    {
        if (!m_Report) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        m_Report(name, s_Seconds(now - m_Last));
        m_Last = std::chrono::steady_clock::now();
    }

private:
    const std::function<void(std::string_view, double)>& m_Report;
    std::chrono::steady_clock::time_point m_Last = std::chrono::steady_clock::now();
};

// Start-up up to the images: everything the frame loop needs, with the splash on screen as
// early as possible.
void s_StartUp(StandaloneRun& run, const char* executablePath, std::uint32_t width, std::uint32_t height,
               bool fullscreen, const StandaloneHooks& hooks, StartUpTrace& trace)
{
    run.platform = std::make_unique<orv::platform::Platform>(s_WindowDesc(width, height, fullscreen));
    orv::platform::Platform& platform = *run.platform;
    // The table is empty (no disk mount), so mounting at the root cannot fail.
    (void)platform.GetVfs().Mount("/", vfs::MakeZipProvider(std::filesystem::path(executablePath)));
    trace.Step("window and archive");

    run.device = std::make_unique<orv::gpu::Device>(platform);
    trace.Step("device");
    run.audio = std::make_unique<orv::audio::AudioSystem>(platform);
    trace.Step("audio");
    run.assets = std::make_unique<orv::assets::AssetManager>(
        orv::assets::AssetManagerDesc{&platform, run.device.get(), run.audio.get(), {}});

    RenderSplash(platform, *run.assets, *run.device);
    trace.Step("splash");
    if (hooks.splashShown) {
        hooks.splashShown(platform);
    }

    // The pipelines of the renderers, the post effects and the particles are built side by side
    // on a small pool while start-up goes on (reading the project, loading the assets); each
    // is handed back to this thread before the first frame (s_HandBackPipelines).
    run.pipelines = std::make_unique<orv::gpu::PipelineBatch>(*run.device);
    run.pipelines->StartCollecting();
    run.skinning = std::make_unique<orv::render::SkinningScope>(platform.GetVfs(), *run.device);
    run.renderer = std::make_unique<tarnel::common::HalcyneRenderer>(*run.device, *run.assets,
                                                                     orv::gpu::EFormat::R16G16B16A16Sfloat);
    trace.Step("3D renderer");
    run.postFX = std::make_unique<orv::render::PostFXChain>(*run.device);
    // Every node type must be known before the project is read.
    tarnel::demo::RegisterSceneNodeLibrary();
    run.renderer2D = std::make_unique<tarnel::common::Renderer2D>(*run.device);
    run.context = std::make_unique<tarnel::demo::EvaluationContext>();
    run.particles = std::make_unique<orv::render::ParticleSystemRegistry>(*run.device);
    run.pipelines->StopCollecting();
    trace.Step("post effects, 2D renderer, particles");

    run.project = std::make_unique<tarnel::demo::Project>();
    tarnel::data::ReadProjectText(*run.project, ReadPlayerText(platform.GetVfs(), kComponent, kProjectPath),
                                  kProjectPath);
    s_FirstTimeline(*run.project);
    platform.SetTitle(fmt::format("{} - {}", run.project->author, run.project->name));
    trace.Step("project");
}

// Loads what the graphs reference at time 0 before the clock starts: every track with clips,
// enabled or not, evaluated once without clip parameters; its commands run with only the
// device and the asset manager available and without sound.
//
// Before that, the post effects the graphs name, in whatever clip, are made (their pipelines on
// the batch's threads, beside the loading), so that no frame stalls on building one when its
// clip starts: the same commands run with only the chain, and the gamma fix is queued as in
// every frame. s_RunWarmUpEffects empties the queue before the first frame.
void s_WarmUp(StandaloneRun& run)
{
    tarnel::demo::CommandList commands;
    for (tarnel::demo::Track& track : s_FirstTimeline(*run.project).tracks) {
        if (!track.clips.empty()) {
            track.graph.Evaluate(0.0, commands);
        }
    }
    tarnel::demo::DummyEvaluationContext context;

    tarnel::demo::EvaluationBackend effectsOnly;
    effectsOnly.postFX = run.postFX.get();
    effectsOnly.aspectRatio = kPlayerAspectRatio;
    run.pipelines->StartCollecting();
    for (tarnel::demo::Command& command : commands) {
        command(effectsOnly, context);
    }
    run.postFX->Add<tarnel::postfx::FixGamma>({});
    // Loaders may use a pipeline as soon as they made it: those are built at once.
    run.pipelines->StopCollecting();

    tarnel::demo::EvaluationBackend backend;
    backend.device = run.device.get();
    backend.assets = run.assets.get();
    backend.aspectRatio = kPlayerAspectRatio;
    for (tarnel::demo::Command& command : commands) {
        command(backend, context);
    }
}

// The first view of an image kind costs the CPU driver here the compilation of its sampling and
// storage functions: each particle system, made when its clip starts, takes a 3D half-float
// voxel grid, a kind nothing made before the clock starts. One such image is made and dropped
// now, unused, which takes that cost (about 3-4 ms of the frame measured) out of the frame.
// It is two texels deep: the driver files the storage view of a one-texel-deep 3D image under
// 2D images, which would leave the grid's 3D storage functions to its first frame.
void s_WarmUpParticleImageKind(orv::gpu::Device& device)
{
    orv::gpu::ImageDesc desc;
    desc.type = orv::gpu::ImageDesc::k3D;
    desc.format = orv::gpu::EFormat::R16G16B16A16Sfloat;
    desc.width = desc.height = 1;
    desc.depth = 2;
    desc.usage = orv::gpu::EImageUsage::Sampled | orv::gpu::EImageUsage::Storage;
    desc.addressMode = orv::gpu::ESamplerAddressMode::ClampToEdge;
    (void)orv::gpu::Image(device, desc);
}

// Runs the effects the warm-up queued once, from the HDR output image (not drawn yet) into the
// LDR composited image, which every frame writes whole: the queue is empty for the first frame,
// whose picture is unchanged, and the chain's images exist at their size. The effects keep
// nothing from one run to the next.
void s_RunWarmUpEffects(StandaloneRun& run)
{
    orv::gpu::Device& device = *run.device;
    orv::gpu::CommandBuffer* commandBuffer = device.AcquireCommandBuffer();
    const std::vector<orv::gpu::Image*> extra{nullptr, nullptr};
    commandBuffer->Record(
        [&](const orv::gpu::CommandEncoder& encoder) {
            run.postFX->Execute(device, encoder, *run.hdrOutput, *run.ldrComposited, extra);
        },
        true);
    device.SubmitAndWait(commandBuffer);
    device.ReleaseCommandBuffer(commandBuffer);
}

double s_ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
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
    // Runs a part of the frame and sets `cpu` to the main thread's CPU time in it.
    template <typename Call>
    void Part(double& cpu, Call&& call)
    {
        if (!m_Enabled) {
            call();
            return;
        }
        const double start = s_ThreadCpuSeconds();
        call();
        cpu = s_ThreadCpuSeconds() - start;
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

void s_PlayLoop(StandaloneRun& run, double playbackLength, const StandaloneHooks& hooks)
{
    orv::platform::Platform& platform = *run.platform;
    orv::gpu::Device& device = *run.device;
    tarnel::demo::Timeline& timeline = s_FirstTimeline(*run.project);

    StandaloneFrame frame(run);
    FrameClock clock(static_cast<bool>(hooks.framePresented));
    for (std::uint64_t index = 0;; ++index) {
        clock.StartFrame();
        platform.Update();
        run.audio->Update();
        const orv::gpu::FrameInfo acquired =
            clock.Waiting(clock.Stats().beginFrameSeconds, [&] { return device.BeginFrame(); });

        const double time = hooks.fixedStep > 0.0 ? static_cast<double>(index) * hooks.fixedStep
                                                  : platform.GetTimer().GetElapsedSeconds();
        clock.Part(clock.Stats().evaluateCpuSeconds, [&] { frame.Evaluate(timeline, time); });
        clock.Stats().voices = run.audio->GetActiveVoiceCount();
        clock.Part(clock.Stats().recordCpuSeconds, [&] { frame.Submit(acquired); });
        clock.Waiting(clock.Stats().presentSeconds, [&] { device.Present(frame.RenderFinished()); });

        if (hooks.framePresented) {
            hooks.framePresented(platform, clock.EndFrame(index, time));
        }
        if (time >= playbackLength || platform.ShouldClose() || platform.GetInput().IsKeyPressed(kEscapeKey)) {
            break;
        }
    }
    // The sound ends with the pictures.
    frame.EndPlayback();
    if (hooks.playbackEnded) {
        hooks.playbackEnded(run.audio->GetActiveVoiceCount());
    }
}

void s_ShutDown(StandaloneRun& run)
{
    run.device->WaitIdle();
    run.skinning.reset();
    run.ldrComposited.reset();
    run.hdrOutput.reset();
    run.project.reset();
    run.particles.reset();
    run.context.reset();
    run.renderer2D.reset();
    run.postFX.reset();
    run.renderer.reset();
    run.assets.reset();
    run.audio.reset(); // stops every voice, then the audio device
    run.device.reset();
    run.platform.reset();
}

} // namespace

void RunDemoStandaloneWithHooks(const char* executablePath, std::uint32_t width, std::uint32_t height, bool fullscreen,
                                const StandaloneHooks& hooks)
{
    StandaloneRun run;
    try {
        StartUpTrace trace(hooks);
        s_StartUp(run, executablePath, width, height, fullscreen, hooks, trace);
        const double playbackLength = tarnel::demo::GetPlaybackLength(*run.project);

        const glm::uvec2 size = run.platform->GetFramebufferSize();
        run.hdrOutput = s_MakeFullWindowImage(*run.device, size, "HDR output image");
        run.ldrComposited = s_MakeFullWindowImage(*run.device, size, "LDR composited image");
        run.device->WaitIdle();
        trace.Step("images");

        const auto warmUpStart = std::chrono::steady_clock::now();
        s_WarmUp(run);
        trace.Step("warm-up");
        run.pipelines->Finish();
        run.pipelines.reset();
        trace.Step("pipelines handed back");
        s_RunWarmUpEffects(run);
        s_WarmUpParticleImageKind(*run.device);
        trace.Step("post effects run once, particle image kind");
        if (hooks.warmedUp) {
            hooks.warmedUp(s_Seconds(std::chrono::steady_clock::now() - warmUpStart));
        }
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

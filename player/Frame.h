#pragma once

// One frame of playback: what it evaluates and runs on the CPU (the timeline, the node
// commands, the sound commit, the material table, the post-effect queue) and what it records
// on the GPU (the scene, the post-effect chain, the 2D layer, the blit onto the swapchain
// image).

#include "engine/gpu/CommandEncoder.h"
#include "engine/gpu/Device.h"
#include "runtime/demo/Evaluation.h"
#include "runtime/demo/VoiceControl.h"

#include <glm/glm.hpp>

#include <memory>
#include <vector>

namespace orv::platform {
class Platform;
}
namespace orv::gpu {
class Image;
class PipelineBatch;
} // namespace orv::gpu
namespace orv::audio {
class AudioSystem;
}
namespace orv::assets {
class AssetManager;
}
namespace orv::render {
class ParticleSystemRegistry;
class PostFXChain;
class RendererBase;
class SkinningScope;
} // namespace orv::render
namespace tarnel::common {
class Renderer2D;
}
namespace tarnel::demo {
class EvaluationContext;
struct Project;
struct Timeline;
} // namespace tarnel::demo

// The camera's aspect ratio, whatever the window's shape.
inline constexpr float kPlayerAspectRatio = 16.0f / 9.0f;
// Particles advance by a fixed sixtieth of a second per frame, whatever the real frame time.
inline constexpr float kPlayerParticleStep = 1.0f / 60.0f;

// Every long-lived object of a run. Declared in the order of creation, so that the members
// are destroyed in exactly the reverse order, on the way out of a failure too. The 3D
// renderer (before the post-effect chain) takes its place here once it is built.
struct StandaloneRun {
    std::unique_ptr<orv::platform::Platform> platform;
    std::unique_ptr<orv::gpu::Device> device;
    // Builds the pipelines of the objects below on a small pool during start-up; gone before
    // the first frame, once every pipeline is back on the main thread.
    std::unique_ptr<orv::gpu::PipelineBatch> pipelines;
    std::unique_ptr<orv::audio::AudioSystem> audio;
    std::unique_ptr<orv::assets::AssetManager> assets;
    std::unique_ptr<orv::render::SkinningScope> skinning;
    std::unique_ptr<orv::render::RendererBase> renderer;
    std::unique_ptr<orv::render::PostFXChain> postFX;
    std::unique_ptr<tarnel::common::Renderer2D> renderer2D;
    std::unique_ptr<tarnel::demo::EvaluationContext> context;
    std::unique_ptr<orv::render::ParticleSystemRegistry> particles;
    std::unique_ptr<tarnel::demo::Project> project;
    std::unique_ptr<orv::gpu::Image> hdrOutput;
    std::unique_ptr<orv::gpu::Image> ldrComposited;

    StandaloneRun();
    ~StandaloneRun();
    StandaloneRun(const StandaloneRun&) = delete;
    StandaloneRun& operator=(const StandaloneRun&) = delete;
};

// What every frame reuses, so that the loop allocates nothing of its own per frame: the
// command list and semaphore lists keep their storage, and the recording callable captures
// only a pointer to this object (small enough to be stored inside its std::function). Made
// once the run's renderer and images exist.
class StandaloneFrame {
public:
    explicit StandaloneFrame(StandaloneRun& run);
    StandaloneFrame(const StandaloneFrame&) = delete;
    StandaloneFrame& operator=(const StandaloneFrame&) = delete;

    // Evaluates the timeline at the production time and runs its commands against the run's
    // services, then reconciles the sounds and queues the gamma fix after the effects the
    // commands queued.
    void Evaluate(tarnel::demo::Timeline& timeline, double time);
    // Records the frame's GPU work into one command buffer (first the upload of a material
    // table the commands changed) and submits it, waiting for the acquired swapchain image and
    // signalling its render-finished semaphore.
    void Submit(const orv::gpu::FrameInfo& frame);
    // What the present waits for: the render-finished semaphore of the last submission.
    const std::vector<orv::gpu::SemaphoreId>& RenderFinished() const { return m_RenderFinished; }
    // Stops every sound the production started: the sound ends with the pictures.
    void EndPlayback();

private:
    void m_Record(const orv::gpu::CommandEncoder& encoder);
    void m_RecordScene(const orv::gpu::CommandEncoder& encoder);

    StandaloneRun& m_Run;
    // The audio system's voice operations, which the evaluation context's commit drives.
    std::unique_ptr<tarnel::demo::VoiceControl> m_Voices;
    tarnel::demo::EvaluationBackend m_Backend;
    tarnel::demo::CommandList m_Commands; // emptied every frame; keeps its storage
    // The renderer's depth ("zbuffer") and motion ("motion_vectors") images for the post
    // effects.
    std::vector<orv::gpu::Image*> m_ExtraImages{nullptr, nullptr};
    // This frame's swapchain image, its semaphores, and the size of the blit onto it.
    orv::gpu::Image* m_SwapchainImage = nullptr;
    std::vector<orv::gpu::SemaphoreId> m_ImageAvailable{orv::gpu::SemaphoreId{}};
    std::vector<orv::gpu::SemaphoreId> m_RenderFinished{orv::gpu::SemaphoreId{}};
    glm::uvec3 m_BlitExtent{0, 0, 1};
};

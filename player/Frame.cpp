#include "player/Frame.h"

#include "engine/assets/AssetManager.h"
#include "engine/assets/MaterialLibrary.h"
#include "engine/audio/AudioSystem.h"
#include "engine/gpu/CommandBuffer.h"
#include "engine/gpu/Image.h"
#include "engine/gpu/Pipeline.h"
#include "engine/platform/Platform.h"
#include "engine/render/ParticleSystemRegistry.h"
#include "engine/core/HashString.h"
#include "engine/render/PostFXChain.h"
#include "engine/render/RendererBase.h"
#include "engine/render/Skin.h"
#include "runtime/common/Renderer2D.h"
#include "runtime/demo/EvaluationContext.h"
#include "runtime/demo/Project.h"
#include "runtime/postfx/PostEffects.h"

StandaloneRun::StandaloneRun() = default;
StandaloneRun::~StandaloneRun() = default;

StandaloneFrame::StandaloneFrame(StandaloneRun& run) : m_Run(run)
{
    m_Backend.project = run.project.get();
    m_Backend.device = run.device.get();
    m_Backend.assets = run.assets.get();
    if (run.audio) {
        m_Voices = std::make_unique<tarnel::demo::VoicesOf<orv::audio::AudioSystem>>(*run.audio);
        m_Backend.audio = run.audio.get();
        m_Backend.voices = m_Voices.get();
    }
    m_Backend.renderer = run.renderer.get();
    m_Backend.postFX = run.postFX.get();
    m_Backend.particles = run.particles.get();
    m_Backend.renderer2D = run.renderer2D.get();
    m_Backend.aspectRatio = kPlayerAspectRatio;
}

void StandaloneFrame::Evaluate(tarnel::demo::Timeline& timeline, double time)
{
    m_Commands.clear();
    timeline.Evaluate(time, m_Commands);
    for (tarnel::demo::Command& command : m_Commands) {
        command(m_Backend, *m_Run.context);
    }
    m_Run.context->Commit(true, m_Backend);
    // The gamma fix always runs after the effects the commands queued.
    m_Run.postFX->Add<tarnel::postfx::FixGamma>({});
}

void StandaloneFrame::EndPlayback()
{
    m_Run.context->Commit(false, m_Backend);
}

void StandaloneFrame::Submit(const orv::gpu::FrameInfo& frame)
{
    orv::gpu::Device& device = *m_Run.device;
    m_SwapchainImage = frame.image;
    m_ImageAvailable[0] = frame.imageAvailable;
    m_RenderFinished[0] = frame.renderFinished;
    orv::gpu::CommandBuffer* commandBuffer = device.AcquireCommandBuffer();
    commandBuffer->Record([this](const orv::gpu::CommandEncoder& encoder) { m_Record(encoder); }, true);
    device.Submit(commandBuffer, m_ImageAvailable, frame.renderFinished);
    device.ReleaseCommandBuffer(commandBuffer);
}

// The 3D scene into the HDR image, which the renderer writes every frame (black when it has
// nothing to draw). Its depth and motion images feed the post effects (null until its first
// drawn frame; the chain stands in for them).
void StandaloneFrame::m_RecordScene(const orv::gpu::CommandEncoder& encoder)
{
    orv::render::RendererBase& renderer = *m_Run.renderer;
    renderer.SetParticleSystems(m_Run.particles.get());
    renderer.Render(encoder, *m_Run.hdrOutput);
    m_ExtraImages[0] = renderer.GetImage(orv::HashString("zbuffer"));
    m_ExtraImages[1] = renderer.GetImage(orv::HashString("motion_vectors"));
}

// The frame's GPU work, in one command buffer: the scene into the HDR image, the post effects
// into the LDR image, the 2D layer over it, then the LDR image onto the swapchain image.
void StandaloneFrame::m_Record(const orv::gpu::CommandEncoder& encoder)
{
    using namespace orv::gpu;
    Image& hdr = *m_Run.hdrOutput;
    Image& ldr = *m_Run.ldrComposited;

    // Before anything reads the table: the commands' material changes, copied in place.
    m_Run.assets->GetMaterialLibrary().UploadIfDirty(*m_Run.device, encoder);
    m_Run.particles->Update(encoder, kPlayerParticleStep);

    m_RecordScene(encoder);

    m_Run.postFX->Execute(*m_Run.device, encoder, hdr, ldr, m_ExtraImages);

    // Drawn over the finished image; it waits for the chain's writes itself and records nothing
    // in a frame without shapes. The transition before the blit waits for its writes.
    m_Run.renderer2D->Render(encoder, ldr);
    m_Run.particles->EndFrame();

    const glm::uvec2 size = m_Run.platform->GetFramebufferSize();
    m_BlitExtent = glm::uvec3(size.x, size.y, 1);
    encoder.TransitionImage(ldr, EImageLayout::TransferSrcOptimal);
    encoder.TransitionImage(*m_SwapchainImage, EImageLayout::TransferDstOptimal);
    encoder.TransferPass([this](const TransferEncoder& transfer) {
        transfer.Blit(*m_Run.ldrComposited, *m_SwapchainImage, glm::uvec3(0), glm::uvec3(0), m_BlitExtent);
    });
    encoder.TransitionImage(*m_SwapchainImage, EImageLayout::PresentSrcKHR);
}

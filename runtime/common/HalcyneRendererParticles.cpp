// The particles of the frame over the lit image, with weighted blended transparency: the
// draw of every system of the registry the player handed in this frame into an accumulation
// and a revealage target, then their composite into "output". Without a registry neither
// pass runs and the registry is left untouched.
//
// Ordering (the graph places the image barriers from the declared uses; the buffers are the
// registry's):
// - The registry's simulate and spawn of this frame (recorded before the renderer) end in
//   buffer barriers to every later use (indirect arguments, vertex and fragment reads); the
//   pre-render upload of the render blocks waits for every earlier use of those blocks (the
//   previous frame's draw included) and ends in a barrier to every later use.
// - "zbuffer_r32" is sampled while "zbuffer" is the depth attachment (tested, not written):
//   two images, both written by the G-buffer passes before, each ordered by its own barrier.
// - The composite waits for the draw's colour writes to both targets (sampled after) and for
//   the resolve's storage writes to "output", which it reads and writes at its own pixel.

#include "engine/gpu/Device.h"
#include "engine/gpu/Pipeline.h"
#include "engine/render/ParticleSystemRegistry.h"
#include "runtime/common/HalcyneRenderer.h"
#include "runtime/common/halcyne/ParticlePasses.h"
#include "runtime/common/halcyne/Passes.h"

namespace tarnel::common {

using orv::gpu::EImageUsage;

void HalcyneRenderer::m_DeclareParticles()
{
    using namespace halcyne;
    m_ParticleBlocks = std::make_unique<ParticlePushBlocks>(m_Device);
    const orv::render::RGImageDesc target{.format = orv::gpu::EFormat::R16G16B16A16Sfloat};
    const auto hasParticles = [this] { return m_ParticleSystems != nullptr; };

    m_Graph.AddPass("Particles: Volition WBOIT render", MakeParticleDrawPipeline(m_Device))
        .Read(kZBufferR32, EImageUsage::Sampled)
        .Write(kZBuffer, EImageUsage::DepthStencilAttachment)
        .Load()
        .Write(kWboitAccumulation, EImageUsage::ColorAttachment, target)
        .Clear(glm::vec4(0.0f))
        .Write(kWboitRevealage, EImageUsage::ColorAttachment, target)
        .Clear(glm::vec4(1.0f, 0.0f, 0.0f, 0.0f))
        .EnableIf(hasParticles)
        .Before([this](const orv::gpu::CommandEncoder& encoder) {
            m_ParticleSystems->PreRender(encoder, m_View, m_Projection);
        })
        .Render([this](const orv::gpu::RenderEncoder& render) {
            DrawParticleSystems(render, *m_ParticleSystems, *m_ParticleBlocks, halcyne::Slot(m_Graph, kZBufferR32));
            m_ParticleSystems->AdvanceFrameIndex();
            m_ParticleSystems->EndFrame();
        });

    m_Graph.AddPass("Particles: Volition WBOIT composite", MakeParticleCompositePipeline(m_Device))
        .Read(kWboitAccumulation, EImageUsage::Sampled)
        .Read(kWboitRevealage, EImageUsage::Sampled)
        .Write(kOutput, EImageUsage::Sampled | EImageUsage::Storage, orv::render::RGImageDesc{.external = true})
        .EnableIf(hasParticles)
        .Compute([this](const orv::gpu::ComputeEncoder& compute) {
            const auto [width, height] = m_Graph.GetExtent();
            ParticlePushBlocks& blocks = *m_ParticleBlocks;
            blocks.accumulationId = static_cast<std::uint32_t>(m_Graph.GetBindlessIndex(kWboitAccumulation));
            blocks.revealageId = static_cast<std::uint32_t>(m_Graph.GetBindlessIndex(kWboitRevealage));
            blocks.outputId = static_cast<std::uint32_t>(m_Graph.GetBindlessIndex(kOutput));
            compute.PushConstants(blocks.composite);
            compute.Dispatch(width / kParticleCompositeGroup + 1, height / kParticleCompositeGroup + 1, 1);
        });
}

} // namespace tarnel::common

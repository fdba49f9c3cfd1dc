/*
 * Runs the frame's queued post effects on the GPU. Add (in the header) finds or makes an effect
 * and Enqueue copies its parameter bytes into a reusable queue slot. Execute then sizes two
 * half-float ping-pong images to the input, fills missing extra images with 1x1 defaults, and
 * chains the effects: the first reads `input`, the last writes `output`, and those between
 * alternate through the pair. With an empty queue it only copies input to output. Execute resets
 * the count, so effects must be queued again before every Execute.
 */
#include "engine/render/PostFXChain.h"

#include "engine/gpu/CommandEncoder.h"
#include "engine/gpu/Device.h"
#include "engine/gpu/Image.h"

#include <glm/common.hpp>
#include <glm/vec3.hpp>

#include <algorithm>
#include <array>
#include <utility>

namespace orv::render {

namespace {

// The plain copy's destination waits for every earlier use of the output, also when the
// output is still TRANSFER_DST from the previous frame's copy (no layout change, so the short
// transition would record nothing and two copies could overlap).
constexpr gpu::ImageBarrierDesc kCopyDestination{
    gpu::EPipelineStage::AllCommands,      gpu::EAccess::MemoryRead | gpu::EAccess::MemoryWrite,
    gpu::EPipelineStage::Transfer,         gpu::EAccess::TransferWrite,
    gpu::EImageLayout::TransferDstOptimal, true};

// Only width and height follow the input; the format is always RGBA half float, whatever the
// input's format. Sampled plus storage lets one effect write an image that the next one samples.
gpu::ImageDesc PingPongDesc(const gpu::Image& input)
{
    gpu::ImageDesc desc;
    desc.type = gpu::ImageDesc::k2D;
    desc.format = gpu::EFormat::R16G16B16A16Sfloat;
    desc.width = input.GetWidth();
    desc.height = input.GetHeight();
    desc.depth = 1;
    desc.usage = gpu::EImageUsage::Sampled | gpu::EImageUsage::Storage;
    desc.addressMode = gpu::ESamplerAddressMode::Repeat;
    return desc;
}

// A sampled 1x1 image holding one texel, ready for shader reads.
std::unique_ptr<gpu::Image> MakeStandIn(gpu::Device& device, gpu::EFormat format, const void* texel, const char* name)
{
    gpu::ImageDesc desc;
    desc.format = format;
    desc.width = 1;
    desc.height = 1;
    desc.usage = gpu::EImageUsage::Sampled;
    desc.addressMode = gpu::ESamplerAddressMode::ClampToEdge;
    desc.name = name;
    desc.data = texel;
    return std::make_unique<gpu::Image>(device, desc);
}

} // namespace

PostFXChain::PostFXChain(gpu::Device& device) : m_Device(device)
{}

// The queue holds raw pointers into m_Effects, so it goes first, then the effects, then B before
// A. The default depth and motion images are left to member destruction.
PostFXChain::~PostFXChain()
{
    m_Queue.clear();
    m_Effects.clear();
    m_ImageB.reset();
    m_ImageA.reset();
}

PostFXBase* PostFXChain::FindEffect(std::uint64_t key) const
{
    const auto it = m_Effects.find(key);
    return it == m_Effects.end() ? nullptr : it->second.get();
}

void PostFXChain::Enqueue(PostFXBase* effect, const std::byte* params, std::size_t size)
{
    // Slots past m_Queued survive from earlier frames. A slot is added only when the queue grows
    // past its longest length so far, and assign reuses that slot's byte buffer. Example: 3 uses
    // last frame and 2 now reuse slots 0 and 1 and leave slot 2 untouched.
    if (m_Queued == m_Queue.size()) {
        m_Queue.emplace_back();
    }
    auto& entry = m_Queue[m_Queued];
    entry.params.assign(params, params + size);
    entry.effect = effect;
    ++m_Queued;
}

PostFXBase* PostFXChain::StoreEffect(std::uint64_t key, std::unique_ptr<PostFXBase> effect)
{
    return m_Effects.emplace(key, std::move(effect)).first->second.get();
}

void PostFXChain::PrepareImages(gpu::Device& device, const gpu::Image& input)
{
    // Only the extent is compared; since the format is fixed, a new input format alone keeps the
    // pair.
    if (m_ImageA && m_ImageA->GetExtent() == input.GetExtent()) {
        return;
    }
    if (m_ImageA) {
        // Frames still in flight may read the old pair: release it once they are done.
        device.Retire(std::move(m_ImageA));
        device.Retire(std::move(m_ImageB));
    }
    const auto desc = PingPongDesc(input);
    m_ImageA = std::make_unique<gpu::Image>(device, desc);
    m_ImageB = std::make_unique<gpu::Image>(device, desc);
}

const std::vector<gpu::Image*>& PostFXChain::CompleteExtra(gpu::Device& device, const std::vector<gpu::Image*>& extra)
{
    // Entries past index 1 pass through unchanged on both paths.
    const bool complete = extra.size() >= 2 && extra[0] && extra[1];
    if (complete) {
        return extra;
    }
    // No renderer has drawn yet (or none exists): effects still find both images.
    if (!m_DefaultDepth) {
        // Each default is made once, on the first incomplete list, and kept for the chain's
        // lifetime.
        const float depth = 1.0f;
        m_DefaultDepth = MakeStandIn(device, gpu::EFormat::R32Sfloat, &depth, "PostFX default zbuffer");
    }
    if (!m_DefaultMotion) {
        // Two all-zero 16-bit words are half-float 0.0 in both channels.
        const std::array<std::uint16_t, 2> motion{0, 0};
        m_DefaultMotion =
            MakeStandIn(device, gpu::EFormat::R16G16Sfloat, motion.data(), "PostFX default motion_vectors");
    }
    // The completed list lives in m_Extra, so the returned reference stays valid after the
    // caller's vector is gone, until the next call overwrites it.
    m_Extra.assign(extra.begin(), extra.end());
    if (m_Extra.size() < 2) {
        m_Extra.resize(2, nullptr);
    }
    if (!m_Extra[0]) {
        m_Extra[0] = m_DefaultDepth.get();
    }
    if (!m_Extra[1]) {
        m_Extra[1] = m_DefaultMotion.get();
    }
    return m_Extra;
}

void PostFXChain::Execute(gpu::Device& device, const gpu::CommandEncoder& encoder, gpu::Image& input,
                          gpu::Image& output, const std::vector<gpu::Image*>& extra)
{
    encoder.BeginLabel("PostFX Chain", glm::vec4(1.0f));
    PrepareImages(device, input);

    // The copy covers the shared top-left region without scaling. Example: a 1920x1080 input and a
    // 1280x720 output copy 1280x720 texels.
    if (m_Queued == 0) {
        encoder.TransitionImage(input, gpu::EImageLayout::TransferSrcOptimal);
        encoder.TransitionImage(output, kCopyDestination);
        const auto extent = glm::min(input.GetExtent(), output.GetExtent());
        encoder.TransferPass([&](const gpu::TransferEncoder& transfer) {
            transfer.Blit(input, output, glm::uvec3(0), glm::uvec3(0), extent);
        });
    } else {
        // Trace for 3 effects: 0 reads input and writes B, then the swap makes that result A; 1
        // reads A and writes B, then swaps; 2 reads A and writes output. With 1 effect it goes
        // straight from input to output.
        const auto& effectExtra = CompleteExtra(device, extra);
        const std::size_t count = m_Queued;
        for (std::size_t i = 0; i < count; ++i) {
            gpu::Image& from = i == 0 ? input : *m_ImageA;
            gpu::Image& to = i + 1 == count ? output : *m_ImageB;
            const auto& entry = m_Queue[i];
            entry.effect->ExecuteUntyped(encoder, from, to, effectExtra, entry.params.data());
            std::swap(m_ImageA, m_ImageB);
        }
    }

    encoder.EndLabel();
    // Only the count is reset; the slots and their byte buffers stay for the next frame.
    m_Queued = 0;
}

} // namespace orv::render

#pragma once

// The frame's post-effect chain. Node commands queue effects with this frame's parameters
// (Add), the player queues the gamma fix last, and Execute runs the queue in order from the
// renderer's image to the composited image through two ping-pong images, then empties it.
//
// Each effect type has one instance per chain, made on its first Add and kept until the chain
// is destroyed. An effect class derives from PostFX<Params>, has a constructor taking the
// device and a static Name() returning orv::HashString of its key ("fix_gamma", "grayscale"...).

#include "engine/render/PostFX.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

namespace orv::gpu {
class CommandEncoder;
class Device;
class Image;
} // namespace orv::gpu

namespace orv::render {

class PostFXChain {
public:
    struct QueuedEffect {
        PostFXBase* effect = nullptr; // owned by the chain's effect table
        std::vector<std::byte> params;
    };

    explicit PostFXChain(gpu::Device& device);
    ~PostFXChain();
    PostFXChain(const PostFXChain&) = delete;
    PostFXChain& operator=(const PostFXChain&) = delete;

    // Queues one use of `Effect` with a copy of `params`, making the effect on its first use
    // (a failing constructor propagates and nothing is queued). Records nothing on the GPU.
    template <typename Effect>
    void Add(const typename Effect::Params& params)
    {
        const std::uint64_t key = Effect::Name();
        PostFXBase* effect = FindEffect(key);
        if (!effect) {
            effect = StoreEffect(key, std::make_unique<Effect>(m_Device));
        }
        Enqueue(effect, reinterpret_cast<const std::byte*>(&params), sizeof(params));
    }

    // Records the queued effects from `input` to `output` and empties the queue; with nothing
    // queued, copies `input` into `output` (the region both share). `extra` is handed to every
    // effect; missing or null entries 0 ("zbuffer") and 1 ("motion_vectors") are replaced by
    // the chain's 1x1 stand-ins (depth 1, no motion), so effects can rely on both.
    void Execute(gpu::Device& device, const gpu::CommandEncoder& encoder, gpu::Image& input, gpu::Image& output,
                 const std::vector<gpu::Image*>& extra);

    // The effect stored under `key`, or null when it was never added.
    PostFXBase* FindEffect(std::uint64_t key) const;
    std::size_t GetEffectCount() const { return m_Effects.size(); }
    std::span<const QueuedEffect> GetQueue() const { return {m_Queue.data(), m_Queued}; }
    // The ping-pong images (null before the first Execute); A holds the latest result.
    gpu::Image* GetImageA() const { return m_ImageA.get(); }
    gpu::Image* GetImageB() const { return m_ImageB.get(); }

private:
    void Enqueue(PostFXBase* effect, const std::byte* params, std::size_t size);
    PostFXBase* StoreEffect(std::uint64_t key, std::unique_ptr<PostFXBase> effect);
    void PrepareImages(gpu::Device& device, const gpu::Image& input);
    const std::vector<gpu::Image*>& CompleteExtra(gpu::Device& device, const std::vector<gpu::Image*>& extra);

    gpu::Device& m_Device;
    // Declared before the effects and the queue, so that those go first on destruction and the
    // images last (B, then A).
    std::unique_ptr<gpu::Image> m_ImageA;
    std::unique_ptr<gpu::Image> m_ImageB;
    std::unique_ptr<gpu::Image> m_DefaultDepth;  // 1x1 R32_SFLOAT holding 1.0 (background)
    std::unique_ptr<gpu::Image> m_DefaultMotion; // 1x1 R16G16_SFLOAT holding (0, 0)
    std::vector<gpu::Image*> m_Extra;            // the completed extra list, reused every frame
    std::unordered_map<std::uint64_t, std::unique_ptr<PostFXBase>> m_Effects;
    // The first m_Queued entries are queued. Entries stay when the queue empties, so that
    // queueing the same effects again reuses their parameter storage.
    std::vector<QueuedEffect> m_Queue;
    std::size_t m_Queued = 0;
};

} // namespace orv::render

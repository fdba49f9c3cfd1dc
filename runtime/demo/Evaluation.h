#pragma once

#include "engine/core/InlineFunction.h"

#include <cstdint>
#include <vector>

namespace orv::gpu {
class Device;
}
namespace orv::assets {
class AssetManager;
}
namespace orv::audio {
class AudioSystem;
}
namespace orv::render {
class RendererBase;
class PostFXChain;
class ParticleSystemRegistry;
} // namespace orv::render
namespace tarnel::common {
class Renderer2D;
}

namespace tarnel::demo {

struct Project;
class VoiceControl;

// The services commands run against. Owns nothing; a null pointer means the service is
// not available and the commands that need it do nothing.
struct EvaluationBackend {
    Project* project = nullptr;
    orv::gpu::Device* device = nullptr;
    orv::assets::AssetManager* assets = nullptr;
    orv::audio::AudioSystem* audio = nullptr;
    // The audio system's voice operations, which EvaluationContext::Commit drives; set
    // together with audio.
    VoiceControl* voices = nullptr;
    orv::render::RendererBase* renderer = nullptr;
    orv::render::PostFXChain* postFX = nullptr;
    orv::render::ParticleSystemRegistry* particles = nullptr;
    tarnel::common::Renderer2D* renderer2D = nullptr;
    float aspectRatio = 16.0f / 9.0f;
};

// Category bits of EvaluationContextBase::categoryMask; every command tests its own.
enum CategoryBits : std::uint32_t {
    CategoryScene3D = 0x01,
    CategoryAudio = 0x02,
    Category2D = 0x04,
    CategoryPostFX = 0x08,
    CategoryParticles = 0x10,
    CategorySDF = 0x20,
};

// Collects the side effects of one frame's commands that are reconciled once per frame.
// Contexts are owned and destroyed by their concrete type (no virtual destructor).
class EvaluationContextBase {
public:
    std::uint32_t categoryMask = 0xFFFFFFFFu;

    virtual void RequestSound(std::int32_t soundId, double time, float gain) = 0;
    virtual void ClearRequests() = 0;
    virtual void Commit(bool play, EvaluationBackend& backend) = 0;

protected:
    EvaluationContextBase() = default;
    EvaluationContextBase(const EvaluationContextBase&) = default;
    EvaluationContextBase& operator=(const EvaluationContextBase&) = default;
    ~EvaluationContextBase() = default;
};

// Ignores every sound request (the load pass).
class DummyEvaluationContext final : public EvaluationContextBase {
public:
    void RequestSound(std::int32_t, double, float) override {}
    void ClearRequests() override {}
    void Commit(bool, EvaluationBackend&) override {}
};

// One deferred effect. Its capture (a transform and an instancing layout, a few ids, handles
// and pointers to pin strings) is kept in the command itself, and a larger one does not
// compile: recording a frame's commands allocates nothing once the list has its storage.
inline constexpr std::size_t kCommandCapture = 160;
using Command = orv::InlineFunction<void(EvaluationBackend&, EvaluationContextBase&), kCommandCapture, false>;
// What one evaluation emits, run afterwards in list order.
using CommandList = std::vector<Command>;

} // namespace tarnel::demo

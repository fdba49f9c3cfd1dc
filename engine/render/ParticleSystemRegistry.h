#pragma once

// Every GPU particle system of the production by integer id, and the flip, simulate and spawn
// programs that step them. Per frame: the nodes' commands Register systems and add emitters,
// affectors and render settings; the player records Update first in the frame; the 3D
// renderer records PreRender, draws every system (ForEachSystem), then AdvanceFrameIndex and
// EndFrame; the player calls EndFrame once more. A system not registered in a frame is killed
// and destroyed during that frame's Update. Main thread only.

#include "engine/render/ParticleRecords.h"

#include <glm/mat4x4.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace orv::gpu {
class Buffer;
class CommandEncoder;
class Device;
} // namespace orv::gpu

class ParticleSystem;

namespace orv::render {

// What the particle draw reads of one system.
struct ParticleDrawSource {
    std::int32_t id = -1;
    const gpu::Buffer* particles = nullptr; // by device address
    const gpu::Buffer* liveIds = nullptr;   // the current live list, by device address
    const gpu::Buffer* renderData = nullptr;
    const gpu::Buffer* drawArgs = nullptr; // one indirect draw, stride 16
};

class ParticleSystemRegistry {
public:
    // Builds the three programs' pipelines from the device's shader cache
    // ("/shaders/particles_flip.slang.spv" flip_main, "/shaders/particles_simulate.slang.spv"
    // simulate_main, "/shaders/particles_spawn.slang.spv" spawn_main).
    explicit ParticleSystemRegistry(gpu::Device& device);
    ~ParticleSystemRegistry();
    ParticleSystemRegistry(const ParticleSystemRegistry&) = delete;
    ParticleSystemRegistry& operator=(const ParticleSystemRegistry&) = delete;

    // Registers a system for this frame and returns its id: -1 takes the next free id, an
    // explicit id is used as it is. A system registered again with the same capacity keeps
    // its particles; another capacity replaces it with an empty one. A capacity of 0 or above
    // particles::kMaxCapacity throws std::runtime_error and changes nothing.
    std::int32_t Register(std::int32_t id, const ParticleSystemDesc& desc);
    // This frame's records of a registered system; an unknown id throws std::runtime_error.
    // Past particles::kMaxRecords emitters or affectors in one frame the rest are dropped
    // (the log says so once).
    void AddEmitter(std::int32_t id, const ParticleEmitterDesc& desc);
    void AddAffector(std::int32_t id, const ParticleAffectorDesc& desc);
    void SetRenderer(std::int32_t id, const ParticleRenderSettings& settings);

    // Records one step of every system: flip, upload of the frame's records, simulate, spawn;
    // systems not registered this frame are killed and removed.
    void Update(const gpu::CommandEncoder& encoder, float dt);
    // Records the upload of every system's render block (view, proj, model = identity and the
    // frame's render settings or their defaults).
    void PreRender(const gpu::CommandEncoder& encoder, const glm::mat4& view, const glm::mat4& proj);
    // Called once after the particle draw; seeds the programs' random numbers.
    void AdvanceFrameIndex();
    // Empties every system's records and registration of this frame.
    void EndFrame();

    void ForEachSystem(const std::function<void(const ParticleDrawSource&)>& visit) const;
    // The system of that id, or null.
    ::ParticleSystem* Find(std::int32_t id) const;
    std::size_t GetSystemCount() const;
    std::uint32_t GetFrameIndex() const;

private:
    struct Impl;
    void m_Flip(const gpu::CommandEncoder& encoder);
    void m_Upload(const gpu::CommandEncoder& encoder);
    void m_Simulate(const gpu::CommandEncoder& encoder, float dt);
    void m_Spawn(const gpu::CommandEncoder& encoder, float dt);
    void m_BarrierAll(const gpu::CommandEncoder& encoder,
                      void (::ParticleSystem::*barrier)(const gpu::CommandEncoder&) const);
    ::ParticleSystem& m_Get(std::int32_t id, const char* what) const;

    gpu::Device& m_Device;
    std::unique_ptr<Impl> m_Impl;
};

} // namespace orv::render

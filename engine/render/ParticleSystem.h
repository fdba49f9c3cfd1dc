#pragma once

// One GPU particle system: a fixed-capacity pool of particles living in GPU memory, with its
// live-index lists (A and B swap roles every frame), its dead stack, counters, dispatch and
// draw arguments, emitter and affector arrays, emitter accumulators, render block, bounds and
// voxel grid, plus the records the scene nodes handed in for the current frame. It records
// no work of its own: the registry steps it (ParticleSystemRegistry).

#include "engine/render/ParticleRecords.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

namespace orv::gpu {
class Buffer;
class CommandEncoder;
class Device;
class Image;
} // namespace orv::gpu

class ParticleSystem {
public:
    // Creates every buffer and the voxel grid; a fresh pool hands out indices 0, 1, 2...
    // A capacity of 0 or above particles::kMaxCapacity is refused with std::runtime_error.
    // When a creation throws, what was made so far is released and the exception propagates.
    ParticleSystem(orv::gpu::Device& device, std::uint32_t capacity);
    // Release, then the frame's lists go.
    ~ParticleSystem();
    ParticleSystem(const ParticleSystem&) = delete;
    ParticleSystem& operator=(const ParticleSystem&) = delete;

    // Hands every resource still owned to the device's deferred destruction of the current
    // frame (frames in flight may still use them); the system owns none afterwards.
    void Release();
    // Takes over the other system's resources (with its capacity and live-list roles),
    // leaving it empty; resources this system still owned are destroyed at once.
    void AdoptResources(ParticleSystem& other);
    bool HasResources() const;

    // Buffer barriers after each step of the frame: flip (counters, dispatch and draw
    // arguments, bounds), simulate (particles, next live list, dead stack, counters, bounds)
    // and spawn (the voxel grid to shader-read-only; particles, next live list, counters,
    // bounds, emitter accumulators).
    void FlipBarrier(const orv::gpu::CommandEncoder& encoder) const;
    void SimulateBarrier(const orv::gpu::CommandEncoder& encoder) const;
    void EmitBarrier(const orv::gpu::CommandEncoder& encoder) const;

    // The list that was next becomes current.
    void SwapLiveLists() { m_NextIsA = !m_NextIsA; }

    // The frame's registration and records.
    void MarkAlive(float maxAge, float maxAgeRandomness);
    bool IsAlive() const { return m_Alive; }
    float GetMaxAge() const { return m_MaxAge; }
    float GetMaxAgeRandomness() const { return m_MaxAgeRandomness; }
    // False, and the record is dropped, once particles::kMaxRecords are held this frame.
    bool AddEmitter(const orv::render::ParticleEmitterDesc& desc);
    bool AddAffector(const orv::render::ParticleAffectorDesc& desc);
    void SetRenderSettings(const orv::render::ParticleRenderSettings& settings) { m_RenderSettings = settings; }
    const std::vector<orv::render::ParticleEmitterDesc>& GetEmitterList() const { return m_EmitterList; }
    const std::vector<orv::render::ParticleAffectorDesc>& GetAffectorList() const { return m_AffectorList; }
    const std::optional<orv::render::ParticleRenderSettings>& GetRenderSettings() const { return m_RenderSettings; }
    // Lists and settings emptied, not alive.
    void EndFrame();

    std::uint32_t GetCapacity() const { return m_Capacity; }
    orv::gpu::Buffer& GetParticles() const { return *m_Resources.particles; }
    orv::gpu::Buffer& GetCurrentLiveIds() const { return m_NextIsA ? *m_Resources.liveB : *m_Resources.liveA; }
    orv::gpu::Buffer& GetNextLiveIds() const { return m_NextIsA ? *m_Resources.liveA : *m_Resources.liveB; }
    orv::gpu::Buffer& GetDeadIds() const { return *m_Resources.deadIds; }
    orv::gpu::Buffer& GetCounters() const { return *m_Resources.counters; }
    orv::gpu::Buffer& GetIndirect() const { return *m_Resources.indirect; }
    orv::gpu::Buffer& GetEmitters() const { return *m_Resources.emitters; }
    orv::gpu::Buffer& GetAffectors() const { return *m_Resources.affectors; }
    orv::gpu::Buffer& GetEmitterStates() const { return *m_Resources.emitterStates; }
    orv::gpu::Buffer& GetDrawArgs() const { return *m_Resources.drawArgs; }
    orv::gpu::Buffer& GetRenderData() const { return *m_Resources.renderData; }
    orv::gpu::Buffer& GetAabb() const { return *m_Resources.aabb; }
    orv::gpu::Image& GetVoxelGrid() const { return *m_Resources.voxelGrid; }

private:
    struct Resources {
        std::unique_ptr<orv::gpu::Buffer> particles;
        std::unique_ptr<orv::gpu::Buffer> liveA;
        std::unique_ptr<orv::gpu::Buffer> liveB;
        std::unique_ptr<orv::gpu::Buffer> deadIds;
        std::unique_ptr<orv::gpu::Buffer> counters;
        std::unique_ptr<orv::gpu::Buffer> indirect;
        std::unique_ptr<orv::gpu::Buffer> emitters;
        std::unique_ptr<orv::gpu::Buffer> affectors;
        std::unique_ptr<orv::gpu::Buffer> emitterStates;
        std::unique_ptr<orv::gpu::Buffer> drawArgs;
        std::unique_ptr<orv::gpu::Buffer> renderData;
        std::unique_ptr<orv::gpu::Buffer> aabb;
        std::unique_ptr<orv::gpu::Image> voxelGrid;
    };

    void m_Create();
    void m_Barrier(const orv::gpu::CommandEncoder& encoder,
                   std::initializer_list<const orv::gpu::Buffer*> buffers) const;

    orv::gpu::Device* m_Device;
    Resources m_Resources;
    std::uint32_t m_Capacity;
    bool m_NextIsA = true;
    float m_MaxAge = 0.0f;
    float m_MaxAgeRandomness = 0.0f;
    std::vector<orv::render::ParticleEmitterDesc> m_EmitterList;
    std::vector<orv::render::ParticleAffectorDesc> m_AffectorList;
    std::optional<orv::render::ParticleRenderSettings> m_RenderSettings;
    bool m_Alive = false;
};

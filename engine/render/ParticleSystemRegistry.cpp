/*
 * Holds every particle system by id, with the flip, simulate and spawn compute programs, and
 * records their per-frame GPU work. Each program loads its shader, finds its PushConstants block
 * and binds named fields. Each step fills those fields with one system's buffer addresses and
 * values, pushes the block and dispatches, looping over the systems inside a single compute pass.
 * Update runs flip, upload of the frame's records, simulate and spawn in that order, with each
 * system's barrier set between steps. After the passes it erases every system whose alive flag was
 * not set. Register and the Add and Set methods fill that flag and the records; EndFrame clears
 * them.
 */
#include "engine/render/ParticleSystemRegistry.h"

#include "engine/core/Log.h"
#include "engine/gpu/Buffer.h"
#include "engine/gpu/CommandEncoder.h"
#include "engine/gpu/Device.h"
#include "engine/gpu/Image.h"
#include "engine/gpu/Pipeline.h"
#include "engine/gpu/ShaderCache.h"
#include "engine/gpu/ShaderModule.h"
#include "engine/render/ParticleSystem.h"

#include <fmt/format.h>

#include <cstring>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orv::render {

namespace {

using gpu::ShaderStruct;
using gpu::ShaderStructField;

// A compute program of the registry with its push block, whose fields are found by name once.
struct Program {
    // Loads the module from the device's shader cache, requires a PushConstants struct and makes
    // one instance of it. The derived programs then look up their fields in that block, which
    // already exists because the base is constructed before their member initialisers run.
    Program(gpu::Device& device, std::string_view path, std::string_view entry)
    {
        gpu::ShaderModule* module = device.GetShaderCache().Get(path);
        const gpu::ShaderStructDesc* push = module->FindStruct("PushConstants");
        if (!push) {
            throw std::runtime_error(fmt::format("ParticleSystemRegistry: {} declares no PushConstants block", path));
        }
        pipeline = std::make_unique<gpu::ComputePipeline>(
            device, gpu::ShaderStageDesc{.module = module, .stage = gpu::EShaderStage::Compute, .entryPoint = entry});
        block = push->Instantiate();
    }

    std::unique_ptr<gpu::ComputePipeline> pipeline;
    ShaderStruct block;
};

struct FlipProgram : Program {
    explicit FlipProgram(gpu::Device& device) : Program(device, "/shaders/particles_flip.slang.spv", "flip_main") {}

    // Writing a field stores into block, and PushConstants sends the whole block, so every field
    // is set afresh for each system before its dispatch.
    ShaderStructField counters = block["counters"];
    ShaderStructField indirect = block["indirect"];
    ShaderStructField drawArgs = block["drawArgs"];
    ShaderStructField aabb = block["aabb"];
    ShaderStructField voxelGridId = block["voxelGridId"];
};

struct SimulateProgram : Program {
    explicit SimulateProgram(gpu::Device& device)
        : Program(device, "/shaders/particles_simulate.slang.spv", "simulate_main")
    {}

    ShaderStructField particles = block["particles"];
    ShaderStructField curLiveIds = block["curLiveIds"];
    ShaderStructField nextLiveIds = block["nextLiveIds"];
    ShaderStructField deadIds = block["deadIds"];
    ShaderStructField counters = block["counters"];
    ShaderStructField indirect = block["indirect"];
    ShaderStructField affectors = block["affectors"];
    ShaderStructField aabb = block["aabb"];
    ShaderStructField frameIndex = block["frameIndex"];
    ShaderStructField dt = block["dt"];
    ShaderStructField forceKill = block["forceKill"];
    ShaderStructField numAffectors = block["numAffectors"];
};

struct SpawnProgram : Program {
    explicit SpawnProgram(gpu::Device& device) : Program(device, "/shaders/particles_spawn.slang.spv", "spawn_main") {}

    ShaderStructField particles = block["particles"];
    ShaderStructField nextLiveIds = block["nextLiveIds"];
    ShaderStructField deadIds = block["deadIds"];
    ShaderStructField counters = block["counters"];
    ShaderStructField indirect = block["indirect"];
    ShaderStructField emitters = block["emitters"];
    ShaderStructField emitterStates = block["emitterStates"];
    ShaderStructField aabb = block["aabb"];
    ShaderStructField dt = block["dt"];
    ShaderStructField numEmitters = block["numEmitters"];
    ShaderStructField frameIndex = block["frameIndex"];
};

// The programs reach every buffer through the device address placed in the push block.
std::uint64_t s_Address(const gpu::Buffer& buffer)
{
    return buffer.GetDeviceAddress();
}

// Moving the grid back to GENERAL for the flip also orders this frame's writes to the
// system after the previous frame's draw of it (indirect arguments, vertex and fragment
// reads of particles, live ids and draw arguments): the write-after-read barrier of the frame.
// Its source names the flip's compute writes of the grid as well: the transition is a write,
// ordered after an earlier write only by a source scope that holds it.
constexpr gpu::ImageBarrierDesc kGridToGeneral{
    .srcStage = gpu::EPipelineStage::DrawIndirect | gpu::EPipelineStage::VertexInput |
                gpu::EPipelineStage::VertexShader | gpu::EPipelineStage::FragmentShader |
                gpu::EPipelineStage::ComputeShader,
    .srcAccess = gpu::EAccess::ShaderRead | gpu::EAccess::ShaderWrite,
    .dstStage = gpu::EPipelineStage::ComputeShader,
    .dstAccess = gpu::EAccess::ShaderRead | gpu::EAccess::ShaderWrite,
    .newLayout = gpu::EImageLayout::General,
    .force = true,
};

} // namespace

struct ParticleSystemRegistry::Impl {
    // Builds all three pipelines at once, so a shader without a PushConstants block makes the
    // registry's constructor throw.
    explicit Impl(gpu::Device& device) : flip(device), simulate(device), spawn(device) {}

    std::unordered_map<std::int32_t, std::unique_ptr<::ParticleSystem>> systems;
    // The next id handed out by Register(-1); only those calls advance it.
    std::int32_t nextId = 0;
    // Pushed to simulate and spawn; advanced by AdvanceFrameIndex, and unsigned, so it wraps at
    // 2^32.
    std::uint32_t frameIndex = 0;
    FlipProgram flip;
    SimulateProgram simulate;
    SpawnProgram spawn;
    std::vector<std::int32_t> removals; // reused every frame
    // Once set, these flags are never cleared in this file, so each overflow warning is logged at
    // most once while the registry lives.
    bool emittersDropped = false;
    bool affectorsDropped = false;
};

ParticleSystemRegistry::ParticleSystemRegistry(gpu::Device& device)
    : m_Device(device), m_Impl(std::make_unique<Impl>(device))
{}

ParticleSystemRegistry::~ParticleSystemRegistry()
{
    // The pipelines are released explicitly, in the reverse of their construction order. Clearing
    // the map afterwards runs each system's destructor, which retires its resources.
    m_Impl->spawn.pipeline.reset();
    m_Impl->simulate.pipeline.reset();
    m_Impl->flip.pipeline.reset();
    m_Impl->systems.clear();
}

std::int32_t ParticleSystemRegistry::Register(std::int32_t id, const ParticleSystemDesc& desc)
{
    // Validated before any lookup, so a bad capacity leaves the map and nextId untouched.
    if (desc.maxParticleCount == 0 || desc.maxParticleCount > particles::kMaxCapacity) {
        throw std::runtime_error(fmt::format("ParticleSystemRegistry: a capacity of {} particles is outside 1 to {}",
                                             desc.maxParticleCount, particles::kMaxCapacity));
    }
    auto& impl = *m_Impl;
    const std::int32_t used = id == -1 ? impl.nextId : id;
    auto it = impl.systems.find(used);
    // Example: a system of 1000 registered again with 1000 is reused with its particles. With 2000
    // instead, a new system replaces it, and the old one's destructor retires its buffers.
    if (it == impl.systems.end() || it->second->GetCapacity() != desc.maxParticleCount) {
        // A failed creation leaves the registry as it was.
        auto created = std::make_unique<::ParticleSystem>(m_Device, static_cast<std::uint32_t>(desc.maxParticleCount));
        // The new system is fully built in a local before insert_or_assign touches the map, which
        // is how a throwing constructor leaves the map unchanged.
        it = impl.systems.insert_or_assign(used, std::move(created)).first;
    }
    // nextId moves only after creation or reuse succeeded, so a throw does not consume an id.
    if (id == -1) {
        ++impl.nextId;
    }
    // The alive flag set here, held until EndFrame clears it, is what m_Upload, m_Simulate and
    // m_Spawn check.
    it->second->MarkAlive(desc.maxAge, desc.maxAgeRandomness);
    return used;
}

::ParticleSystem& ParticleSystemRegistry::m_Get(std::int32_t id, const char* what) const
{
    const auto it = m_Impl->systems.find(id);
    if (it == m_Impl->systems.end()) {
        throw std::runtime_error(what);
    }
    return *it->second;
}

void ParticleSystemRegistry::AddEmitter(std::int32_t id, const ParticleEmitterDesc& desc)
{
    auto& system = m_Get(id, "Trying to add an emitter to a non-existing particle system");
    // The warning is logged only on the first refused record in the registry's life, not once per
    // frame or per system.
    if (!system.AddEmitter(desc) && !m_Impl->emittersDropped) {
        m_Impl->emittersDropped = true;
        Log("ParticleSystemRegistry", "particle system {} has more than {} emitters in one frame; the rest are dropped",
            id, particles::kMaxRecords);
    }
}

void ParticleSystemRegistry::AddAffector(std::int32_t id, const ParticleAffectorDesc& desc)
{
    auto& system = m_Get(id, "Trying to add an affector to a non-existing particle system");
    if (!system.AddAffector(desc) && !m_Impl->affectorsDropped) {
        m_Impl->affectorsDropped = true;
        Log("ParticleSystemRegistry",
            "particle system {} has more than {} affectors in one frame; the rest are dropped", id,
            particles::kMaxRecords);
    }
}

void ParticleSystemRegistry::SetRenderer(std::int32_t id, const ParticleRenderSettings& settings)
{
    m_Get(id, "Trying to set a renderer to a non-existing particle system").SetRenderSettings(settings);
}

void ParticleSystemRegistry::Update(const gpu::CommandEncoder& encoder, float dt)
{
    auto& impl = *m_Impl;
    encoder.BeginLabel("Particles", glm::vec4(1.0f));
    // Cleared at the start so ids gathered in an earlier frame are not erased again.
    impl.removals.clear();
    if (!impl.systems.empty()) {
        // The order matters: flip swaps the live lists before any barrier picks the next list,
        // upload must land before simulate reads the affectors, and simulate runs before spawn.
        // Each barrier set orders the step before it against the one after.
        m_Flip(encoder);
        m_BarrierAll(encoder, &::ParticleSystem::FlipBarrier);
        m_Upload(encoder);
        m_Simulate(encoder, dt);
        m_BarrierAll(encoder, &::ParticleSystem::SimulateBarrier);
        m_Spawn(encoder, dt);
        m_BarrierAll(encoder, &::ParticleSystem::EmitBarrier);
    }
    encoder.EndLabel();
    // Their resources go to the device's deferred destruction of this frame.
    for (const std::int32_t id : impl.removals) {
        impl.systems.erase(id);
    }
}

void ParticleSystemRegistry::m_Flip(const gpu::CommandEncoder& encoder)
{
    auto& flip = m_Impl->flip;
    for (auto& [id, system] : m_Impl->systems) {
        // Swapping first makes last frame's next list current, the one simulate reads. All grid
        // transitions are recorded before the compute pass opens.
        system->SwapLiveLists();
        encoder.TransitionImage(system->GetVoxelGrid(), kGridToGeneral);
    }
    encoder.ComputePass({.pipeline = flip.pipeline.get()}, [&](const gpu::ComputeEncoder& compute) {
        for (auto& [id, system] : m_Impl->systems) {
            flip.counters = s_Address(system->GetCounters());
            flip.indirect = s_Address(system->GetIndirect());
            flip.drawArgs = s_Address(system->GetDrawArgs());
            flip.aabb = s_Address(system->GetAabb());
            // The flip reaches the grid through its bindless index rather than through a device
            // address.
            flip.voxelGridId = static_cast<std::uint32_t>(system->GetVoxelGrid().GetBindlessHandle().index);
            compute.PushConstants(flip.block);
            // A fixed 4×4×4 groups per system, whatever its particle count.
            compute.Dispatch(4, 4, 4);
        }
    });
}

void ParticleSystemRegistry::m_Upload(const gpu::CommandEncoder& encoder)
{
    encoder.TransferPass([&](const gpu::TransferEncoder& transfer) {
        for (auto& [id, system] : m_Impl->systems) {
            // Dead systems skip the upload. Their simulate step gets zero affectors and their
            // spawn is skipped, so stale records are not counted.
            if (!system->IsAlive()) {
                continue;
            }
            const auto& emitters = system->GetEmitterList();
            if (!emitters.empty()) {
                // Records go to indices 0 to size−1 of the staging copy, and only that prefix is
                // committed. For example, 3 emitters commit 3 × sizeof(EmitterData) bytes.
                auto* records = static_cast<particles::EmitterData*>(system->GetEmitters().GetStagingData());
                for (std::size_t i = 0; i < emitters.size(); ++i) {
                    // The max age and randomness from the system's Register call are folded into
                    // every one of its emitter records.
                    records[i] =
                        particles::MakeEmitterData(emitters[i], system->GetMaxAge(), system->GetMaxAgeRandomness());
                }
                system->GetEmitters().CommitStaging(transfer, emitters.size() * sizeof(particles::EmitterData));
            }
            const auto& affectors = system->GetAffectorList();
            if (!affectors.empty()) {
                auto* records = static_cast<particles::AffectorData*>(system->GetAffectors().GetStagingData());
                for (std::size_t i = 0; i < affectors.size(); ++i) {
                    records[i] = particles::MakeAffectorData(affectors[i]);
                }
                system->GetAffectors().CommitStaging(transfer, affectors.size() * sizeof(particles::AffectorData));
            }
        }
    });
}

void ParticleSystemRegistry::m_Simulate(const gpu::CommandEncoder& encoder, float dt)
{
    auto& simulate = m_Impl->simulate;
    encoder.ComputePass({.pipeline = simulate.pipeline.get()}, [&](const gpu::ComputeEncoder& compute) {
        for (auto& [id, system] : m_Impl->systems) {
            // Systems not registered this frame are still dispatched, with forceKill 1 and zero
            // affectors, before being queued for removal.
            const bool alive = system->IsAlive();
            simulate.particles = s_Address(system->GetParticles());
            simulate.curLiveIds = s_Address(system->GetCurrentLiveIds());
            simulate.nextLiveIds = s_Address(system->GetNextLiveIds());
            simulate.deadIds = s_Address(system->GetDeadIds());
            simulate.counters = s_Address(system->GetCounters());
            simulate.indirect = s_Address(system->GetIndirect());
            simulate.affectors = s_Address(system->GetAffectors());
            simulate.aabb = s_Address(system->GetAabb());
            simulate.frameIndex = m_Impl->frameIndex;
            simulate.dt = dt;
            simulate.forceKill = std::int32_t{alive ? 0 : 1};
            simulate.numAffectors = static_cast<std::uint32_t>(alive ? system->GetAffectorList().size() : 0);
            compute.PushConstants(simulate.block);
            // The workgroup count is read on the GPU from the system's indirect buffer, so the CPU
            // never needs the live count.
            compute.DispatchIndirect(system->GetIndirect(), 0);
            if (!alive) {
                m_Impl->removals.push_back(id);
            }
        }
    });
}

void ParticleSystemRegistry::m_Spawn(const gpu::CommandEncoder& encoder, float dt)
{
    auto& spawn = m_Impl->spawn;
    encoder.ComputePass({.pipeline = spawn.pipeline.get()}, [&](const gpu::ComputeEncoder& compute) {
        for (auto& [id, system] : m_Impl->systems) {
            const auto count = static_cast<std::uint32_t>(system->GetEmitterList().size());
            if (!system->IsAlive() || count == 0) {
                continue; // no workgroups to run
            }
            spawn.particles = s_Address(system->GetParticles());
            spawn.nextLiveIds = s_Address(system->GetNextLiveIds());
            spawn.deadIds = s_Address(system->GetDeadIds());
            spawn.counters = s_Address(system->GetCounters());
            spawn.indirect = s_Address(system->GetIndirect());
            spawn.emitters = s_Address(system->GetEmitters());
            spawn.emitterStates = s_Address(system->GetEmitterStates());
            spawn.aabb = s_Address(system->GetAabb());
            spawn.dt = dt;
            spawn.numEmitters = count;
            spawn.frameIndex = m_Impl->frameIndex;
            compute.PushConstants(spawn.block);
            // Rounds the emitter count up to groups of 64: 1 to 64 emitters give one group, and 65
            // give two.
            compute.Dispatch((count + 63) / 64, 1, 1);
        }
    });
}

void ParticleSystemRegistry::m_BarrierAll(const gpu::CommandEncoder& encoder,
                                          void (::ParticleSystem::*barrier)(const gpu::CommandEncoder&) const)
{
    // Calls the given barrier member on every system in the map, including those queued for
    // removal, whose buffers were also written in this frame's passes.
    for (auto& [id, system] : m_Impl->systems) {
        ((*system).*barrier)(encoder);
    }
}

void ParticleSystemRegistry::PreRender(const gpu::CommandEncoder& encoder, const glm::mat4& view, const glm::mat4& proj)
{
    // Shared defaults for systems with no SetRenderer call this frame, built on first use.
    static const ParticleRenderSettings kDefaults{};
    encoder.TransferPass([&](const gpu::TransferEncoder& transfer) {
        for (auto& [id, system] : m_Impl->systems) {
            const auto& settings = system->GetRenderSettings();
            const auto block = particles::MakeRenderData(view, proj, settings ? *settings : kDefaults);
            // Every system in the map gets a fresh block on each call, since view and proj are
            // baked into it.
            system->GetRenderData().Update(transfer, &block, sizeof(block));
        }
    });
}

void ParticleSystemRegistry::AdvanceFrameIndex()
{
    ++m_Impl->frameIndex;
}

void ParticleSystemRegistry::EndFrame()
{
    for (auto& [id, system] : m_Impl->systems) {
        system->EndFrame();
    }
}

void ParticleSystemRegistry::ForEachSystem(const std::function<void(const ParticleDrawSource&)>& visit) const
{
    for (const auto& [id, system] : m_Impl->systems) {
        // liveIds comes from GetCurrentLiveIds at call time, so it depends on where m_NextIsA
        // stands. These pointers stay valid until the system is erased or replaced.
        visit({.id = id,
               .particles = &system->GetParticles(),
               .liveIds = &system->GetCurrentLiveIds(),
               .renderData = &system->GetRenderData(),
               .drawArgs = &system->GetDrawArgs()});
    }
}

::ParticleSystem* ParticleSystemRegistry::Find(std::int32_t id) const
{
    const auto it = m_Impl->systems.find(id);
    return it == m_Impl->systems.end() ? nullptr : it->second.get();
}

std::size_t ParticleSystemRegistry::GetSystemCount() const
{
    return m_Impl->systems.size();
}

std::uint32_t ParticleSystemRegistry::GetFrameIndex() const
{
    return m_Impl->frameIndex;
}

} // namespace orv::render

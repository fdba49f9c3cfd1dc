/*
 * Builds and owns one particle system's GPU buffers and voxel grid, and holds the emitter,
 * affector and render records gathered for one frame. The constructor checks the capacity and
 * calls m_Create, which sizes the per-particle buffers from it and seeds the dead stack and
 * counters so the whole pool starts free. Release, which the destructor runs, hands each resource
 * to the device's retire queue. The barrier methods each wrap one pass of buffer barriers for the
 * step they follow. They read the next live list from m_NextIsA at call time, so they must run
 * after that frame's SwapLiveLists.
 */
#include "engine/render/ParticleSystem.h"

#include "engine/gpu/Buffer.h"
#include "engine/gpu/CommandEncoder.h"
#include "engine/gpu/Device.h"
#include "engine/gpu/Image.h"

#include <fmt/format.h>

#include <array>
#include <stdexcept>
#include <string>
#include <utility>

using orv::gpu::EAccess;
using orv::gpu::EBufferUsage;
using orv::gpu::EPipelineStage;

namespace {

// Byte size of each emitter and affector array: kMaxRecords records at 64 bytes apiece, computed
// in 64 bits so the product cannot wrap.
constexpr std::uint64_t kRecordArrayBytes = std::uint64_t{orv::render::particles::kMaxRecords} * 64;

// Every buffer gets a debug name with a common prefix, e.g. "Particle system dead ids".
std::unique_ptr<orv::gpu::Buffer> s_MakeBuffer(orv::gpu::Device& device, const orv::gpu::BufferDesc& desc,
                                               const char* name)
{
    auto buffer = std::make_unique<orv::gpu::Buffer>(device, desc);
    buffer->SetName(fmt::format("Particle system {}", name));
    return buffer;
}

} // namespace

ParticleSystem::ParticleSystem(orv::gpu::Device& device, std::uint32_t capacity)
    : m_Device(&device), m_Capacity(capacity)
{
    // Checked before m_Create runs, so a refused capacity allocates nothing.
    if (capacity == 0 || capacity > orv::render::particles::kMaxCapacity) {
        throw std::runtime_error(fmt::format("ParticleSystem: a capacity of {} particles is outside 1 to {}", capacity,
                                             orv::render::particles::kMaxCapacity));
    }
    m_Create();
}

ParticleSystem::~ParticleSystem()
{
    Release();
}

void ParticleSystem::m_Create()
{
    auto& device = *m_Device;
    auto& r = m_Resources;
    // Bytes of one index list: one 32-bit id per particle. For example, capacity 1000 gives 4000
    // bytes. The capacity is widened first so the product cannot wrap in 32 bits.
    const std::uint64_t ids = std::uint64_t{m_Capacity} * sizeof(std::uint32_t);
    const auto storage = EBufferUsage::StorageBuffer;
    const auto indirect = EBufferUsage::StorageBuffer | EBufferUsage::IndirectBuffer;

    // Particle records are bound as vertex data for the draw as well as storage for the compute
    // programs; like the live lists, they are created without initial data.
    r.particles = s_MakeBuffer(device,
                               {.usage = storage | EBufferUsage::VertexBuffer,
                                .size = std::uint64_t{m_Capacity} * sizeof(orv::render::particles::Particle),
                                .noTransferDst = true},
                               "particles");
    r.liveA = s_MakeBuffer(device, {.usage = storage, .size = ids, .noTransferDst = true}, "live ids A");
    r.liveB = s_MakeBuffer(device, {.usage = storage, .size = ids, .noTransferDst = true}, "live ids B");

    // The dead stack is popped from its top: a fresh pool hands out 0, 1, 2...
    std::vector<std::uint32_t> dead(m_Capacity);
    // Example: capacity 4 fills [3, 2, 1, 0]; with deadCount 4 the top entry is index 3, which
    // holds id 0, so 0 is handed out first.
    for (std::uint32_t k = 0; k < m_Capacity; ++k) {
        dead[k] = m_Capacity - 1 - k;
    }
    r.deadIds = s_MakeBuffer(device, {.usage = storage, .size = ids, .data = dead.data()}, "dead ids");

    // The counters agree with the dead stack: no particles are live and every id is on the stack.
    const orv::render::particles::SystemCounters counters{
        .curLiveCount = 0, .nextLiveCount = 0, .deadCount = m_Capacity};
    r.counters = s_MakeBuffer(device, {.usage = storage, .size = sizeof(counters), .data = &counters}, "counters");
    // With x = 0, an indirect dispatch of this buffer launches no workgroups until the GPU writes
    // a count into it.
    const orv::render::particles::DispatchArgs dispatch{.x = 0, .y = 1, .z = 1};
    r.indirect = s_MakeBuffer(device, {.usage = indirect, .size = sizeof(dispatch), .data = &dispatch}, "dispatch");

    // The emitter and affector arrays keep a persistent staging copy, which the registry's upload
    // fills each frame and commits only for the records in use.
    r.emitters =
        s_MakeBuffer(device, {.usage = storage, .size = kRecordArrayBytes, .persistentStaging = true}, "emitters");
    r.affectors =
        s_MakeBuffer(device, {.usage = storage, .size = kRecordArrayBytes, .persistentStaging = true}, "affectors");
    // One zero float per record slot, value-initialised by {}, uploaded as the starting emitter
    // accumulators.
    const std::array<float, orv::render::particles::kMaxRecords> states{};
    r.emitterStates =
        s_MakeBuffer(device, {.usage = storage, .size = sizeof(states), .data = states.data()}, "emitter states");
    r.drawArgs = s_MakeBuffer(
        device, {.usage = indirect, .size = sizeof(orv::render::particles::IndirectDrawCall), .noTransferDst = true},
        "draw arguments");
    r.renderData = s_MakeBuffer(
        device,
        {.usage = storage, .size = sizeof(orv::render::particles::ParticleRenderData), .persistentStaging = true},
        "render data");
    r.aabb = s_MakeBuffer(
        device, {.usage = storage, .size = sizeof(orv::render::particles::AABB), .noTransferDst = true}, "bounds");

    // A 32×32×32 four-channel half-float grid, both sampled and written as storage; ClampToEdge
    // makes lookups outside it return edge values.
    r.voxelGrid = std::make_unique<orv::gpu::Image>(
        device, orv::gpu::ImageDesc{.type = orv::gpu::ImageDesc::k3D,
                                    .format = orv::gpu::EFormat::R16G16B16A16Sfloat,
                                    .width = 32,
                                    .height = 32,
                                    .depth = 32,
                                    .usage = orv::gpu::EImageUsage::Sampled | orv::gpu::EImageUsage::Storage,
                                    .mipLevels = 1,
                                    .arrayLayers = 1,
                                    .addressMode = orv::gpu::ESamplerAddressMode::ClampToEdge,
                                    .name = std::string("Particle system voxel grid")});
}

void ParticleSystem::Release()
{
    auto& r = m_Resources;
    auto& device = *m_Device;
    // Each Retire takes its pointer by move, which leaves the member null, so HasResources reports
    // false afterwards.
    device.Retire(std::move(r.particles));
    device.Retire(std::move(r.liveA));
    device.Retire(std::move(r.liveB));
    device.Retire(std::move(r.deadIds));
    device.Retire(std::move(r.indirect));
    device.Retire(std::move(r.counters));
    device.Retire(std::move(r.emitters));
    device.Retire(std::move(r.emitterStates));
    device.Retire(std::move(r.affectors));
    device.Retire(std::move(r.drawArgs));
    device.Retire(std::move(r.renderData));
    device.Retire(std::move(r.aabb));
    device.Retire(std::move(r.voxelGrid));
}

void ParticleSystem::AdoptResources(ParticleSystem& other)
{
    // Only the GPU resources, device, capacity and live-list role move; this system keeps its own
    // frame records, alive flag and max ages.
    m_Resources = std::move(other.m_Resources);
    other.m_Resources = {};
    m_Device = other.m_Device;
    m_Capacity = other.m_Capacity;
    // Copying m_NextIsA keeps Current and Next naming the same buffers they named in the other
    // system.
    m_NextIsA = other.m_NextIsA;
}

bool ParticleSystem::HasResources() const
{
    // Only particles is checked; Release and AdoptResources clear all resource members together.
    return m_Resources.particles != nullptr;
}

void ParticleSystem::m_Barrier(const orv::gpu::CommandEncoder& encoder,
                               std::initializer_list<const orv::gpu::Buffer*> buffers) const
{
    // All barriers go into a single transfer pass, one BufferBarrier per listed buffer, in list
    // order.
    encoder.TransferPass([&](const orv::gpu::TransferEncoder& transfer) {
        for (const auto* buffer : buffers) {
            transfer.BufferBarrier(*buffer);
        }
    });
}

void ParticleSystem::FlipBarrier(const orv::gpu::CommandEncoder& encoder) const
{
    // The draw arguments too: the renderer's indirect draw reads them.
    const auto& r = m_Resources;
    m_Barrier(encoder, {r.counters.get(), r.indirect.get(), r.aabb.get(), r.drawArgs.get()});
}

void ParticleSystem::SimulateBarrier(const orv::gpu::CommandEncoder& encoder) const
{
    const auto& r = m_Resources;
    // GetNextLiveIds is read here, so this call must come after the frame's SwapLiveLists to cover
    // the list that simulate wrote.
    m_Barrier(encoder, {r.particles.get(), &GetNextLiveIds(), r.deadIds.get(), r.counters.get(), r.aabb.get()});
}

void ParticleSystem::EmitBarrier(const orv::gpu::CommandEncoder& encoder) const
{
    const auto& r = m_Resources;
    // Ends the grid's compute writes and makes it readable by fragment and compute shaders in
    // shader-read-only layout; the registry's flip moves it back to GENERAL in the next Update.
    encoder.TransitionImage(*r.voxelGrid,
                            orv::gpu::ImageBarrierDesc{
                                .srcStage = EPipelineStage::ComputeShader,
                                .srcAccess = EAccess::ShaderWrite,
                                .dstStage = EPipelineStage::FragmentShader | EPipelineStage::ComputeShader,
                                .dstAccess = EAccess::ShaderRead,
                                .newLayout = orv::gpu::EImageLayout::ShaderReadOnlyOptimal,
                                .force = false,
                            });
    // The emitter accumulators too: the next frame's spawn reads what this one wrote.
    m_Barrier(encoder, {r.particles.get(), &GetNextLiveIds(), r.counters.get(), r.aabb.get(), r.emitterStates.get()});
}

void ParticleSystem::MarkAlive(float maxAge, float maxAgeRandomness)
{
    m_MaxAge = maxAge;
    m_MaxAgeRandomness = maxAgeRandomness;
    m_Alive = true;
}

bool ParticleSystem::AddEmitter(const orv::render::ParticleEmitterDesc& desc)
{
    // This bound keeps the list within the kMaxRecords slots that the emitters array was sized
    // for; the same holds for affectors below.
    if (m_EmitterList.size() >= orv::render::particles::kMaxRecords) {
        return false;
    }
    m_EmitterList.push_back(desc);
    return true;
}

bool ParticleSystem::AddAffector(const orv::render::ParticleAffectorDesc& desc)
{
    if (m_AffectorList.size() >= orv::render::particles::kMaxRecords) {
        return false;
    }
    m_AffectorList.push_back(desc);
    return true;
}

void ParticleSystem::EndFrame()
{
    // Clearing the flag means the registry's next simulate step kills and removes this system
    // unless Register marks it alive again first.
    m_Alive = false;
    m_EmitterList.clear();
    m_AffectorList.clear();
    m_RenderSettings.reset();
}

#pragma once

// The records of the GPU particle systems: what scene nodes hand to the registry each frame
// (system, emitter, affector and render settings), and the formats the particle programs and
// the particle draw read and write. The GPU formats are binding byte for byte: the static
// asserts below and a reflection test keep host and shaders in agreement.

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstddef>
#include <cstdint>
#include <variant>

namespace orv::render {

// Registers one system: its capacity (stored as u32 on the GPU side) and the lifetime of its
// particles, uniform in maxAge +- maxAgeRandomness / 2.
struct ParticleSystemDesc {
    std::uint64_t maxParticleCount = 0;
    float maxAge = 1.0f;
    float maxAgeRandomness = 0.0f;
};

// One emitter for one frame. Kind 0 (point): data0.xyz position, data1.xyz velocity,
// data1.w velocity randomisation (0 to 1), no extra. Kind 1 (primitive): data0.xyz centre,
// data0.w shape code as an integer (0 circle in the XZ plane, 1 sphere, 2 box), data1.xyz
// size (radius in x for the circle and the sphere, half extents for the box), data1.w
// emit-on-surface flag as an integer 0 or 1, extra = (speed along the emission direction,
// velocity randomisation). `rate` is the number of particles per simulation step.
struct ParticleEmitterDesc {
    static constexpr std::int32_t kPoint = 0;
    static constexpr std::int32_t kPrimitive = 1;
    static constexpr std::int32_t kCircle = 0;
    static constexpr std::int32_t kSphere = 1;
    static constexpr std::int32_t kBox = 2;

    std::int32_t type = kPoint;
    float rate = 0.0f;
    glm::vec4 data0{0.0f};
    glm::vec4 data1{0.0f};
    std::variant<std::monostate, glm::vec2> extra;

    // The emitter nodes' view of the same record.
    static ParticleEmitterDesc Point(float rate, const glm::vec3& position, const glm::vec3& velocity,
                                     float velocityRandomization);
    static ParticleEmitterDesc Primitive(float rate, const glm::vec3& position, std::int32_t primitive,
                                         const glm::vec3& size, bool emitOnSurface, float initialVelocity,
                                         float velocityRandomization);
};

// One affector for one frame: kind 0 constant force, 1 curl noise, 2 dampen; the variant's
// alternative index equals the kind.
struct ParticleAffectorDesc {
    static constexpr std::int32_t kConstantForce = 0;
    static constexpr std::int32_t kCurlNoise = 1;
    static constexpr std::int32_t kDampen = 2;

    struct CurlNoiseParams {
        glm::vec3 offset{0.0f};
        float frequency = 1.0f;
        float strength = 1.0f;
    };

    std::int32_t type = kConstantForce;
    std::variant<glm::vec3, CurlNoiseParams, float> params{glm::vec3(0.0f)};

    static ParticleAffectorDesc ConstantForce(const glm::vec3& force);
    static ParticleAffectorDesc CurlNoise(const glm::vec3& offset, float frequency, float strength);
    static ParticleAffectorDesc Dampen(float strength);
};

// How a system is drawn; the defaults apply in a frame in which no renderer node set any.
struct ParticleRenderSettings {
    glm::vec4 factor{1.0f, 1.0f, 1.0f, 1.0f};
    glm::vec4 alphaCurve{0.0f, 1.0f, 1.0f, 1.0f};
    float size = 0.15f;
    std::uint32_t textureId = 0xFFFFFFFFu; // bindless sampled-image slot; 0xFFFFFFFF none
    glm::uvec2 spritesheetSize{1u, 1u};    // columns, rows
    float spritesheetStartFrameRandomization = 0.0f;
    float spritesheetAnimationSpeed = 1.0f;
    float rotation = 0.0f;
    float rotationRandomization = 0.0f;
    float angularVelocity = 0.0f;
    float angularVelocityRandomization = 0.0f;
    float oitFeatherStart = 0.05f;
    bool emissiveOnly = false;
};

// The particle renderer node's name for the same record.
using ParticleRendererDesc = ParticleRenderSettings;

} // namespace orv::render

// GPU formats (little-endian, scalar layout).
namespace orv::render::particles {

// At most this many emitters and affectors reach the GPU per system and frame.
inline constexpr std::uint32_t kMaxRecords = 256;
// The largest capacity whose simulate pass fits the dispatch group limit (65,535 groups of 64).
inline constexpr std::uint32_t kMaxCapacity = 65'535u * 64u;

struct Particle {
    glm::vec4 position; // xyz
    glm::vec4 velocity; // xyz, per second
    float age;
    float lifetime;
    float unused0;
    float unused1;
};

struct SystemCounters {
    std::uint32_t curLiveCount;
    std::uint32_t nextLiveCount;
    std::uint32_t deadCount;
};

struct DispatchArgs {
    std::uint32_t x, y, z;
};

struct IndirectDrawCall {
    std::uint32_t vertexCount;
    std::uint32_t instanceCount;
    std::uint32_t firstVertex;
    std::uint32_t firstInstance;
};

// Bounds of the particle positions as order-preserving unsigned keys (OrderedKey).
struct AABB {
    glm::uvec4 m_min;
    glm::uvec4 m_max;
};

struct EmitterData {
    std::uint32_t type;
    float rate;
    float maxAge;
    float maxAgeRandomness;
    glm::vec4 data0;
    glm::vec4 data1;
    glm::vec4 data2; // xy: the primitive emitter's extra pair
};

struct AffectorData {
    std::uint32_t type;
    float _pad0;
    float _pad1;
    float _pad2;
    glm::vec4 data0;
    glm::vec4 data1;
    glm::vec4 data2;
};

struct ParticleRenderData {
    glm::mat4 view;
    glm::mat4 proj;
    glm::mat4 model;
    glm::vec4 factor;
    glm::vec4 alphaCurve;
    float size;
    std::uint32_t textureId;
    glm::uvec2 spritesheetSize;
    float spritesheetStartFrameRandomization;
    float spritesheetAnimationSpeed;
    float rotation;
    float rotationRandomization;
    float angularVelocity;
    float angularVelocityRandomization;
    float oitFeatherStart;
    std::int32_t emissiveOnly;
};

static_assert(sizeof(Particle) == 48 && offsetof(Particle, age) == 32 && offsetof(Particle, unused1) == 44);
static_assert(sizeof(SystemCounters) == 12 && sizeof(DispatchArgs) == 12 && sizeof(IndirectDrawCall) == 16);
static_assert(sizeof(AABB) == 32 && offsetof(AABB, m_max) == 16);
static_assert(sizeof(EmitterData) == 64 && offsetof(EmitterData, data0) == 16 && offsetof(EmitterData, data2) == 48);
static_assert(sizeof(AffectorData) == 64 && offsetof(AffectorData, data0) == 16 && offsetof(AffectorData, data2) == 48);
static_assert(sizeof(ParticleRenderData) == 272 && offsetof(ParticleRenderData, factor) == 192 &&
              offsetof(ParticleRenderData, size) == 224 && offsetof(ParticleRenderData, spritesheetSize) == 232 &&
              offsetof(ParticleRenderData, angularVelocity) == 256 &&
              offsetof(ParticleRenderData, emissiveOnly) == 268);

// The bounds' key of a float: unsigned order of keys is the float order.
std::uint32_t OrderedKey(float value) noexcept;
float FromOrderedKey(std::uint32_t key) noexcept;

// The record an emitter becomes for the spawn program: a non-finite rate counts as 0.
EmitterData MakeEmitterData(const ParticleEmitterDesc& desc, float maxAge, float maxAgeRandomness);
AffectorData MakeAffectorData(const ParticleAffectorDesc& desc);
ParticleRenderData MakeRenderData(const glm::mat4& view, const glm::mat4& proj, const ParticleRenderSettings& settings);

} // namespace orv::render::particles

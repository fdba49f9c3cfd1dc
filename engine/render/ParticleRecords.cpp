/*
 * Builds the CPU descriptions of emitters and affectors and packs them, along with the render
 * settings, into the fixed GPU records. The factory functions fill each description's vec4 slots;
 * MakeEmitterData, MakeAffectorData and MakeRenderData then copy those slots into records whose
 * layout the header pins with static asserts. Integers carried in float lanes are bit-cast, so the
 * value comes back by reinterpreting the bits, not by a float conversion. OrderedKey and
 * FromOrderedKey map floats to unsigned keys so the bounds can be kept as unsigned minimum and
 * maximum.
 */
#include "engine/render/ParticleRecords.h"

#include <bit>
#include <cmath>

namespace orv::render {

ParticleEmitterDesc ParticleEmitterDesc::Point(float rate, const glm::vec3& position, const glm::vec3& velocity,
                                               float velocityRandomization)
{
    return {.type = kPoint,
            .rate = rate,
            .data0 = glm::vec4(position, 0.0f),
            .data1 = glm::vec4(velocity, velocityRandomization),
            .extra = std::monostate{}};
}

ParticleEmitterDesc ParticleEmitterDesc::Primitive(float rate, const glm::vec3& position, std::int32_t primitive,
                                                   const glm::vec3& size, bool emitOnSurface, float initialVelocity,
                                                   float velocityRandomization)
{
    return {.type = kPrimitive,
            .rate = rate,
            .data0 = glm::vec4(position, std::bit_cast<float>(primitive)),
            .data1 = glm::vec4(size, std::bit_cast<float>(std::int32_t{emitOnSurface ? 1 : 0})),
            .extra = glm::vec2(initialVelocity, velocityRandomization)};
}

ParticleAffectorDesc ParticleAffectorDesc::ConstantForce(const glm::vec3& force)
{
    return {.type = kConstantForce, .params = force};
}

ParticleAffectorDesc ParticleAffectorDesc::CurlNoise(const glm::vec3& offset, float frequency, float strength)
{
    return {.type = kCurlNoise,
            .params = CurlNoiseParams{.offset = offset, .frequency = frequency, .strength = strength}};
}

ParticleAffectorDesc ParticleAffectorDesc::Dampen(float strength)
{
    return {.type = kDampen, .params = strength};
}

} // namespace orv::render

namespace orv::render::particles {

std::uint32_t OrderedKey(float value) noexcept
{
    const auto bits = std::bit_cast<std::uint32_t>(value);
    // Negative floats are fully inverted, so a more negative value gives a smaller key;
    // non-negative floats get the sign bit set, so they sort above every negative. Example: 1.0f
    // (0x3F800000) becomes 0xBF800000, and -1.0f (0xBF800000) becomes 0x407FFFFF, which is
    // smaller.
    return (bits & 0x80000000u) != 0 ? ~bits : (bits | 0x80000000u);
}

float FromOrderedKey(std::uint32_t key) noexcept
{
    // A set top bit marks a key that came from a non-negative float, so clearing that bit restores
    // it; otherwise inverting restores the negative float. For example, 0xBF800000 comes back as
    // 0x3F800000, which is 1.0f.
    return std::bit_cast<float>((key & 0x80000000u) != 0 ? (key & 0x7FFFFFFFu) : ~key);
}

EmitterData MakeEmitterData(const ParticleEmitterDesc& desc, float maxAge, float maxAgeRandomness)
{
    // get_if returns null when extra holds monostate, which gives point emitters an all-zero
    // data2.
    const auto* extra = std::get_if<glm::vec2>(&desc.extra);
    return {.type = static_cast<std::uint32_t>(desc.type),
            .rate = std::isfinite(desc.rate) ? desc.rate : 0.0f,
            .maxAge = maxAge,
            .maxAgeRandomness = maxAgeRandomness,
            .data0 = desc.data0,
            .data1 = desc.data1,
            .data2 = extra ? glm::vec4(*extra, 0.0f, 0.0f) : glm::vec4(0.0f)};
}

namespace {

// Visitor with one overload per params alternative, each writing that kind's values into the two
// vec4 slots; any slot an alternative leaves unwritten stays zero. Curl noise puts frequency and
// strength in data1.xy.
struct AffectorFields {
    glm::vec4 data0{0.0f};
    glm::vec4 data1{0.0f};

    void operator()(const glm::vec3& force) { data0 = glm::vec4(force, 0.0f); }
    void operator()(const ParticleAffectorDesc::CurlNoiseParams& noise)
    {
        data0 = glm::vec4(noise.offset, 0.0f);
        data1 = glm::vec4(noise.frequency, noise.strength, 0.0f, 0.0f);
    }
    void operator()(float strength) { data0 = glm::vec4(strength, 0.0f, 0.0f, 0.0f); }
};

} // namespace

AffectorData MakeAffectorData(const ParticleAffectorDesc& desc)
{
    AffectorFields fields;
    // The fields come from whichever alternative params holds, while the record's type comes from
    // desc.type, so the two must match.
    std::visit(fields, desc.params);
    return {.type = static_cast<std::uint32_t>(desc.type),
            ._pad0 = 0.0f,
            ._pad1 = 0.0f,
            ._pad2 = 0.0f,
            .data0 = fields.data0,
            .data1 = fields.data1,
            .data2 = glm::vec4(0.0f)};
}

ParticleRenderData MakeRenderData(const glm::mat4& view, const glm::mat4& proj, const ParticleRenderSettings& settings)
{
    // model is set to identity, and emissiveOnly goes from bool to 1 or 0 in the int32 lane the
    // layout fixes at offset 268.
    return {.view = view,
            .proj = proj,
            .model = glm::mat4(1.0f),
            .factor = settings.factor,
            .alphaCurve = settings.alphaCurve,
            .size = settings.size,
            .textureId = settings.textureId,
            .spritesheetSize = settings.spritesheetSize,
            .spritesheetStartFrameRandomization = settings.spritesheetStartFrameRandomization,
            .spritesheetAnimationSpeed = settings.spritesheetAnimationSpeed,
            .rotation = settings.rotation,
            .rotationRandomization = settings.rotationRandomization,
            .angularVelocity = settings.angularVelocity,
            .angularVelocityRandomization = settings.angularVelocityRandomization,
            .oitFeatherStart = settings.oitFeatherStart,
            .emissiveOnly = settings.emissiveOnly ? 1 : 0};
}

} // namespace orv::render::particles

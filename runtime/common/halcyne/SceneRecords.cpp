/*
 * Helpers that turn scene lights and instances into GPU records. They hash instance keys, check
 * that matrices and lights hold finite numbers, write one light element, and score lights against
 * the eye and rank the best four. They also bound an instance's custom index to 24 bits and
 * recover the eye position from a view matrix. WriteLight checks nothing itself, so the
 * finite-number checks are separate calls.
 */
#include "runtime/common/halcyne/SceneRecords.h"

#include "engine/gpu/ShaderStruct.h"

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarnel::common::halcyne {

namespace {

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;
constexpr std::uint64_t kGolden = 0x9e3779b9ull;
constexpr float kDegreesToRadians = 0.017453292f;

template <typename T>
std::uint64_t s_Fnv1a(const T& value) noexcept
{
    // Copies the value's bytes with memcpy, then runs 64-bit FNV-1a over them.
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    std::uint64_t h = kFnvOffset;
    for (unsigned char byte : bytes) { // little-endian: lowest byte first
        h ^= byte;
        h *= kFnvPrime;
    }
    return h;
}

template <glm::length_t N>
bool s_Finite(const glm::vec<N, float>& v)
{
    for (glm::length_t i = 0; i < N; ++i) {
        if (!std::isfinite(v[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

std::uint64_t HashInstanceKey(const InstanceKey& key) noexcept
{
    // Hashes the pointer value, not the object it points at, so keys match only for the same
    // address and id; the mix is order-dependent, so swapping h1 and h2 changes the hash.
    const std::uint64_t h1 = s_Fnv1a(reinterpret_cast<std::uintptr_t>(key.instance));
    const std::uint64_t h2 = s_Fnv1a(key.id);
    const std::uint64_t s = h1 + kGolden;
    return s ^ (h2 + kGolden + (s << 6) + (s >> 2));
}

bool LightUsesDirection(std::int32_t type)
{
    return type == 0 || type == 2;
}

std::optional<glm::vec3> LightAxis(const glm::mat4& transform)
{
    const glm::vec3 axis(transform[2]); // the light points along its local +Z
    const float length = glm::length(axis);
    // !(length > 0) also rejects a NaN length; the second test catches a length so small that the
    // division overflows. For example, column (0, 0, 2) gives (0, 0, 1).
    if (!(length > 0.0f) || !s_Finite(axis / length)) {
        return std::nullopt;
    }
    return axis / length;
}

bool IsPlaceableLight(const orv::render::LightDesc& light, const glm::mat4& transform)
{
    return IsUsableMatrix(transform) && (!LightUsesDirection(light.type) || LightAxis(transform)) &&
           s_Finite(light.color) && std::isfinite(light.intensity) && std::isfinite(light.radius) &&
           s_Finite(light.spotAngles);
}

void WriteLight(const orv::gpu::ShaderStructView& element, const orv::render::LightDesc& light,
                const glm::mat4& transform)
{
    const glm::vec2 c(std::cos(light.spotAngles.x), std::cos(light.spotAngles.y));
    element["type"] = light.type;
    element["position"] = glm::vec3(transform * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    // A light that reads no direction may have none (flattened along its axis): it gets its
    // local +Z, so that the element holds finite numbers all the same.
    element["direction"] = LightAxis(transform).value_or(glm::vec3(0.0f, 0.0f, 1.0f));
    // The larger cosine belongs to the smaller angle, so inner and outer come out ordered
    // whichever field holds which: angles 0.5 and 0.3 give 0.955 inner and 0.878 outer.
    element["spotInnerAngle"] = std::max(c.y, c.x);
    element["spotOuterAngle"] = std::min(c.y, c.x);
    element["color"] = light.color;
    element["intensity"] = light.intensity;
    // For type 0 the radius is read in degrees and stored as its sine: 0.5 gives about 0.0087.
    element["radius"] = light.type == 0 ? std::sin(light.radius * kDegreesToRadians) : light.radius;
}

LightRankInput MakeLightRankInput(const orv::render::LightDesc& light, const glm::mat4& transform)
{
    // Rec. 709 luminance weights applied to the colour, then scaled by the intensity.
    const glm::vec3 weights(0.2126f, 0.7152f, 0.0722f);
    return {.type = light.type,
            .luminance = glm::dot(weights, light.color) * light.intensity,
            .position = glm::vec3(transform[3])};
}

float LightScore(const LightRankInput& light, const glm::vec3& eye)
{
    const glm::vec3 d = light.position - eye;
    // For example, type 1 with luminance 10 at distance 3 scores 10 / 1.9 ≈ 5.26; type 0 ignores
    // distance and gets +1000, so it ranks above the other types unless their luminance exceeds
    // that.
    const float falloff = 1.0f + 0.1f * glm::dot(d, d);
    switch (light.type) {
    case 0:
        return light.luminance + 1000.0f;
    case 1:
        return light.luminance / falloff;
    case 2:
        return 0.8f * light.luminance / falloff;
    default:
        return 0.0f;
    }
}

std::array<std::uint32_t, 4> RankLights(std::span<const float> scores)
{
    std::array<std::uint32_t, 4> ranked{kNoLight, kNoLight, kNoLight, kNoLight};
    // Insertion into the four best so far; equal scores keep the lower index first.
    for (std::uint32_t i = 0; i < scores.size(); ++i) {
        for (std::size_t slot = 0; slot < ranked.size(); ++slot) {
            // kNoLight is tested first, so scores is never indexed with it. For example, scores
            // {2, 5, 5, 1, 3} end as {1, 2, 4, 0}: index 4 pushes index 3 out.
            if (ranked[slot] == kNoLight || scores[i] > scores[ranked[slot]]) {
                std::copy_backward(ranked.begin() + static_cast<std::ptrdiff_t>(slot), ranked.end() - 1, ranked.end());
                ranked[slot] = i;
                break;
            }
        }
    }
    return ranked;
}

std::optional<std::uint32_t> InstanceCustomIndex(std::uint64_t entry)
{
    // The custom index field holds 24 bits, so entries from 16,777,216 up are refused rather than
    // truncated.
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 24;
    if (entry >= kLimit) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(entry);
}

glm::vec3 EyeFromView(const glm::mat4& view)
{
    // For a view made of a rotation R and a translation t, the eye is -Rᵀt; component i is minus
    // the dot of column i with t.
    const glm::vec3 t(view[3]);
    return {-glm::dot(glm::vec3(view[0]), t), -glm::dot(glm::vec3(view[1]), t), -glm::dot(glm::vec3(view[2]), t)};
}

bool IsUsableMatrix(const glm::mat4& matrix)
{
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            if (!std::isfinite(matrix[c][r])) {
                return false;
            }
        }
    }
    return true;
}

bool IsInvertible(const glm::mat4& matrix)
{
    if (!IsUsableMatrix(matrix)) {
        return false;
    }
    const float determinant = glm::determinant(matrix);
    // The inverse is checked too, because a tiny nonzero determinant can still give infinite
    // entries.
    return determinant != 0.0f && std::isfinite(determinant) && IsUsableMatrix(glm::inverse(matrix));
}

} // namespace tarnel::common::halcyne

#pragma once

// The 3D renderer's per-frame records and the pure arithmetic of its frame preparation: the
// instance keys of the previous-frame transforms, the light elements and their ranking, the
// mesh-table entries and the camera helpers. No GPU work here.

#include "engine/render/RendererBase.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace orv::gpu {
class ShaderStructView;
}

namespace orv::render {

// One SubmitMeshInstance call.
struct MeshSubmission {
    std::int32_t id = 0;              // tells apart several submissions of one instance
    MeshInstance* instance = nullptr; // borrowed for the frame
    glm::mat4 transform{1.0f};        // model to world
};

// One SubmitSDFShape call: the world transform and a copy of the shape.
struct SDFShapeSubmission {
    glm::mat4 transform{1.0f};
    SDFShapeDesc shape;
};

} // namespace orv::render

namespace tarnel::common::halcyne {

// Names one submission across frames; the pointer is compared, never dereferenced.
struct InstanceKey {
    const orv::render::MeshInstance* instance = nullptr;
    std::int32_t id = 0;

    bool operator==(const InstanceKey&) const = default;
};

// FNV-1a of the pointer's eight bytes and of the id's four bytes, combined.
std::uint64_t HashInstanceKey(const InstanceKey& key) noexcept;

struct InstanceKeyHash {
    std::size_t operator()(const InstanceKey& key) const noexcept
    {
        return static_cast<std::size_t>(HashInstanceKey(key));
    }
};

// Whether lights of `type` read their direction: directional (0) and spot (2) lights do; point
// lights and unknown types shine from their position alone.
bool LightUsesDirection(std::int32_t type);
// The light's direction, its transform's +Z axis made unit length; none when the transform is
// scaled to zero (or nearly) along +Z.
std::optional<glm::vec3> LightAxis(const glm::mat4& transform);

// Whether `light` placed by `transform` makes a light element of finite numbers: a finite
// transform, a direction when the light's type reads one, and a finite colour, intensity,
// radius and spot angles.
bool IsPlaceableLight(const orv::render::LightDesc& light, const glm::mat4& transform);

// Writes light `light` placed by `transform` into one reflected "Light" element; the light must
// be placeable. A light without a direction gets (0, 0, 1).
void WriteLight(const orv::gpu::ShaderStructView& element, const orv::render::LightDesc& light,
                const glm::mat4& transform);

// What the ranking needs of one light.
struct LightRankInput {
    std::int32_t type = 0;
    float luminance = 0.0f; // luminance of the colour times the intensity
    glm::vec3 position{0.0f};
};

LightRankInput MakeLightRankInput(const orv::render::LightDesc& light, const glm::mat4& transform);
// Directional lights first, then by luminance over a falloff with the distance to the eye.
float LightScore(const LightRankInput& light, const glm::vec3& eye);
inline constexpr std::uint32_t kNoLight = 0xFFFFFFFFu;
// The indices of the (up to) four highest scores, best first; kNoLight where unused.
std::array<std::uint32_t, 4> RankLights(std::span<const float> scores);

// One entry of the mesh table as the ray-traced passes read it.
struct MeshTableEntry {
    std::uint64_t indices = 0; // index buffer address + 4 x first index
    std::uint64_t positions = 0;
    std::uint64_t normals = 0;
    std::uint64_t uvs = 0;
    std::uint64_t tangents = 0;
    std::uint64_t localTransform = 0; // the sub-mesh's SubmeshData
    std::uint32_t materialId = 0;
    std::uint32_t pad[3] = {0, 0, 0};
};
static_assert(sizeof(MeshTableEntry) == 64);

// An instance record carries 24 bits of custom index: the mesh-table entry `entry` as one,
// or nothing past them (the record would cut it to another entry's index).
std::optional<std::uint32_t> InstanceCustomIndex(std::uint64_t entry);

// The camera position of a view matrix made of a rotation and a translation.
glm::vec3 EyeFromView(const glm::mat4& view);
// Every element finite and the inverse finite too.
bool IsUsableMatrix(const glm::mat4& matrix);
bool IsInvertible(const glm::mat4& matrix);

} // namespace tarnel::common::halcyne

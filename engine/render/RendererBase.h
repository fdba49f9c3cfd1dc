#pragma once

// The interface the scene nodes and the player drive a 3D renderer through, with the records
// its operations take. No Vulkan here: GPU types are only named.

#include <glm/glm.hpp>

#include <cstdint>
#include <vector>

namespace orv::gpu {
class CommandEncoder;
class Image;
enum class SemaphoreId : std::uint64_t;
} // namespace orv::gpu

namespace orv::render {

class MeshInstance;
class Terrain;
class ParticleSystemRegistry;

// One instruction of a signed-distance-field shape, 64 bytes as the shaders read it: opcode
// and variant, two reserved words, then three float quadruples whose meaning depends on the
// opcode (primitive position and size, operator radius and element count).
struct SDFPrimitive {
    std::uint32_t opcode = 0;
    std::uint32_t variant = 0;
    std::uint32_t reserved0 = 0;
    std::uint32_t reserved1 = 0;
    glm::vec4 data0{0.0f};
    glm::vec4 data1{0.0f};
    glm::vec4 data2{0.0f};
};
static_assert(sizeof(SDFPrimitive) == 64);

// A signed-distance-field shape: its local bounding box, its material index in the material
// table (-1 none) and its instructions in append order.
struct SDFShapeDesc {
    glm::vec3 aabbMin{0.0f};
    glm::vec3 aabbMax{0.0f};
    std::int32_t material = -1;
    std::vector<SDFPrimitive> instructions;
};

// A light as a node hands it over.
struct LightDesc {
    std::int32_t type = 0; // 0 directional, 1 point, 2 spot
    glm::vec3 color{0.0f}; // linear
    float intensity = 0.0f;
    glm::vec2 spotAngles{0.0f}; // two cone half-angles in radians, in either order
    float radius = 0.0f;        // source radius; degrees of angular radius for a directional light
};

struct AtmosphereDesc {
    glm::vec3 planetCenter{0.0f};
    float planetRadius = 0.0f;
    float atmosphereThickness = 0.0f; // top radius over planetRadius
    float densityScale = 0.0f;
    float distanceScale = 0.0f;
    glm::vec3 rayleighColor{0.0f};
    float rayleighStrength = 0.0f;
    float mieStrength = 0.0f;
    float mieAnisotropy = 0.0f;
};

class RendererBase {
public:
    virtual ~RendererBase() = default;

    // Scene submissions of the frame, made by the node commands. Borrowed pointers stay
    // valid until the end of the frame.
    virtual void SubmitMeshInstance(MeshInstance* instance, const glm::mat4& transform, int id) = 0;
    virtual void AddLight(const LightDesc& light, const glm::mat4& transform) = 0;
    virtual void SubmitSDFShape(const SDFShapeDesc& shape, const glm::mat4& transform) = 0;
    virtual void SetEnvironmentMap(int imageId, float intensity) = 0;
    virtual void SetAtmosphere(const AtmosphereDesc& atmosphere) = 0;
    virtual void SetTerrain(Terrain* terrain) = 0;
    virtual void SetParticleSystems(ParticleSystemRegistry* registry) = 0;
    virtual void SetCamera(const glm::mat4& view, const glm::mat4& projection) = 0;
    virtual bool HasCamera() const = 0;
    // The image the renderer holds for a resource id (HashString of its name), or null.
    virtual gpu::Image* GetImage(std::uint64_t resourceId)
    {
        (void)resourceId;
        return nullptr;
    }
    // Records the frame into output; ends with EndFrame, also when it draws nothing.
    virtual std::vector<gpu::SemaphoreId> Render(const gpu::CommandEncoder& encoder, gpu::Image& output) = 0;
    virtual void EndFrame() = 0;

    // The shape the signed-distance-field commands are filling, and its world transform;
    // flushed by the next shape command or by a Render that draws.
    SDFShapeDesc pendingShape;
    glm::mat4 pendingTransform{1.0f};

protected:
    RendererBase() = default;
    RendererBase(const RendererBase&) = delete;
    RendererBase& operator=(const RendererBase&) = delete;
};

} // namespace orv::render

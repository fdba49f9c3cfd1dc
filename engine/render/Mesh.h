#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv::gpu {
class Buffer;
class CommandEncoder;
class Device;
struct ASGeometry;
} // namespace orv::gpu

namespace orv::render {

class Skin;

// A renderable triangle mesh: vertex streams and one index buffer on the GPU, shared by
// sub-meshes that each draw an index range with their own material, local transform and
// bottom-level ray-tracing structure. Loaders fill it through the Create... operations and
// the public members; the renderer reads the buffers through their device addresses; a skin
// writes deformed copies of the streams (the skinned slots) and rebuilds the structures from
// them. Owned by the asset cache. Main thread only; not copyable.
class Mesh {
public:
    // Element sizes of the streams, in bytes per vertex.
    static constexpr std::uint64_t kPositionSize = 12;
    static constexpr std::uint64_t kNormalSize = 12;
    static constexpr std::uint64_t kUVSize = 8;
    static constexpr std::uint64_t kTangentSize = 12;
    static constexpr std::uint64_t kJointSize = 16;  // four u32 joint indices
    static constexpr std::uint64_t kWeightSize = 16; // four f32 weights
    // Bytes of a sub-mesh's transform buffer: the local matrix at 0, the normal matrix at 64.
    static constexpr std::uint64_t kTransformBufferSize = 128;

    // Slots of the skinned streams, mirroring the base streams.
    enum ESkinnedSlot : std::uint32_t {
        kSkinnedPositions = 0,
        kSkinnedNormals = 1,
        kSkinnedUVs = 2,
        kSkinnedTangents = 3,
        kSkinnedJoints = 4,  // always empty
        kSkinnedWeights = 5, // always empty
        kSkinnedSlotCount = 6,
    };

    struct SubMesh {
        SubMesh();
        ~SubMesh();
        SubMesh(SubMesh&&) noexcept;
        SubMesh& operator=(SubMesh&&) noexcept;

        std::string name;
        std::uint32_t material = 0; // material-table index, unless the instance overrides it
        std::uint32_t firstIndex = 0;
        std::uint32_t indexCount = 0; // a multiple of 3
        // 128-byte uniform buffer: `local` (column-major 4x4) at 0, `normal` at 64.
        std::unique_ptr<gpu::Buffer> transformBuffer;
        glm::mat4 transform{1.0f};
        std::unique_ptr<gpu::ASGeometry> accelerationStructure; // null until built
        bool enabled = true;
    };

    Mesh();
    ~Mesh();
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;

    // Vertex streams: each replaces the stream (the old buffer is destroyed at once) with a
    // buffer of the vertex and acceleration-structure-input usages holding the data. An empty
    // span leaves the stream empty (the GPU layer has no empty buffers).
    void CreatePositionBuffer(gpu::Device& device, std::span<const glm::vec3> positions);
    void CreateNormalBuffer(gpu::Device& device, std::span<const glm::vec3> normals);
    void CreateUVBuffer(gpu::Device& device, std::span<const glm::vec2> uvs);
    void CreateTangentBuffer(gpu::Device& device, std::span<const glm::vec3> tangents);
    void CreateJointBuffer(gpu::Device& device, std::span<const glm::uvec4> joints);
    void CreateWeightBuffer(gpu::Device& device, std::span<const glm::vec4> weights);
    // u32 indices, three per triangle, relative to the start of the vertex streams; index and
    // acceleration-structure-input usages, named "Mesh: index buffer".
    void CreateIndexBuffer(gpu::Device& device, std::span<const std::uint32_t> indices);

    // The 128-byte uniform buffer of a sub-mesh placed by `transform`: the matrix and the
    // transpose of its inverse, named `name`.
    static std::unique_ptr<gpu::Buffer> CreateTransformBuffer(gpu::Device& device, const glm::mat4& transform,
                                                              const std::string& name);

    // (Re)builds the bottom-level structure of every sub-mesh from the skinned positions when
    // they exist, else from the positions. Without an encoder each build is submitted and
    // waited for, and a replaced structure goes to the device's deferred deletion (frames in
    // flight may still trace against it); with one it is recorded there, into the existing
    // structure while it holds the build (AccelerationStructure::RebuildTrianglesInline).
    // Always a full build.
    void BuildAccelerationStructures(gpu::Device& device, const gpu::CommandEncoder* encoder);

    // The positions the structures and the renderer use: the skinned copy when it exists.
    const gpu::Buffer* GetCurrentPositions() const;

    std::unique_ptr<gpu::Buffer> positions;
    std::unique_ptr<gpu::Buffer> normals;
    std::unique_ptr<gpu::Buffer> uvs;
    std::unique_ptr<gpu::Buffer> tangents;
    std::unique_ptr<gpu::Buffer> joints;
    std::unique_ptr<gpu::Buffer> weights;
    // Filled by skinning (Skin::Apply): positions, normals, UVs, tangents; joints and weights
    // stay empty.
    std::array<std::unique_ptr<gpu::Buffer>, kSkinnedSlotCount> skinned;
    // The skinned positions of the skinning pass before the last one (motion vectors).
    std::unique_ptr<gpu::Buffer> previousSkinnedPositions;
    std::unique_ptr<gpu::Buffer> indexBuffer;
    std::vector<SubMesh> subMeshes;
    std::uint32_t indexCount = 0;
    std::uint32_t vertexCount = 0; // vertices in every stream
    std::unique_ptr<Skin> skin;    // present for meshes with a skeleton
};

// How a scene node submits a mesh: which sub-meshes are drawn, an optional material for all
// of them and the skin animation to play. A plain value kept by the node across frames.
class MeshInstance {
public:
    MeshInstance() = default;
    // Copies each sub-mesh's enabled flag; no override, the bind pose at time 0.
    explicit MeshInstance(Mesh* mesh);

    bool IsSubMeshEnabled(std::size_t index) const
    {
        return index < enabledSubMeshes.size() && enabledSubMeshes[index];
    }

    Mesh* mesh = nullptr; // owned by the asset cache, outlives the instance
    std::vector<bool> enabledSubMeshes;
    std::int32_t materialOverride = -1; // -1: each sub-mesh's own material
    // Name of the skin animation; empty or unknown to the skin means the bind pose.
    std::string animation;
    float animationTime = 0.0f; // seconds into the animation
};

} // namespace orv::render

#pragma once

// A mesh on the CPU, as the loaders assemble it before anything reaches the GPU: the vertex
// streams, one triangle list over them and the sub-mesh ranges. The generators and the
// upload here are shared by every mesh loader.

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace orv::gpu {
class Device;
}

namespace orv::render {

class Mesh;

struct SubMeshData {
    std::string name;
    std::uint32_t material = 0;
    std::uint32_t firstIndex = 0;
    std::uint32_t indexCount = 0;
    glm::mat4 transform{1.0f};
};

struct MeshData {
    std::vector<glm::vec3> positions;
    std::vector<glm::vec3> normals;
    std::vector<glm::vec2> uvs;
    std::vector<glm::vec3> tangents;
    std::vector<glm::uvec4> joints;
    std::vector<glm::vec4> weights;
    std::vector<std::uint32_t> indices; // three per triangle, each below positions.size()
    std::vector<SubMeshData> subMeshes;

    std::size_t VertexCount() const { return positions.size(); }
    // Every stream that is not empty grows to the vertex count with zeros, so that nothing
    // downstream (tangent generation, the GPU, skinning) reads past a short stream.
    void PadStreams();
};

// Area-weighted vertex normals over the triangles indices[first, first + count): each
// triangle adds its unnormalised cross product to its three vertices; the sums are
// normalised, and a vertex no triangle with area touches gets (0, 1, 0). Writes only the
// vertices those triangles use; `normals` must cover them.
void GenerateNormals(MeshData& mesh, std::size_t firstIndex, std::size_t indexCount);

// Tangents from positions, normals and UVs over the whole index list, orthogonalised against
// the normal; degenerate UV mappings fall back to a direction perpendicular to the normal.
// Needs positions, normals and UVs of one length.
void GenerateTangents(MeshData& mesh);

// Creates the mesh's buffers from `data` (streams that are empty stay absent; joints and
// weights only when both exist), one sub-mesh per range with a transform buffer named
// `transformName`, and the counts. Builds no acceleration structure.
void UploadMeshData(gpu::Device& device, const MeshData& data, const std::string& transformName, Mesh& mesh);

} // namespace orv::render

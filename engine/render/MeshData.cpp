/*
 * Turns loader output into a drawable mesh. PadStreams evens out short streams, GenerateNormals
 * and GenerateTangents fill in missing attributes, and UploadMeshData copies everything into a
 * Mesh's GPU buffers and sub-meshes. Tangent generation reads normals, positions and UVs per
 * vertex, so normals must exist and the streams must be padded to the vertex count before it runs.
 * The upload builds no ray-tracing structure; Mesh::BuildAccelerationStructures does that as a
 * separate call.
 */
#include "engine/render/MeshData.h"

#include "engine/gpu/Buffer.h"
#include "engine/render/Mesh.h"

#include <glm/geometric.hpp>

#include <cmath>

namespace orv::render {

namespace {

template <typename T>
void s_Pad(std::vector<T>& stream, std::size_t count)
{
    // An empty stream stays empty, so an absent attribute stays absent at upload, and a longer
    // stream is never truncated. For example, with 10 positions and 8 UVs, the UVs gain two (0, 0)
    // entries.
    if (!stream.empty() && stream.size() < count) {
        stream.resize(count, T(0));
    }
}

} // namespace

void MeshData::PadStreams()
{
    const std::size_t count = VertexCount();
    s_Pad(normals, count);
    s_Pad(uvs, count);
    s_Pad(tangents, count);
    s_Pad(joints, count);
    s_Pad(weights, count);
}

void GenerateNormals(MeshData& mesh, std::size_t firstIndex, std::size_t indexCount)
{
    const std::vector<std::uint32_t>& indices = mesh.indices;
    // Trailing indices that do not complete a triangle are ignored; an indexCount of 8 gives end =
    // firstIndex + 6, which is two triangles.
    const std::size_t end = firstIndex + indexCount - indexCount % 3;
    // Zeroing runs as its own pass so that a vertex shared by several triangles is cleared before
    // any of them adds to it. Vertices outside this range keep their normals.
    for (std::size_t i = firstIndex; i < end; ++i) {
        mesh.normals[indices[i]] = glm::vec3(0.0f);
    }
    for (std::size_t i = firstIndex; i < end; i += 3) {
        const glm::vec3& p0 = mesh.positions[indices[i]];
        // The cross product's length is twice the triangle's area, so larger triangles weigh more
        // in the sum; zero-area triangles fail the test below and add nothing.
        const glm::vec3 n = glm::cross(mesh.positions[indices[i + 1]] - p0, mesh.positions[indices[i + 2]] - p0);
        if (glm::dot(n, n) > 0.0f) {
            for (std::size_t k = 0; k < 3; ++k) {
                mesh.normals[indices[i + k]] += n;
            }
        }
    }
    for (std::size_t i = firstIndex; i < end; ++i) {
        glm::vec3& n = mesh.normals[indices[i]];
        const float length2 = glm::dot(n, n);
        // A vertex referenced several times is visited again here, but once it has unit length the
        // division keeps it at unit length. Zero or non-finite sums get (0, 1, 0) instead.
        if (length2 > 0.0f && std::isfinite(length2)) {
            n /= std::sqrt(length2);
        } else {
            n = glm::vec3(0.0f, 1.0f, 0.0f);
        }
    }
}

void GenerateTangents(MeshData& mesh)
{
    const std::vector<std::uint32_t>& indices = mesh.indices;
    std::vector<glm::vec3> sums(mesh.VertexCount(), glm::vec3(0.0f));
    for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
        const std::uint32_t i0 = indices[i];
        const std::uint32_t i1 = indices[i + 1];
        const std::uint32_t i2 = indices[i + 2];
        const glm::vec3 e1 = mesh.positions[i1] - mesh.positions[i0];
        const glm::vec3 e2 = mesh.positions[i2] - mesh.positions[i0];
        const glm::vec2 d1 = mesh.uvs[i1] - mesh.uvs[i0];
        const glm::vec2 d2 = mesh.uvs[i2] - mesh.uvs[i0];
        // The denominator is twice the signed area of the triangle in UV space. Collinear UVs make
        // it 0 and r infinite, so such a triangle is skipped.
        const float r = 1.0f / (d1.x * d2.y - d2.x * d1.y);
        if (!std::isfinite(r)) {
            continue;
        }
        // Solves for the position-space direction in which u increases; the per-triangle results
        // are summed without normalising.
        const glm::vec3 t = (e1 * d2.y - e2 * d1.y) * r;
        sums[i0] += t;
        sums[i1] += t;
        sums[i2] += t;
    }
    mesh.tangents.resize(sums.size());
    for (std::size_t v = 0; v < sums.size(); ++v) {
        const glm::vec3& n = mesh.normals[v];
        // Removes the normal's component from the sum. If what remains is shorter than about 0.032
        // (squared length under 0.001), the fallback crosses n with x, or with y when |n.x| is at
        // least 0.9, so the axis is never nearly parallel to n.
        const glm::vec3 t = sums[v] - n * glm::dot(n, sums[v]);
        if (glm::dot(t, t) < 0.001f) {
            const glm::vec3 axis = std::abs(n.x) < 0.9f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
            mesh.tangents[v] = glm::normalize(glm::cross(n, axis));
        } else {
            mesh.tangents[v] = glm::normalize(t);
        }
    }
}

void UploadMeshData(gpu::Device& device, const MeshData& data, const std::string& transformName, Mesh& mesh)
{
    mesh.CreatePositionBuffer(device, data.positions);
    mesh.CreateNormalBuffer(device, data.normals);
    mesh.CreateUVBuffer(device, data.uvs);
    mesh.CreateTangentBuffer(device, data.tangents);
    // Joints and weights are uploaded as a pair, so the mesh gets both or neither.
    if (!data.joints.empty() && !data.weights.empty()) {
        mesh.CreateJointBuffer(device, data.joints);
        mesh.CreateWeightBuffer(device, data.weights);
    }
    mesh.CreateIndexBuffer(device, data.indices);
    // Replaces any earlier sub-meshes together with their transform buffers and structures; every
    // range gets a transform buffer with the same name.
    mesh.subMeshes.clear();
    mesh.subMeshes.reserve(data.subMeshes.size());
    for (const SubMeshData& range : data.subMeshes) {
        Mesh::SubMesh& subMesh = mesh.subMeshes.emplace_back();
        subMesh.name = range.name;
        subMesh.material = range.material;
        subMesh.firstIndex = range.firstIndex;
        subMesh.indexCount = range.indexCount;
        subMesh.transform = range.transform;
        subMesh.transformBuffer = Mesh::CreateTransformBuffer(device, range.transform, transformName);
    }
    mesh.indexCount = static_cast<std::uint32_t>(data.indices.size());
    mesh.vertexCount = static_cast<std::uint32_t>(data.VertexCount());
}

} // namespace orv::render

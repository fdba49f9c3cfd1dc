/*
 * Creates a mesh's GPU buffers and per-sub-mesh ray-tracing structures, and seeds a mesh instance
 * from its mesh. Every Create... call goes through s_MakeStream or s_MakeBuffer, so an empty span
 * yields a null stream rather than a zero-sized buffer. Assigning the new unique_ptr destroys the
 * buffer it replaces. BuildAccelerationStructures reads GetCurrentPositions, so a skinned mesh
 * traces its deformed shape only if the skinned positions were written before the build.
 * Sub-meshes share the single index buffer and differ only in the index range they select from it.
 */
#include "engine/render/Mesh.h"

#include "engine/gpu/AccelerationStructure.h"
#include "engine/gpu/Buffer.h"
#include "engine/gpu/Device.h"
#include "engine/render/Skin.h"

#include <glm/matrix.hpp>

#include <utility>

namespace orv::render {

namespace {

// Stream buffers are both vertex input for drawing and read-only build input for acceleration
// structures, which is what lets the positions buffer be handed directly to the triangle geometry
// below.
constexpr gpu::EBufferUsage kStreamUsage =
    gpu::EBufferUsage::VertexBuffer | gpu::EBufferUsage::AccelerationStructureBuildInputReadOnlyKHR;
constexpr gpu::EBufferUsage kIndexUsage =
    gpu::EBufferUsage::IndexBuffer | gpu::EBufferUsage::AccelerationStructureBuildInputReadOnlyKHR;

// A buffer holding `bytes`, or null for no bytes.
std::unique_ptr<gpu::Buffer> s_MakeBuffer(gpu::Device& device, gpu::EBufferUsage usage, const void* data,
                                          std::uint64_t bytes)
{
    // Returning null instead of building a zero-sized buffer means callers can test for a stream
    // with a plain null check; CreateIndexBuffer does this before naming its buffer.
    if (bytes == 0) {
        return nullptr;
    }
    return std::make_unique<gpu::Buffer>(device, gpu::BufferDesc{.usage = usage, .size = bytes, .data = data});
}

// size_bytes is the element count times sizeof(T). For example, 100 glm::vec3 positions give 1200
// bytes, which is 100 times kPositionSize.
template <typename T>
std::unique_ptr<gpu::Buffer> s_MakeStream(gpu::Device& device, std::span<const T> elements)
{
    return s_MakeBuffer(device, kStreamUsage, elements.data(), elements.size_bytes());
}

} // namespace

Mesh::SubMesh::SubMesh() = default;
Mesh::SubMesh::~SubMesh() = default;
Mesh::SubMesh::SubMesh(SubMesh&&) noexcept = default;
Mesh::SubMesh& Mesh::SubMesh::operator=(SubMesh&&) noexcept = default;

Mesh::Mesh() = default;
Mesh::~Mesh() = default;

void Mesh::CreatePositionBuffer(gpu::Device& device, std::span<const glm::vec3> data)
{
    positions = s_MakeStream(device, data);
}

void Mesh::CreateNormalBuffer(gpu::Device& device, std::span<const glm::vec3> data)
{
    normals = s_MakeStream(device, data);
}

void Mesh::CreateUVBuffer(gpu::Device& device, std::span<const glm::vec2> data)
{
    uvs = s_MakeStream(device, data);
}

void Mesh::CreateTangentBuffer(gpu::Device& device, std::span<const glm::vec3> data)
{
    tangents = s_MakeStream(device, data);
}

void Mesh::CreateJointBuffer(gpu::Device& device, std::span<const glm::uvec4> data)
{
    joints = s_MakeStream(device, data);
}

void Mesh::CreateWeightBuffer(gpu::Device& device, std::span<const glm::vec4> data)
{
    weights = s_MakeStream(device, data);
}

void Mesh::CreateIndexBuffer(gpu::Device& device, std::span<const std::uint32_t> indices)
{
    indexBuffer = s_MakeBuffer(device, kIndexUsage, indices.data(), indices.size_bytes());
    if (indexBuffer) {
        indexBuffer->SetName("Mesh: index buffer");
    }
}

std::unique_ptr<gpu::Buffer> Mesh::CreateTransformBuffer(gpu::Device& device, const glm::mat4& transform,
                                                         const std::string& name)
{
    // A singular transform (a node outside the scene has the zero matrix) has no inverse: its
    // normal matrix is zero rather than infinities.
    const bool invertible = glm::determinant(transform) != 0.0f;
    // The second matrix is the normal matrix: the transpose of the inverse keeps normals
    // perpendicular under non-uniform scale. For a uniform scale by 2 it works out to the identity
    // scaled by 0.5.
    const std::array<glm::mat4, 2> matrices{transform,
                                            invertible ? glm::transpose(glm::inverse(transform)) : glm::mat4(0.0f)};
    static_assert(sizeof(matrices) == kTransformBufferSize);
    // The array always holds 128 bytes, so the size is never zero and s_MakeBuffer returns a real
    // buffer; that is why SetName below needs no null check.
    auto buffer = s_MakeBuffer(device, gpu::EBufferUsage::UniformBuffer, matrices.data(), sizeof(matrices));
    buffer->SetName(name);
    return buffer;
}

const gpu::Buffer* Mesh::GetCurrentPositions() const
{
    // The skinned slot holds a buffer only after skinning has filled it; until then the bind-pose
    // positions are returned.
    return skinned[kSkinnedPositions] ? skinned[kSkinnedPositions].get() : positions.get();
}

void Mesh::BuildAccelerationStructures(gpu::Device& device, const gpu::CommandEncoder* encoder)
{
    for (SubMesh& subMesh : subMeshes) {
        // Moving into Retire hands the structure to the device instead of destroying it here, and
        // leaves the sub-mesh's pointer null.
        if (subMesh.indexCount == 0 || !indexBuffer) {
            // Nothing to trace against; frames in flight may still trace the old structure.
            device.Retire(std::move(subMesh.accelerationStructure));
            continue;
        }
        // vertexOffset is 0 because the indices are relative to the start of the streams;
        // firstIndex and indexCount pick this sub-mesh's slice of the shared index buffer.
        const gpu::ASTriangleGeometryDesc desc{
            .vertexFormat = gpu::EFormat::R32G32B32Sfloat,
            .vertices = GetCurrentPositions(),
            .indices = indexBuffer.get(),
            .vertexOffset = 0,
            .firstIndex = subMesh.firstIndex,
            .indexCount = subMesh.indexCount,
        };
        if (encoder) {
            // The per-frame path (skinning): rebuilt in place, after every earlier reader.
            gpu::AccelerationStructure::RebuildTrianglesInline(device, *encoder, desc, subMesh.accelerationStructure);
        } else {
            // The old structure is retired before CreateTriangles replaces it, so it outlives this
            // assignment for anything that still reads it.
            device.Retire(std::move(subMesh.accelerationStructure));
            subMesh.accelerationStructure = gpu::AccelerationStructure::CreateTriangles(device, desc);
        }
    }
}

// Takes a one-time snapshot of each sub-mesh's enabled flag, so later changes on the mesh do not
// reach this instance. A null mesh leaves the list empty, and IsSubMeshEnabled then reports false
// for every index.
MeshInstance::MeshInstance(Mesh* instanceMesh) : mesh(instanceMesh)
{
    if (mesh) {
        enabledSubMeshes.reserve(mesh->subMeshes.size());
        for (const Mesh::SubMesh& subMesh : mesh->subMeshes) {
            enabledSubMeshes.push_back(subMesh.enabled);
        }
    }
}

} // namespace orv::render

// The GPU half of skinning: the process-wide compute pipeline and Skin::Apply.

#include "engine/gpu/Buffer.h"
#include "engine/gpu/CommandEncoder.h"
#include "engine/gpu/Pipeline.h"
#include "engine/gpu/ShaderModule.h"
#include "engine/gpu/ShaderStruct.h"
#include "engine/platform/Vfs.h"
#include "engine/render/Mesh.h"
#include "engine/render/Skin.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace orv::render {

namespace {

// Shared by every skin, from Initialize to Shutdown.
struct SkinningState {
    std::unique_ptr<gpu::ComputePipeline> pipeline;
    std::unique_ptr<gpu::ShaderStruct> pushConstants;
};

SkinningState& s_State()
{
    static SkinningState state;
    return state;
}

std::uint64_t s_Address(const std::unique_ptr<gpu::Buffer>& buffer)
{
    return buffer ? buffer->GetDeviceAddress() : 0;
}

// The skinned copy of `input`: storage (the program writes it), vertex and
// acceleration-structure input; only the GPU writes it.
void s_EnsureOutput(gpu::Device& device, const std::unique_ptr<gpu::Buffer>& input,
                    std::unique_ptr<gpu::Buffer>& output)
{
    if (!input || output) {
        return;
    }
    output = std::make_unique<gpu::Buffer>(
        device, gpu::BufferDesc{
                    .usage = gpu::EBufferUsage::StorageBuffer | gpu::EBufferUsage::VertexBuffer |
                             gpu::EBufferUsage::AccelerationStructureBuildInputReadOnlyKHR,
                    .size = input->GetSize(),
                    .persistentStaging = true,
                    .noTransferDst = true,
                });
}

} // namespace

void Skin::Initialize(platform::Vfs& vfs, gpu::Device& device)
{
    const std::vector<std::byte> code = vfs.Open(kShaderPath).value().ReadBytes().value();
    gpu::ShaderModule module(device, code.data(), code.size());
    auto pipeline = std::make_unique<gpu::ComputePipeline>(
        device,
        gpu::ShaderStageDesc{.module = &module, .stage = gpu::EShaderStage::Compute, .entryPoint = kEntryPoint});
    const gpu::ShaderStructDesc* block = module.FindStruct("PushConstants");
    if (!block) {
        throw std::runtime_error(std::string("Skin: no PushConstants block in ") + std::string(kShaderPath));
    }
    auto pushConstants = std::make_unique<gpu::ShaderStruct>(block->Instantiate());
    Shutdown();
    s_State().pipeline = std::move(pipeline);
    s_State().pushConstants = std::move(pushConstants);
}

void Skin::Shutdown()
{
    s_State().pushConstants.reset();
    s_State().pipeline.reset();
}

bool Skin::IsInitialized()
{
    return s_State().pipeline != nullptr;
}

void Skin::Apply(gpu::Device& device, const gpu::CommandEncoder& encoder, Mesh& mesh)
{
    Mesh* const one[] = {&mesh};
    m_ApplyAll(device, encoder, one, [this](Mesh&) -> Skin& { return *this; });
}

void Skin::ApplyAll(gpu::Device& device, const gpu::CommandEncoder& encoder, std::span<Mesh* const> meshes)
{
    m_ApplyAll(device, encoder, meshes, [](Mesh& mesh) -> Skin& { return *mesh.skin; });
}

bool Skin::m_CanDeform(const Mesh& mesh) const
{
    return mesh.positions && mesh.joints && mesh.weights && m_JointMatrices && mesh.vertexCount != 0;
}

bool Skin::m_Prepare(gpu::Device& device, Mesh& mesh) const
{
    if (!m_CanDeform(mesh)) {
        return false; // nothing to deform
    }
    std::swap(mesh.skinned[Mesh::kSkinnedPositions], mesh.previousSkinnedPositions);
    s_EnsureOutput(device, mesh.positions, mesh.skinned[Mesh::kSkinnedPositions]);
    s_EnsureOutput(device, mesh.normals, mesh.skinned[Mesh::kSkinnedNormals]);
    s_EnsureOutput(device, mesh.uvs, mesh.skinned[Mesh::kSkinnedUVs]);
    s_EnsureOutput(device, mesh.tangents, mesh.skinned[Mesh::kSkinnedTangents]);
    return true;
}

void Skin::m_Dispatch(const gpu::ComputeEncoder& compute, const Mesh& mesh) const
{
    gpu::ShaderStruct& block = *s_State().pushConstants;
    block["joints"] = m_JointMatrices->GetDeviceAddress();
    block["inPositions"] = s_Address(mesh.positions);
    block["inNormals"] = s_Address(mesh.normals);
    block["inUVs"] = s_Address(mesh.uvs);
    block["inTangents"] = s_Address(mesh.tangents);
    block["inJoints"] = s_Address(mesh.joints);
    block["inWeights"] = s_Address(mesh.weights);
    block["outPositions"] = s_Address(mesh.skinned[Mesh::kSkinnedPositions]);
    block["outNormals"] = s_Address(mesh.skinned[Mesh::kSkinnedNormals]);
    block["outUVs"] = s_Address(mesh.skinned[Mesh::kSkinnedUVs]);
    block["outTangents"] = s_Address(mesh.skinned[Mesh::kSkinnedTangents]);
    block["vertexCount"] = mesh.vertexCount;
    compute.PushConstants(block);
    compute.Dispatch((mesh.vertexCount + kWorkgroupSize - 1) / kWorkgroupSize, 1, 1);
}

// The meshes' deformations in one compute pass, behind one barrier, then their stream barriers
// and their structure rebuilds. The meshes are distinct and write disjoint streams, so no
// deformation waits for another.
//
// Barriers. Before the dispatches (ComputeEncoder::RewriteBarrier, over all buffers): the
// streams the dispatches rewrite were read by the previous frames (vertex input of the
// G-buffer, which reads the previous positions too; ray queries and ray-tracing shaders
// through the mesh table; the structure builds over the positions) and written by their
// dispatches, and those frames may still be in flight: every such read and write finishes
// first. The joint matrices the dispatches read were uploaded just before, behind Update's own
// barrier. After the dispatches (TransferEncoder::BufferBarrier on every stream written): the
// structure builds (build input), the G-buffer's vertex input and every shader of this frame
// read the streams only once written. The builds then order themselves (their own barriers).
template <typename SkinOf>
void Skin::m_ApplyAll(gpu::Device& device, const gpu::CommandEncoder& encoder, std::span<Mesh* const> meshes,
                      SkinOf skinOf)
{
    SkinningState& state = s_State();
    if (!state.pipeline) {
        throw std::logic_error("Skin: Apply before Skin::Initialize");
    }
    const auto ready = [&](Mesh& mesh) { return skinOf(mesh).m_CanDeform(mesh); };
    bool any = false;
    for (Mesh* mesh : meshes) {
        any = skinOf(*mesh).m_Prepare(device, *mesh) || any;
    }
    if (!any) {
        return;
    }
    encoder.ComputePass(gpu::ComputePassDesc{.pipeline = state.pipeline.get()},
                        [&](const gpu::ComputeEncoder& compute) {
                            compute.RewriteBarrier();
                            for (Mesh* mesh : meshes) {
                                if (ready(*mesh)) {
                                    skinOf(*mesh).m_Dispatch(compute, *mesh);
                                }
                            }
                        });
    encoder.TransferPass([&](const gpu::TransferEncoder& transfer) {
        for (Mesh* mesh : meshes) {
            if (!ready(*mesh)) {
                continue;
            }
            for (const auto& stream : mesh->skinned) {
                if (stream) {
                    transfer.BufferBarrier(*stream);
                }
            }
        }
    });
    for (Mesh* mesh : meshes) {
        if (ready(*mesh)) {
            mesh->BuildAccelerationStructures(device, &encoder);
        }
    }
}

} // namespace orv::render

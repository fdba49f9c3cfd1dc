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
    SkinningState& state = s_State();
    if (!state.pipeline) {
        throw std::logic_error("Skin: Apply before Skin::Initialize");
    }
    if (!mesh.positions || !mesh.joints || !mesh.weights || !m_JointMatrices || mesh.vertexCount == 0) {
        return; // nothing to deform
    }
    std::swap(mesh.skinned[Mesh::kSkinnedPositions], mesh.previousSkinnedPositions);
    s_EnsureOutput(device, mesh.positions, mesh.skinned[Mesh::kSkinnedPositions]);
    s_EnsureOutput(device, mesh.normals, mesh.skinned[Mesh::kSkinnedNormals]);
    s_EnsureOutput(device, mesh.uvs, mesh.skinned[Mesh::kSkinnedUVs]);
    s_EnsureOutput(device, mesh.tangents, mesh.skinned[Mesh::kSkinnedTangents]);

    gpu::ShaderStruct& block = *state.pushConstants;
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

    encoder.ComputePass(gpu::ComputePassDesc{.pipeline = state.pipeline.get()},
                        [&](const gpu::ComputeEncoder& compute) {
                            // The current positions written here are the ones the previous
                            // frame read as its previous positions (vertex input), and the
                            // other streams the ones it drew, traced and built its structures
                            // from; that frame may still be in flight. Every earlier reader
                            // and writer of them finishes first.
                            compute.RewriteBarrier();
                            compute.PushConstants(block);
                            compute.Dispatch((mesh.vertexCount + kWorkgroupSize - 1) / kWorkgroupSize, 1, 1);
                        });
    encoder.TransferPass([&](const gpu::TransferEncoder& transfer) {
        for (const auto& stream : mesh.skinned) {
            if (stream) {
                transfer.BufferBarrier(*stream);
            }
        }
    });
    mesh.BuildAccelerationStructures(device, &encoder);
}

} // namespace orv::render

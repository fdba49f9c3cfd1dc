/*
 * Turns pass declarations into one render graph and records it. The constructor loads the module
 * and its "PushConstants" block. AddPass makes a graph node with its own compute pipeline for each
 * declaration. Compile compiles the graph from the passes added, and Execute records it each
 * frame. All passes share one block, so a member that a pass does not set keeps the value the
 * previous pass left in it.
 */
#include "runtime/postfx/PassGraph.h"

#include "engine/gpu/CommandEncoder.h"
#include "engine/gpu/Device.h"
#include "engine/gpu/Image.h"
#include "engine/gpu/Pipeline.h"
#include "engine/gpu/ShaderCache.h"
#include "engine/gpu/ShaderModule.h"

#include <fmt/format.h>

#include <glm/vec4.hpp>

#include <stdexcept>

namespace tarnel::postfx {

namespace {

constexpr std::uint32_t kGroupEdge = 8;

std::uint32_t Groups(std::uint32_t size)
{
    // Rounds up: a height of 270 gives (270 + 7) / 8 = 34 groups, covering 272 rows.
    return (size + kGroupEdge - 1) / kGroupEdge;
}

} // namespace

orv::render::RGImageDesc HalfFloatImage(std::int32_t shift)
{
    // The size is given as the negated shift rather than in texels; shift 1 on a 1920 x 1080
    // extent means 960 x 540.
    return orv::render::RGImageDesc{
        .format = orv::gpu::EFormat::R16G16B16A16Sfloat,
        .width = -shift,
        .height = -shift,
    };
}

PassGraph::PassGraph(orv::gpu::Device& device, std::string_view label, std::string_view modulePath)
    : m_Device(device), m_Label(label), m_Graph(std::make_unique<orv::render::RenderGraph>(device))
{
    m_Graph->SetName(m_Label);
    m_Module = device.GetShaderCache().Get(modulePath);
    const auto* block = m_Module->FindStruct("PushConstants");
    if (!block) {
        throw std::runtime_error(
            fmt::format("{}: the shader module {} declares no PushConstants block", m_Label, modulePath));
    }
    m_Block = block->Instantiate();
}

PassGraph::~PassGraph() = default;

void PassGraph::AddPass(PassDesc desc)
{
    // The graph keeps the body, which refers to the declaration: keep it at a fixed address.
    m_Passes.push_back(std::make_unique<PassDesc>(std::move(desc)));
    // The body below captures this reference, which stays valid as m_Passes grows because each
    // declaration lives on the heap.
    const PassDesc& pass = *m_Passes.back();
    const orv::gpu::ShaderStageDesc stage{m_Module, orv::gpu::EShaderStage::Compute, pass.entryPoint};
    orv::render::RGPass& node =
        m_Graph->AddPass(pass.label, std::make_unique<orv::gpu::ComputePipeline>(m_Device, stage));
    for (std::uint64_t id : pass.reads) {
        node.Read(id, orv::gpu::EImageUsage::Sampled);
    }
    for (std::uint64_t id : pass.storageReads) {
        node.Read(id, orv::gpu::EImageUsage::Storage);
    }
    for (const auto& [id, imageDesc] : pass.writes) {
        node.Write(id, orv::gpu::EImageUsage::Storage, imageDesc);
    }
    // The body runs when the graph records the pass, not here, and reads the stored declaration
    // each time.
    node.Compute([this, &pass](const orv::gpu::ComputeEncoder& compute) { m_RunPass(compute, pass); });
}

void PassGraph::Compile()
{
    m_Graph->Compile();
}

void PassGraph::Execute(const orv::gpu::CommandEncoder& encoder, std::initializer_list<orv::render::RGBinding> bindings)
{
    // Assigning into the kept vector reuses its capacity, so frames with the same number of
    // bindings allocate nothing.
    m_Bindings.assign(bindings);
    encoder.BeginLabel(m_Label, glm::vec4(1.0f));
    m_Graph->Execute(encoder, m_Bindings);
    encoder.EndLabel();
}

void PassGraph::m_RunPass(const orv::gpu::ComputeEncoder& compute, const PassDesc& pass)
{
    for (const auto& [member, id] : pass.slots) {
        // Slots are asked of the graph each time the pass runs, not stored when the pass is
        // declared.
        m_Block[member] = m_Graph->GetBindlessIndex(id);
    }
    if (pass.setFields) {
        pass.setFields(m_Block);
    }
    compute.PushConstants(m_Block);
    // A 480 x 270 image gives 60 x 34 groups.
    const orv::gpu::Image* written = m_Graph->GetImage(pass.dispatchOver);
    compute.Dispatch(Groups(written->GetWidth()), Groups(written->GetHeight()), 1);
}

} // namespace tarnel::postfx

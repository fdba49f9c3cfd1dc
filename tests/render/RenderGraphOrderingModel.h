#pragma once

// A model of the device's ordering rules for images, to replay a render graph's compiled plan
// on: it reports every access (or layout transition) that no barrier orders after an earlier
// conflicting access of the same image, and every barrier whose stages cannot make its
// accesses. Lavapipe runs work in submission order, and the validation layer cannot see most
// shader accesses of this engine (bindless arrays, device addresses), so this is where a
// missing, too narrow or invalid barrier of a plan shows.
//
// The model, per image: the last write and what has made it available and visible (to which
// stages and accesses), and every read since, with the stages a barrier chain has ordered after
// it. A barrier reaches an earlier access when its source stages contain the access's stages,
// or meet a stage some earlier barrier ordered after the access. A layout transition is a write
// made by the barrier itself. An image's history before the execution is unknown: a write and a
// read in every stage, reached only by ALL_COMMANDS with MEMORY_WRITE.

#include "engine/render/RenderGraph.h"

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace orv::render::test {

using gpu::EAccess;
using gpu::EImageLayout;
using gpu::EPipelineStage;

inline constexpr auto kWriteBits = EAccess::ShaderWrite | EAccess::ColorAttachmentWrite |
                                   EAccess::DepthStencilAttachmentWrite | EAccess::TransferWrite | EAccess::HostWrite |
                                   EAccess::MemoryWrite;

inline bool Any(EPipelineStage stages)
{
    return stages != EPipelineStage::None;
}

inline bool Any(EAccess access)
{
    return access != EAccess::None;
}

inline constexpr auto kGraphicsStages = EPipelineStage::DrawIndirect | EPipelineStage::VertexInput |
                                        EPipelineStage::VertexShader | EPipelineStage::FragmentShader |
                                        EPipelineStage::EarlyFragmentTests | EPipelineStage::LateFragmentTests |
                                        EPipelineStage::ColorAttachmentOutput;

// The stages a mask stands for, with ALL_COMMANDS and ALL_GRAPHICS spelled out.
inline EPipelineStage Expand(EPipelineStage stages)
{
    if (Any(stages & EPipelineStage::AllCommands)) {
        return kGraphicsStages | EPipelineStage::TopOfPipe | EPipelineStage::ComputeShader |
               EPipelineStage::RayTracingShaderKHR | EPipelineStage::Transfer | EPipelineStage::BottomOfPipe |
               EPipelineStage::Host;
    }
    return Any(stages & EPipelineStage::AllGraphics) ? stages | kGraphicsStages : stages;
}

inline bool Contains(EPipelineStage mask, EPipelineStage stages)
{
    return (Expand(mask) & Expand(stages)) == Expand(stages);
}

// Whether `scope` names every bit of `access` (MEMORY_READ / MEMORY_WRITE name all reads / writes).
inline bool Contains(EAccess scope, EAccess access)
{
    auto covered = scope;
    if (Any(scope & EAccess::MemoryWrite)) {
        covered |= kWriteBits;
    }
    if (Any(scope & EAccess::MemoryRead)) {
        covered |= static_cast<EAccess>(~static_cast<std::uint32_t>(kWriteBits));
    }
    return (covered & access) == access;
}

// Whether each access bit is one some stage of the mask makes (Vulkan rejects the barrier
// otherwise); TOP_OF_PIPE and BOTTOM_OF_PIPE make none.
inline bool MakesAccesses(EPipelineStage stages, EAccess access)
{
    if (Any(stages & EPipelineStage::AllCommands)) {
        return true;
    }
    const auto s = Expand(stages);
    const auto shaders = EPipelineStage::VertexShader | EPipelineStage::FragmentShader | EPipelineStage::ComputeShader |
                         EPipelineStage::RayTracingShaderKHR;
    const std::pair<EAccess, EPipelineStage> makers[] = {
        {EAccess::IndirectCommandRead, EPipelineStage::DrawIndirect},
        {EAccess::IndexRead, EPipelineStage::VertexInput},
        {EAccess::VertexAttributeRead, EPipelineStage::VertexInput},
        {EAccess::UniformRead, shaders},
        {EAccess::ShaderRead, shaders},
        {EAccess::ShaderWrite, shaders},
        {EAccess::ColorAttachmentRead, EPipelineStage::ColorAttachmentOutput},
        {EAccess::ColorAttachmentWrite, EPipelineStage::ColorAttachmentOutput},
        {EAccess::DepthStencilAttachmentRead, EPipelineStage::EarlyFragmentTests | EPipelineStage::LateFragmentTests},
        {EAccess::DepthStencilAttachmentWrite, EPipelineStage::EarlyFragmentTests | EPipelineStage::LateFragmentTests},
        {EAccess::TransferRead, EPipelineStage::Transfer},
        {EAccess::TransferWrite, EPipelineStage::Transfer},
        {EAccess::HostRead, EPipelineStage::Host},
        {EAccess::HostWrite, EPipelineStage::Host},
    };
    for (const auto& [bit, makersOf] : makers) {
        if (Any(access & bit) && !Any(s & makersOf)) {
            return false;
        }
    }
    return true;
}

struct ModelRead {
    EPipelineStage stages;
    EPipelineStage chain = EPipelineStage::None; // stages ordered after it
};

struct ImageModel {
    EImageLayout layout = EImageLayout::General;
    // The last write (a layout transition has no stage of its own).
    EPipelineStage writeStages = EPipelineStage::AllCommands;
    EAccess writeAccess = EAccess::MemoryWrite;
    EPipelineStage writeChain = EPipelineStage::None;
    bool available = false;
    EPipelineStage visibleStages = EPipelineStage::None;
    EAccess visibleAccess = EAccess::None;
    std::vector<ModelRead> reads{{EPipelineStage::AllCommands}};
};

inline bool Reaches(EPipelineStage source, EPipelineStage stages, EPipelineStage chain)
{
    return (Any(stages) && Contains(source, stages)) || Any(Expand(source) & Expand(chain));
}

class Replay {
public:
    // What the model found wrong, each naming where.
    std::vector<std::string> failures;

    void Barrier(std::uint64_t image, const gpu::ImageBarrierDesc& desc, const std::string& where)
    {
        auto& m = m_Images[image];
        const bool transition = m.layout != desc.newLayout;
        if (!transition && !desc.force) {
            return; // the encoder records nothing
        }
        if (!MakesAccesses(desc.srcStage, desc.srcAccess) || !MakesAccesses(desc.dstStage, desc.dstAccess)) {
            Fail(where, image, "a barrier names accesses its stages do not make");
        }
        const bool writeReached = Reaches(desc.srcStage, m.writeStages, m.writeChain);
        if (transition) {
            for (const auto& read : m.reads) {
                if (!Reaches(desc.srcStage, read.stages, read.chain)) {
                    Fail(where, image, "transition after a read");
                }
            }
            if (!(writeReached && (m.available || Contains(desc.srcAccess, m.writeAccess)))) {
                Fail(where, image, "transition after a write");
            }
            m = ImageModel{.layout = desc.newLayout,
                           .writeStages = EPipelineStage::None,
                           .writeChain = desc.dstStage,
                           .available = true,
                           .visibleStages = desc.dstStage,
                           .visibleAccess = desc.dstAccess,
                           .reads = {}};
            return;
        }
        for (auto& read : m.reads) {
            if (Reaches(desc.srcStage, read.stages, read.chain)) {
                read.chain |= desc.dstStage;
            }
        }
        if (writeReached) {
            m.writeChain |= desc.dstStage;
            if (m.available || Contains(desc.srcAccess, m.writeAccess)) {
                m.available = true;
                m.visibleStages |= desc.dstStage;
                m.visibleAccess |= desc.dstAccess;
            }
        }
    }

    void Check(std::uint64_t image, const RGResourceState& use, const std::string& where)
    {
        auto& m = m_Images[image];
        if (m.layout != use.layout) {
            Fail(where, image, "layout");
        }
        if (!(m.available && Contains(m.visibleStages, use.stage) && Contains(m.visibleAccess, use.access))) {
            Fail(where, image, "the last write is not visible");
        }
        if (Any(use.access & kWriteBits)) {
            for (const auto& read : m.reads) {
                if (!Contains(read.chain, use.stage)) {
                    Fail(where, image, "write after a read");
                }
            }
        }
    }

    void Record(std::uint64_t image, const RGResourceState& use)
    {
        auto& m = m_Images[image];
        if (Any(use.access & kWriteBits)) {
            m = ImageModel{
                .layout = m.layout, .writeStages = use.stage, .writeAccess = use.access & kWriteBits, .reads = {}};
        } else {
            m.reads.push_back({use.stage});
        }
    }

    void Swap(std::uint64_t a, std::uint64_t b) { std::swap(m_Images[a], m_Images[b]); }

private:
    void Fail(const std::string& where, std::uint64_t image, const char* what)
    {
        failures.push_back(fmt::format("{}, image {:#018x}: {}", where, image, what));
    }

    std::map<std::uint64_t, ImageModel> m_Images;
};

// The accesses of one step's uses, checked after all of the step's barriers and then recorded;
// none of them is ordered against another of the same step (a shader reading and writing one
// image in place orders that itself).
inline void ReplayAccesses(Replay& replay, std::span<const RGResourceUse> uses, std::uint32_t kind,
                           const std::string& where)
{
    std::vector<std::pair<std::uint64_t, RGResourceState>> accesses;
    for (const auto& use : uses) {
        auto state = RenderGraph::s_StateForUsage(use.usage, use.write, kind);
        state.layout = RenderGraph::s_NeededLayout(use.usage);
        accesses.emplace_back(use.id, state);
    }
    for (const auto& [id, state] : accesses) {
        replay.Check(id, state, where);
    }
    for (const auto& [id, state] : accesses) {
        replay.Record(id, state);
    }
}

// One execution of a compiled plan as the graph records it: plan `plan` (see
// RGCompiledPass::plans), the bodies of the passes whose `bodies` entry is false skipped (their
// first barriers are still recorded, their later steps' are not), and the `drop`-th barrier
// recorded (counting from 0) left out. `owners`, if given, receives the index of the pass of
// each barrier recorded.
inline std::vector<std::string> ReplayPlan(const std::vector<RGCompiledPass>& passes, std::size_t plan,
                                           const std::vector<bool>& bodies, std::optional<std::size_t> drop = {},
                                           std::vector<std::size_t>* owners = nullptr)
{
    Replay replay;
    std::size_t recorded = 0;
    std::vector<std::size_t> passOf;
    const auto record = [&](const RGBarrier& barrier, std::size_t pass, const std::string& where) {
        passOf.push_back(pass);
        if (drop != recorded++) {
            replay.Barrier(barrier.id, barrier.desc, where);
        }
    };
    for (std::size_t i = 0; i < passes.size(); ++i) {
        const auto& pass = passes[i];
        for (const auto& [a, b] : pass.swaps) {
            replay.Swap(a, b);
        }
        const RGStepBarriers& steps = pass.plans.at(plan);
        for (std::size_t step = 0; step < steps.size(); ++step) {
            if (step > 0 && !bodies[i]) {
                break;
            }
            const auto where = fmt::format("'{}' step {}", pass.name, step + 1);
            for (const auto& barrier : steps[step]) {
                record(barrier, i, where);
            }
            if (bodies[i]) {
                ReplayAccesses(replay, RenderGraph::s_StepUses(pass, step),
                               static_cast<std::uint32_t>(pass.pipeline.index()), where);
            }
        }
    }
    if (owners) {
        *owners = std::move(passOf);
    }
    return replay.failures;
}

} // namespace orv::render::test

// Declaration builders and the compile step of the render graph. Nothing here touches a
// device: the plan is decided from the declarations alone.

#include "engine/render/RenderGraph.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace orv::render {

using gpu::EAccess;
using gpu::EImageLayout;
using gpu::EImageUsage;
using gpu::EPipelineStage;

namespace {

bool Has(EImageUsage usage, EImageUsage bit)
{
    return (usage & bit) != EImageUsage::None;
}

RGResourceUse& LastUse(RGPass& pass)
{
    if (pass.uses.empty()) {
        throw std::logic_error(
            fmt::format("RenderGraph: pass '{}' sets a load operation before declaring a use", pass.name));
    }
    return pass.uses.back();
}

EPipelineStage ShaderStageOfKind(std::uint32_t kind)
{
    switch (kind) {
    case kRGCompute:
        return EPipelineStage::ComputeShader;
    case kRGRaytracing:
        return EPipelineStage::RayTracingShaderKHR;
    case kRGNone:
        // A pass without pipeline reaches no image through a shader: a sampled or storage use
        // there puts the image in that layout for whatever comes next, in any stage (the
        // TRANSFER stage makes no shader access).
        return EPipelineStage::AllCommands;
    default:
        // Graphics passes read and write images from vertex programs too (displacement,
        // skinned streams), not only from fragment programs.
        return EPipelineStage::VertexShader | EPipelineStage::FragmentShader;
    }
}

// What the plan knows about an image between two barriers: the layout it is in and every
// stage and access that touched it since the last barrier (the readers some barrier already
// ordered after the last write), and the scope of that last write.
struct TrackedState {
    RGResourceState state;
    bool written = false;
    EPipelineStage writeStage = EPipelineStage::None;
    EAccess writeAccess = EAccess::None;
};

bool Covers(const RGResourceState& covered, const RGResourceState& use)
{
    return (covered.stage & use.stage) == use.stage && (covered.access & use.access) == use.access;
}

// Scope of a resource's first use in an execution: whatever touched the image before (the
// previous frame, the caller's own work, another transient that had the same pool image)
// must be finished and its writes visible.
constexpr EPipelineStage kUnknownStages = EPipelineStage::AllCommands;
constexpr EAccess kUnknownAccess = EAccess::MemoryWrite;

} // namespace

// --- RGPass builders ---------------------------------------------------------------------

RGPass& RGPass::Read(std::uint64_t id, EImageUsage usage)
{
    uses.push_back(RGResourceUse{id, usage, std::nullopt, false});
    return *this;
}

RGPass& RGPass::Read(std::uint64_t id, std::uint32_t usage)
{
    return Read(id, EImageUsage{usage});
}

RGPass& RGPass::Write(std::uint64_t id, EImageUsage usage, std::optional<RGImageDesc> desc)
{
    uses.push_back(RGResourceUse{id, usage, desc, true});
    return *this;
}

RGPass& RGPass::Write(std::uint64_t id, std::uint32_t usage, std::optional<RGImageDesc> desc)
{
    return Write(id, EImageUsage{usage}, desc);
}

RGPass& RGPass::Clear(const glm::vec4& colour)
{
    auto& use = LastUse(*this);
    use.loadOp = gpu::ELoadOp::Clear;
    use.clearValue = colour;
    return *this;
}

RGPass& RGPass::ClearDepth(float depth)
{
    auto& use = LastUse(*this);
    use.loadOp = gpu::ELoadOp::Clear;
    use.clearValue = depth;
    return *this;
}

RGPass& RGPass::Load()
{
    LastUse(*this).loadOp = gpu::ELoadOp::Load;
    return *this;
}

RGPass& RGPass::Render(std::function<void(const gpu::RenderEncoder&)> body)
{
    if (Kind() != kRGGraphics) {
        throw std::runtime_error("Trying to call Render on a non-graphics pipeline");
    }
    callback = std::move(body);
    return *this;
}

RGPass& RGPass::Compute(std::function<void(const gpu::ComputeEncoder&)> body)
{
    if (Kind() != kRGCompute) {
        throw std::runtime_error("Trying to call Compute on a non-compute pipeline");
    }
    callback = std::move(body);
    return *this;
}

RGPass& RGPass::Raytrace(std::function<void(const gpu::RaytracingEncoder&)> body)
{
    if (Kind() != kRGRaytracing) {
        throw std::runtime_error("Trying to call Raytrace on a non-raytracing pipeline");
    }
    callback = std::move(body);
    return *this;
}

RGPass& RGPass::Transfer(std::function<void(const gpu::TransferEncoder&)> body)
{
    if (Kind() != kRGNone) {
        throw std::runtime_error("Trying to call Transfer with a set pipeline");
    }
    callback = std::move(body);
    return *this;
}

RGPass& RGPass::Before(RGHook hook)
{
    before = std::move(hook);
    return *this;
}

RGPass& RGPass::After(RGHook hook)
{
    after = std::move(hook);
    return *this;
}

RGPass& RGPass::EnableIf(std::function<bool()> predicate)
{
    enable = std::move(predicate);
    return *this;
}

RGPass& RGPass::DeclareIf(std::function<bool()> predicate)
{
    enable = std::move(predicate);
    conditional = true;
    return *this;
}

RGPass& RGPass::Step()
{
    stepStarts.push_back(uses.size());
    return *this;
}

RGPass& RGPass::Swap(std::uint64_t a, std::uint64_t b)
{
    swaps.emplace_back(a, b);
    return *this;
}

// --- Compile rules -----------------------------------------------------------------------

std::uint32_t RenderGraph::s_ResolveSize(std::uint32_t extent, std::int32_t rule)
{
    if (rule == 0) {
        return extent;
    }
    if (rule > 0) {
        return static_cast<std::uint32_t>(rule);
    }
    const auto shift = static_cast<std::uint32_t>(std::min<std::int64_t>(-static_cast<std::int64_t>(rule), 31));
    return std::max<std::uint32_t>(extent >> shift, 1u);
}

RGResourceState RenderGraph::s_StateForUsage(EImageUsage usage, bool write, std::uint32_t kind)
{
    const auto shaderStage = ShaderStageOfKind(kind);
    std::optional<EImageLayout> layout;
    auto stage = EPipelineStage::None;
    auto access = EAccess::None;
    if (Has(usage, EImageUsage::ColorAttachment)) {
        layout = EImageLayout::ColorAttachmentOptimal;
        stage |= EPipelineStage::ColorAttachmentOutput;
        // A written attachment may also be read (loaded, blended): the barrier makes both visible.
        access |= write ? EAccess::ColorAttachmentRead | EAccess::ColorAttachmentWrite : EAccess::ColorAttachmentRead;
    }
    if (Has(usage, EImageUsage::DepthStencilAttachment)) {
        layout = write ? EImageLayout::DepthAttachmentOptimal : EImageLayout::DepthReadOnlyOptimal;
        stage |= EPipelineStage::EarlyFragmentTests | EPipelineStage::LateFragmentTests;
        // Loaded and depth-tested as well as written.
        access |= write ? EAccess::DepthStencilAttachmentRead | EAccess::DepthStencilAttachmentWrite
                        : EAccess::DepthStencilAttachmentRead;
    }
    if (Has(usage, EImageUsage::Sampled)) {
        layout = EImageLayout::ShaderReadOnlyOptimal;
        stage |= shaderStage;
        access |= EAccess::ShaderRead;
    }
    if (Has(usage, EImageUsage::Storage)) {
        layout = EImageLayout::General;
        stage |= shaderStage;
        access |= write ? EAccess::ShaderWrite : EAccess::ShaderRead;
    }
    if (Has(usage, EImageUsage::TransferSrc)) {
        layout = EImageLayout::TransferSrcOptimal;
        stage |= EPipelineStage::Transfer;
        access |= EAccess::TransferRead;
    }
    if (Has(usage, EImageUsage::TransferDst)) {
        layout = EImageLayout::TransferDstOptimal;
        stage |= EPipelineStage::Transfer;
        access |= EAccess::TransferWrite;
    }
    if (stage == EPipelineStage::None) {
        stage = EPipelineStage::TopOfPipe;
    }
    return {layout.value_or(EImageLayout::General), stage, access};
}

EImageLayout RenderGraph::s_NeededLayout(EImageUsage usage)
{
    if (Has(usage, EImageUsage::DepthStencilAttachment)) {
        return EImageLayout::DepthAttachmentOptimal;
    }
    if (Has(usage, EImageUsage::ColorAttachment)) {
        return EImageLayout::ColorAttachmentOptimal;
    }
    if (Has(usage, EImageUsage::Storage)) {
        return EImageLayout::General;
    }
    if (Has(usage, EImageUsage::Sampled)) {
        return EImageLayout::ShaderReadOnlyOptimal;
    }
    if (Has(usage, EImageUsage::TransferSrc)) {
        return EImageLayout::TransferSrcOptimal;
    }
    if (Has(usage, EImageUsage::TransferDst)) {
        return EImageLayout::TransferDstOptimal;
    }
    return EImageLayout{0};
}

std::span<const RGResourceUse> RenderGraph::s_StepUses(const RGCompiledPass& pass, std::size_t step)
{
    const std::span<const RGResourceUse> uses(pass.uses);
    const std::size_t begin = step == 0 ? 0 : pass.stepStarts.at(step - 1);
    const std::size_t end = step < pass.stepStarts.size() ? pass.stepStarts[step] : uses.size();
    return uses.subspan(begin, end - begin);
}

EImageUsage RenderGraph::s_PoolUsage(EImageUsage usage, gpu::EFormat format)
{
    constexpr auto transfer = EImageUsage::TransferSrc | EImageUsage::TransferDst | EImageUsage::Sampled;
    if (Has(usage, EImageUsage::DepthStencilAttachment) || format == gpu::EFormat::D32Sfloat) {
        return transfer | EImageUsage::DepthStencilAttachment;
    }
    return transfer | EImageUsage::Storage | EImageUsage::ColorAttachment;
}

namespace {

// The barriers of every pass and step of one plan, in which pass i is declared when
// `declared[i]` is set. A pass left out still swaps (its swaps are part of the frame's
// bookkeeping, not of its uses).
std::vector<RGStepBarriers> PlanBarriers(const std::vector<RGPass>& passes, const std::vector<bool>& declared)
{
    // Per image: the last recorded use (shared by all passes of the plan).
    std::unordered_map<std::uint64_t, TrackedState> tracked;
    std::vector<RGStepBarriers> barriers(passes.size());
    for (std::size_t i = 0; i < passes.size(); ++i) {
        const auto& pass = passes[i];
        // Swaps happen before the pass's barriers: the tracked states follow the images.
        for (const auto& [a, b] : pass.swaps) {
            auto stateA = tracked.extract(a);
            auto stateB = tracked.extract(b);
            if (!stateA.empty()) {
                stateA.key() = b;
                tracked.insert(std::move(stateA));
            }
            if (!stateB.empty()) {
                stateB.key() = a;
                tracked.insert(std::move(stateB));
            }
        }
        auto& steps = barriers[i];
        steps.resize(pass.stepStarts.size() + 1);
        if (!declared[i]) {
            continue;
        }
        const auto kind = pass.Kind();
        for (std::size_t u = 0; u < pass.uses.size(); ++u) {
            const auto& use = pass.uses[u];
            const auto step = static_cast<std::size_t>(
                std::upper_bound(pass.stepStarts.begin(), pass.stepStarts.end(), u) - pass.stepStarts.begin());
            auto& out = steps[step];
            const auto needed = RenderGraph::s_NeededLayout(use.usage);
            auto target = RenderGraph::s_StateForUsage(use.usage, use.write, kind);
            target.layout = needed;
            const auto previous = tracked.find(use.id);
            if (previous == tracked.end()) {
                // First use in the execution: wait for whatever touched the image before,
                // and record the barrier even when the image already has the layout.
                out.push_back({use.id, {kUnknownStages, kUnknownAccess, target.stage, target.access, needed, true}});
                tracked.emplace(use.id, use.write ? TrackedState{target, true, target.stage, target.access}
                                                  : TrackedState{target, false, kUnknownStages, kUnknownAccess});
                continue;
            }
            auto& state = previous->second;
            if (state.state.layout == needed && !state.written && !use.write) {
                // A read after reads in one layout: nothing when an earlier barrier already
                // ordered this stage and access after the last write. A reader in another
                // stage waits for that write itself, chained through the earlier readers'
                // stages to the layout change. Later writers wait for all of them.
                if (!Covers(state.state, target)) {
                    out.push_back({use.id,
                                   {state.writeStage | state.state.stage, state.writeAccess, target.stage,
                                    target.access, needed, true}});
                }
                state.state.stage |= target.stage;
                state.state.access |= target.access;
                continue;
            }
            // A layout change, or a write on either side: the later use waits for the
            // earlier ones (forced when the layout stays, so that it is still recorded).
            const bool sameLayout = state.state.layout == needed;
            out.push_back(
                {use.id, {state.state.stage, state.state.access, target.stage, target.access, needed, sameLayout}});
            state = use.write ? TrackedState{target, true, target.stage, target.access}
                              : TrackedState{target, false, state.written ? state.state.stage : state.writeStage,
                                             state.written ? state.state.access : state.writeAccess};
        }
    }
    return barriers;
}

} // namespace

std::vector<RGCompiledPass> RenderGraph::s_CompilePasses(std::vector<RGPass>& passes, RGPersistentTable& persistent)
{
    if (passes.empty()) {
        return {};
    }

    // 1. One summary per resource id over every use.
    std::unordered_map<std::uint64_t, RGResourceInfo> summaries;
    for (std::size_t i = 0; i < passes.size(); ++i) {
        const auto index = static_cast<std::int64_t>(i);
        for (const auto& use : passes[i].uses) {
            auto& info = summaries[use.id];
            if (!persistent.contains(use.id)) {
                if (info.first == -1) {
                    info.first = index;
                }
                info.last = index;
            }
            info.usage |= use.usage;
            info.written = info.written || use.write;
            if (use.desc) {
                if (!info.hasDesc) {
                    info.desc = *use.desc;
                    info.hasDesc = true;
                } else if (!(info.desc == *use.desc)) {
                    throw std::runtime_error("Image format/size mismatch");
                }
            }
        }
    }

    // 2. Persistent images no pass uses are dropped; the others learn their usage.
    for (auto it = persistent.begin(); it != persistent.end();) {
        const auto summary = summaries.find(it->first);
        if (summary == summaries.end()) {
            it = persistent.erase(it);
        } else {
            it->second.usage = summary->second.usage;
            ++it;
        }
    }

    // 3. Transient images live from their first pass to their last.
    std::vector<std::vector<std::uint64_t>> acquireIds(passes.size());
    std::vector<std::vector<std::uint64_t>> releaseIds(passes.size());
    for (const auto& [id, info] : summaries) {
        if (!info.written || persistent.contains(id)) {
            continue;
        }
        if (!info.hasDesc) {
            throw std::runtime_error("Transient image has no info");
        }
        if (info.desc.external || info.first == -1 || info.last == -1) {
            continue;
        }
        acquireIds[static_cast<std::size_t>(info.first)].push_back(id);
        releaseIds[static_cast<std::size_t>(info.last)].push_back(id);
    }

    // Swaps exchange persistent images only (checked before any pass is consumed).
    for (const auto& pass : passes) {
        for (const auto& [a, b] : pass.swaps) {
            if (!persistent.contains(a) || !persistent.contains(b)) {
                throw std::runtime_error("Cannot swap non-persistent resources");
            }
        }
    }

    // 4. Per pass: pool traffic, barriers, swaps and attachments.
    std::size_t conditionals = 0;
    for (const auto& pass : passes) {
        conditionals += pass.conditional ? 1 : 0;
        if (!pass.stepStarts.empty() && pass.Kind() != kRGCompute && pass.Kind() != kRGRaytracing) {
            throw std::runtime_error(
                fmt::format("RenderGraph: pass '{}' declares steps, which only compute and ray-tracing passes can "
                            "have",
                            pass.name));
        }
    }
    if (conditionals > kRGMaxConditionalPasses) {
        throw std::runtime_error(fmt::format("RenderGraph: {} passes are declared conditionally, at most {} may be",
                                             conditionals, kRGMaxConditionalPasses));
    }
    // One plan per set of conditional passes an execution may declare.
    std::vector<std::vector<RGStepBarriers>> plans;
    for (std::size_t mask = 0; mask < (std::size_t{1} << conditionals); ++mask) {
        std::vector<bool> declared;
        std::size_t bit = 0;
        for (const auto& pass : passes) {
            if (!pass.conditional) {
                declared.push_back(true);
                continue;
            }
            declared.push_back(((mask >> bit) & 1u) != 0);
            ++bit;
        }
        plans.push_back(PlanBarriers(passes, declared));
    }

    std::vector<RGCompiledPass> compiled;
    compiled.reserve(passes.size());
    for (std::size_t i = 0; i < passes.size(); ++i) {
        auto& pass = passes[i];
        RGCompiledPass out;
        out.name = pass.name;
        out.uses = pass.uses;
        out.stepStarts = pass.stepStarts;
        out.conditional = pass.conditional;
        for (const auto& plan : plans) {
            out.plans.push_back(plan[i]);
        }
        out.barriers = out.plans.back().front();

        for (const auto id : acquireIds[i]) {
            const auto& info = summaries.at(id);
            out.acquires.push_back({id, info.usage, info.desc.format, info.desc.width, info.desc.height});
        }

        out.swaps = pass.swaps;

        out.releases = std::move(releaseIds[i]);

        for (const auto& use : pass.uses) {
            if (!use.write) {
                continue;
            }
            const RGAttachment attachment{use.id, use.loadOp, use.storeOp, use.clearValue};
            if (Has(use.usage, EImageUsage::ColorAttachment)) {
                out.colorAttachments.push_back(attachment);
            } else if (Has(use.usage, EImageUsage::DepthStencilAttachment)) {
                out.depthAttachment = attachment;
            }
        }

        out.pipeline = std::move(pass.pipeline);
        out.callback = std::move(pass.callback);
        out.before = std::move(pass.before);
        out.after = std::move(pass.after);
        out.enable = std::move(pass.enable);
        compiled.push_back(std::move(out));
    }

    // 5. The declarations are consumed.
    passes.clear();
    return compiled;
}

} // namespace orv::render

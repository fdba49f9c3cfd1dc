// The render graph's device side: its data, the per-frame replay of the compiled plan and
// the lookups pass bodies use.

#include "engine/render/RenderGraph.h"

#include "engine/gpu/Device.h"
#include "engine/gpu/Image.h"
#include "engine/gpu/TimestampQueries.h"
#include "engine/render/RenderGraphResourcePool.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <memory_resource>
#include <stdexcept>

namespace orv::render {

namespace {

// Emptied and refilled by every execution; its nodes come back from a pool of their own, so
// a steady frame allocates none.
using BindingTable = std::pmr::unordered_map<std::uint64_t, gpu::Image*>;

// A missing id and an id bound to a null image both throw, naming the graph, the pass and the id
// as 16 hex digits.
gpu::Image& BoundImage(const BindingTable& bindings, const std::string& graph, const RGCompiledPass& pass,
                       std::uint64_t id)
{
    const auto it = bindings.find(id);
    if (it == bindings.end() || !it->second) {
        throw std::runtime_error(fmt::format("RenderGraph '{}': pass '{}' uses resource {:#018x}, which has no image",
                                             graph, pass.name, id));
    }
    return *it->second;
}

// The render area is the part every attachment covers; a pass without attachments (one that
// only writes storage images from its fragments) renders over the graph extent.
void BuildRenderPassDesc(gpu::RenderPassDesc& desc, const RGCompiledPass& pass, const BindingTable& bindings,
                         std::uint32_t extentWidth, std::uint32_t extentHeight)
{
    desc.pipeline = std::get<kRGGraphics>(pass.pipeline).get();
    desc.x = 0;
    desc.y = 0;
    // Starting at the largest uint32 lets the first attachment set the size, and each later one
    // can only shrink it. Example: colour 1920x1080 with depth 1280x720 gives 1280x720.
    desc.width = std::numeric_limits<std::uint32_t>::max();
    desc.height = std::numeric_limits<std::uint32_t>::max();
    desc.layerCount = 1;
    desc.colorAttachments.clear();
    desc.depthAttachment.reset();
    const auto fit = [&](const gpu::Image& image) {
        desc.width = std::min(desc.width, image.GetWidth());
        desc.height = std::min(desc.height, image.GetHeight());
    };
    for (const auto& attachment : pass.colorAttachments) {
        // at throws std::out_of_range when nothing is bound to the attachment's id, without the
        // message BoundImage gives.
        gpu::Image* image = bindings.at(attachment.id);
        fit(*image);
        gpu::ColorAttachmentDesc colour{image, attachment.loadOp, attachment.storeOp, glm::vec4(0, 0, 0, 1)};
        // A Clear load needs a colour clear value here (std::get throws std::bad_variant_access on
        // a depth value); other loads keep the default (0,0,0,1).
        if (attachment.loadOp == gpu::ELoadOp::Clear) {
            colour.clearColor = std::get<glm::vec4>(attachment.clearValue);
        }
        desc.colorAttachments.push_back(colour);
    }
    if (pass.depthAttachment) {
        const auto& attachment = *pass.depthAttachment;
        gpu::Image* image = bindings.at(attachment.id);
        fit(*image);
        gpu::DepthAttachmentDesc depth{image, attachment.loadOp, attachment.storeOp, 1.0f};
        if (attachment.loadOp == gpu::ELoadOp::Clear) {
            depth.clearDepth = std::get<float>(attachment.clearValue);
        }
        desc.depthAttachment = depth;
    }
    // Without attachments the sizes would stay at the uint32 maximum, so the graph extent replaces
    // them.
    if (pass.colorAttachments.empty() && !pass.depthAttachment) {
        desc.width = extentWidth;
        desc.height = extentHeight;
    }
}

// Runs after everything recorded before; the first pass that uses the image waits for the
// clear through its first-use barrier (which waits for all earlier commands).
void ClearNewImage(const gpu::CommandEncoder& encoder, gpu::Image& image, const RGClearValue& value)
{
    // Variant index 0 is a colour clear and anything else a depth clear, matching RGClearValue's
    // order.
    encoder.TransitionImage(image, gpu::EImageLayout::TransferDstOptimal);
    encoder.TransferPass([&](const gpu::TransferEncoder& transfer) {
        if (value.index() == 0) {
            transfer.ClearColor(image, std::get<glm::vec4>(value));
        } else {
            transfer.ClearDepth(image, std::get<float>(value));
        }
    });
}

} // namespace

struct RenderGraph::Data {
    explicit Data(gpu::Device& owner) : device(owner), pool(owner) {}

    gpu::Device& device;
    ResourcePool pool;
    std::vector<RGPass> passes;
    std::vector<RGCompiledPass> compiled;
    RGPersistentTable persistent;
    // Declared before `bindings`, so it is destroyed after the map whose nodes it supplies.
    std::pmr::unsynchronized_pool_resource bindingNodes;
    BindingTable bindings{&bindingNodes};
    // The pass whose hooks and body are running, if any, the step its body is in, the plan
    // of the execution and the encoder it records on.
    const RGCompiledPass* running = nullptr;
    std::size_t step = 0;
    // Bit i holds the result of the i-th conditional pass's predicate and selects the entry of
    // each pass's plans.
    std::size_t plan = 0;
    const gpu::CommandEncoder* encoder = nullptr;
    // Per compiled pass: whether this execution runs it (conditional passes decide first).
    std::vector<char> enabled;
    // The description of the graphics pass being recorded, reused from pass to pass.
    gpu::RenderPassDesc renderPass;
    // The extent from the latest MatchSize binding; zero until the first execution.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // "RenderGraph::Execute: {name}", rebuilt only when the name changes.
    std::string label;
    std::string labelName;
    std::unique_ptr<RGPassTimer> timer; // null while pass timing is off
};

RenderGraph::RenderGraph(gpu::Device& device) : m_Data(std::make_unique<Data>(device)), m_Name("RenderGraph")
{}

RenderGraph::~RenderGraph() = default;

RGPass& RenderGraph::AddPass(const std::string& name, RGPipeline&& pipeline)
{
    auto& pass = m_Data->passes.emplace_back();
    pass.name = name;
    pass.pipeline = std::move(pipeline);
    return pass;
}

RGPass& RenderGraph::AddPass(const std::string& name)
{
    return AddPass(name, RGPipeline{std::monostate{}});
}

void RenderGraph::AddPersistentImage(std::uint64_t id, gpu::EFormat format)
{
    // Size rules 0 mean the graph extent on both axes. Compilation fills the usage. Declaring an
    // id again resets its entry, clearOnCreate included.
    m_Data->persistent[id] = RGPersistentImage{nullptr, gpu::EImageUsage::None, format, 0, 0, 0, 0};
}

void RenderGraph::ClearPersistentOnCreate(std::uint64_t id, const RGClearValue& value)
{
    // at throws std::out_of_range for an id not declared with AddPersistentImage.
    m_Data->persistent.at(id).clearOnCreate = value;
}

void RenderGraph::Compile()
{
    // s_CompilePasses consumes the declared passes, and the result is appended after any passes
    // already compiled.
    auto compiled = s_CompilePasses(m_Data->passes, m_Data->persistent);
    for (auto& pass : compiled) {
        m_Data->compiled.push_back(std::move(pass));
    }
}

void RenderGraph::Execute(const gpu::CommandEncoder& encoder, const std::vector<RGBinding>& bindings)
{
    auto& data = *m_Data;
    // Compiles lazily. A graph without passes returns before touching the bindings or opening a
    // label.
    if (data.compiled.empty()) {
        Compile();
    }
    if (data.compiled.empty()) {
        return;
    }

    data.bindings.clear();
    data.running = nullptr;
    data.width = 0;
    data.height = 0;

    for (const auto& binding : bindings) {
        // Only a binding with a non-null image sets the extent; when several do, the last one
        // wins.
        if (binding.flags == MatchSize && binding.image) {
            data.width = binding.image->GetWidth();
            data.height = binding.image->GetHeight();
        }
        // Null images are stored too, so BoundImage and GetBindlessIndex treat them as unbound.
        data.bindings[binding.id] = binding.image;
    }
    if (data.width == 0 || data.height == 0) {
        throw std::runtime_error("RenderGraph needs a binding with the MatchSize flag");
    }

    // The label string is rebuilt only when the name changes, so a steady frame does not format it
    // again.
    if (data.label.empty() || data.labelName != m_Name) {
        data.label = fmt::format("RenderGraph::Execute: {}", m_Name);
        data.labelName = m_Name;
    }
    encoder.BeginLabel(data.label, glm::vec4(1.0f));

    for (auto& [id, entry] : data.persistent) {
        // Example: with a 1920x1080 extent, rules -2 and -2 resolve to 480x270. A change in extent
        // gives the entry back to the pool and takes a new image.
        const auto width = s_ResolveSize(data.width, entry.widthRule);
        const auto height = s_ResolveSize(data.height, entry.heightRule);
        if (entry.image && (entry.width != width || entry.height != height)) {
            data.pool.Release(entry.image);
            entry.image = nullptr;
        }
        if (!entry.image) {
            entry.image = data.pool.Acquire(entry.usage, entry.format, {width, height});
            entry.width = width;
            entry.height = height;
            // The clear is recorded before any pass and inside the graph's label, so each new
            // image starts from a known value.
            if (entry.clearOnCreate) {
                ClearNewImage(encoder, *entry.image, *entry.clearOnCreate);
            }
        }
        // Persistent images overwrite any caller binding with the same id.
        data.bindings[id] = entry.image;
    }

    if (data.timer) {
        data.timer->BeginExecution(encoder, data.compiled);
    }

    // The conditional passes' predicates choose the plan before any pass runs.
    data.plan = 0;
    // Predicates of conditional passes run here once, in compiled order, each taking the next bit.
    // Example: results true, false, true give plan 0b101 = 5.
    data.enabled.assign(data.compiled.size(), 0);
    for (std::size_t i = 0, bit = 0; i < data.compiled.size(); ++i) {
        const auto& pass = data.compiled[i];
        if (pass.conditional) {
            data.enabled[i] = pass.enable();
            data.plan |= static_cast<std::size_t>(data.enabled[i] != 0) << bit++;
        }
    }
    data.encoder = &encoder;

    for (auto& pass : data.compiled) {
        const auto index = static_cast<std::size_t>(&pass - data.compiled.data());
        // Ordinary passes ask their predicate only when their turn comes; conditional passes reuse
        // the decision made above.
        const bool enabled = pass.conditional ? data.enabled[index] != 0 : (!pass.enable || pass.enable());
        if (enabled) {
            encoder.BeginLabel(pass.name, glm::vec4(1.0f));
            if (data.timer) {
                data.timer->BeginPass(encoder, static_cast<std::size_t>(&pass - data.compiled.data()));
            }
        }

        // Swaps, acquires, barriers and releases also run for disabled passes, so image lifetimes
        // and the barrier chain of later passes stay as planned. Only labels, timing, hooks and
        // the body are skipped. Both ids are in `bindings` from the persistent loop, and swapping
        // the entries carries clearOnCreate along.
        for (const auto& [a, b] : pass.swaps) {
            std::swap(data.persistent.at(a), data.persistent.at(b));
            std::swap(data.bindings[a], data.bindings[b]);
        }

        for (const auto& transient : pass.acquires) {
            const std::pair size{s_ResolveSize(data.width, transient.widthRule),
                                 s_ResolveSize(data.height, transient.heightRule)};
            // The pool image replaces whatever was bound under the id, with its size resolved
            // against this execution's extent.
            data.bindings[transient.id] = data.pool.Acquire(transient.usage, transient.format, size);
        }

        // front() holds the barriers before the body; NextStep records the later entries.
        const RGStepBarriers& steps = pass.plans[data.plan];
        for (const auto& barrier : steps.front()) {
            encoder.TransitionImage(BoundImage(data.bindings, m_Name, pass, barrier.id), barrier.desc);
        }

        if (enabled) {
            // `running` and `step` let NextStep and GetBindlessIndex check calls against this
            // pass's current step.
            data.running = &pass;
            data.step = 0;
            if (pass.before) {
                pass.before(encoder);
            }
            switch (pass.pipeline.index()) {
            case kRGGraphics: {
                const auto& body = std::get<std::function<void(const gpu::RenderEncoder&)>>(pass.callback);
                auto& desc = data.renderPass;
                BuildRenderPassDesc(desc, pass, data.bindings, data.width, data.height);
                encoder.RenderPass(desc, [&](const gpu::RenderEncoder& render) {
                    // The viewport (depth range 0 to 1) and the scissor both match the render area
                    // before the body records anything.
                    render.SetViewport({static_cast<float>(desc.x), static_cast<float>(desc.y)},
                                       {static_cast<float>(desc.width), static_cast<float>(desc.height)}, {0.0f, 1.0f});
                    render.SetScissor({desc.x, desc.y}, {desc.width, desc.height});
                    body(render);
                });
                break;
            }
            case kRGCompute: {
                const auto& body = std::get<std::function<void(const gpu::ComputeEncoder&)>>(pass.callback);
                encoder.ComputePass({std::get<kRGCompute>(pass.pipeline).get()}, body);
                break;
            }
            case kRGRaytracing: {
                const auto& body = std::get<std::function<void(const gpu::RaytracingEncoder&)>>(pass.callback);
                encoder.RaytracingPass(*std::get<kRGRaytracing>(pass.pipeline), body);
                break;
            }
            // kRGNone passes run as transfer work, and their callback must hold the transfer
            // alternative.
            default: {
                const auto& body = std::get<std::function<void(const gpu::TransferEncoder&)>>(pass.callback);
                encoder.TransferPass(body);
                break;
            }
            }
            // The body must end on the last declared step. Example: 3 steps with one NextStep call
            // leaves step at 1 and throws "declares 3 steps and its body entered 2".
            if (data.step + 1 != steps.size()) {
                throw std::logic_error(fmt::format("RenderGraph '{}': pass '{}' declares {} steps and its body "
                                                   "entered {}",
                                                   m_Name, pass.name, steps.size(), data.step + 1));
            }
            if (pass.after) {
                pass.after(encoder);
            }
            data.running = nullptr;
            if (data.timer) {
                data.timer->EndPass(encoder);
            }
        }

        // A transient goes back to the pool after its last pass, and its binding is erased, so a
        // later GetImage for that id throws.
        for (const auto id : pass.releases) {
            const auto it = data.bindings.find(id);
            if (it != data.bindings.end()) {
                data.pool.Release(it->second);
                data.bindings.erase(it);
            }
        }

        if (enabled) {
            encoder.EndLabel();
        }
    }

    // Runs once per execution, after every pass has given back its transient images.
    data.pool.Upkeep();
    encoder.EndLabel();
}

bool RenderGraph::SetPassTiming(bool enabled)
{
    // Returns whether the request was honoured: turning timing off always returns true, and
    // turning it on for a device without timestamp support returns false with the timer removed.
    if (!enabled || !gpu::TimestampQueries::s_Supported(m_Data->device)) {
        m_Data->timer.reset();
        return !enabled;
    }
    if (!m_Data->timer) {
        m_Data->timer = std::make_unique<RGPassTimer>(m_Data->device);
    }
    return true;
}

const std::vector<RGPassTiming>& RenderGraph::GetPassTimings() const
{
    // A static empty vector keeps the returned reference valid while timing is off.
    static const std::vector<RGPassTiming> kNone;
    return m_Data->timer ? m_Data->timer->Latest(m_Data->compiled) : kNone;
}

gpu::Image* RenderGraph::GetImage(std::uint64_t id) const
{
    // Throws for ids never bound and for released transients; returns null for an id bound to a
    // null image.
    const auto it = m_Data->bindings.find(id);
    if (it == m_Data->bindings.end()) {
        throw std::runtime_error("Unknown resource ID");
    }
    return it->second;
}

// Falls back to the persistent table, which holds the current image even when the id is missing
// from `bindings`, for example before the first execution.
gpu::Image* RenderGraph::FindImage(std::uint64_t id) const
{
    if (const auto it = m_Data->bindings.find(id); it != m_Data->bindings.end()) {
        return it->second;
    }
    const auto persistent = m_Data->persistent.find(id);
    return persistent != m_Data->persistent.end() ? persistent->second.image : nullptr;
}

std::int32_t RenderGraph::GetBindlessIndex(std::uint64_t id) const
{
    // Outside a pass body there is no check. Inside one, the check comes before the lookup, so an
    // undeclared id throws even when an image is bound to it.
    const auto* running = m_Data->running;
    if (running) {
        const auto uses = s_StepUses(*running, m_Data->step);
        if (std::none_of(uses.begin(), uses.end(), [id](const RGResourceUse& use) { return use.id == id; })) {
            throw std::logic_error(fmt::format("RenderGraph '{}': pass '{}' takes the bindless slot of resource "
                                               "{:#018x}, which it does not declare (in step {})",
                                               m_Name, running->name, id, m_Data->step + 1));
        }
    }
    const auto it = m_Data->bindings.find(id);
    if (it == m_Data->bindings.end() || !it->second) {
        // -1 also covers an id bound to a null image.
        return -1;
    }
    return it->second->GetBindlessHandle().index;
}

std::pair<std::uint32_t, std::uint32_t> RenderGraph::GetExtent() const
{
    return {m_Data->width, m_Data->height};
}

void RenderGraph::NextStep() const
{
    auto& data = *m_Data;
    if (!data.running) {
        throw std::logic_error(fmt::format("RenderGraph '{}': NextStep outside a pass body", m_Name));
    }
    const RGStepBarriers& steps = data.running->plans[data.plan];
    // Example: with 2 steps, the first call moves step from 0 to 1 and a second call throws.
    if (data.step + 1 >= steps.size()) {
        throw std::logic_error(fmt::format("RenderGraph '{}': pass '{}' declares {} steps; its body asks for one more",
                                           m_Name, data.running->name, steps.size()));
    }
    ++data.step;
    // The new step's barriers are recorded on the execution's encoder, between the body's
    // dispatches.
    for (const auto& barrier : steps[data.step]) {
        data.encoder->TransitionImage(BoundImage(data.bindings, m_Name, *data.running, barrier.id), barrier.desc);
    }
}

const std::vector<RGCompiledPass>& RenderGraph::GetCompiledPasses() const
{
    return m_Data->compiled;
}

const RGPersistentTable& RenderGraph::GetPersistentImages() const
{
    return m_Data->persistent;
}

RenderGraph::ResourcePool& RenderGraph::GetPool() const
{
    return m_Data->pool;
}

} // namespace orv::render

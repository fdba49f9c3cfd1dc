#pragma once

// A render graph: GPU work described once as an ordered list of named passes over images named
// by 64-bit resource ids (orv::HashString of their names), compiled once into a fixed per-pass
// plan (pool images to take and give back, barriers, attachments, persistent-image swaps) and
// replayed every frame with the images the caller binds.
//
// The compile step is pure bookkeeping and needs no device: the static s_... functions below
// hold its rules and can be called on their own.

#include "engine/gpu/CommandEncoder.h"
#include "engine/gpu/Enums.h"
#include "engine/gpu/Pipeline.h"
#include "engine/render/RenderGraphTiming.h"

#include <glm/vec4.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace orv::gpu {
class Device;
class Image;
} // namespace orv::gpu

namespace orv::render {

// How the graph makes an image it owns. Size rules apply per axis against the graph extent:
// 0 is the extent, a positive value is pixels, -n is the extent shifted right by min(n, 31)
// and at least 1. An external resource comes from a binding; its other fields are ignored.
struct RGImageDesc {
    gpu::EFormat format = gpu::EFormat::Undefined;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool external = false;

    bool operator==(const RGImageDesc&) const = default;
};

// Clear value of an attachment: a colour (alternative 0) or a depth (alternative 1).
using RGClearValue = std::variant<glm::vec4, float>;

// One declared use of a resource by a pass.
struct RGResourceUse {
    std::uint64_t id = 0;
    gpu::EImageUsage usage = gpu::EImageUsage::None;
    std::optional<RGImageDesc> desc;
    bool write = false;
    gpu::ELoadOp loadOp = gpu::ELoadOp::DontCare;
    gpu::EStoreOp storeOp = gpu::EStoreOp::Store;
    RGClearValue clearValue = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
};

// The pipeline a pass runs with; the alternative's index is the pass's pipeline kind.
using RGPipeline = std::variant<std::unique_ptr<gpu::GraphicsPipeline>, std::unique_ptr<gpu::ComputePipeline>,
                                std::unique_ptr<gpu::RaytracingPipeline>, std::monostate>;

enum RGPipelineKind : std::uint32_t {
    kRGGraphics = 0,
    kRGCompute = 1,
    kRGRaytracing = 2,
    kRGNone = 3,
};

// The pass body, one callable per encoder kind.
using RGCallback =
    std::variant<std::function<void(const gpu::RenderEncoder&)>, std::function<void(const gpu::ComputeEncoder&)>,
                 std::function<void(const gpu::TransferEncoder&)>, std::function<void(const gpu::RaytracingEncoder&)>>;

using RGHook = std::function<void(const gpu::CommandEncoder&)>;

// One declared pass. The builders return the pass itself so that declarations chain.
struct RGPass {
    std::string name;
    std::vector<RGResourceUse> uses;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> swaps;
    RGCallback callback;
    RGHook before;
    RGHook after;
    std::function<bool()> enable;
    RGPipeline pipeline = std::monostate{};
    // Where each step after the first begins in `uses` (see Step).
    std::vector<std::size_t> stepStarts;
    // Declared only in the executions its predicate allows (see DeclareIf).
    bool conditional = false;

    RGPass& Read(std::uint64_t id, gpu::EImageUsage usage);
    RGPass& Read(std::uint64_t id, std::uint32_t usage);
    RGPass& Write(std::uint64_t id, gpu::EImageUsage usage, std::optional<RGImageDesc> desc = std::nullopt);
    RGPass& Write(std::uint64_t id, std::uint32_t usage, std::optional<RGImageDesc> desc = std::nullopt);

    // Modify the last declared use.
    RGPass& Clear(const glm::vec4& colour);
    RGPass& ClearDepth(float depth);
    RGPass& Load();

    // Set the body; each requires a pipeline of the matching kind (Transfer: none).
    RGPass& Render(std::function<void(const gpu::RenderEncoder&)> body);
    RGPass& Compute(std::function<void(const gpu::ComputeEncoder&)> body);
    RGPass& Raytrace(std::function<void(const gpu::RaytracingEncoder&)> body);
    RGPass& Transfer(std::function<void(const gpu::TransferEncoder&)> body);

    RGPass& Before(RGHook hook);
    RGPass& After(RGHook hook);
    RGPass& EnableIf(std::function<bool()> predicate);
    // Like EnableIf, but an execution where `predicate` is false leaves the pass out of its
    // plan altogether: no barrier for its uses, and the other passes' barriers planned as if
    // it were not declared (so a pass that rarely runs does not move images every frame). The
    // predicates of such passes are called when the execution starts; a graph has at most
    // kRGMaxConditionalPasses of them.
    RGPass& DeclareIf(std::function<bool()> predicate);
    // Opens the next step of a compute or ray-tracing pass: the uses declared after it are
    // those of the dispatches the body records after calling RenderGraph::NextStep, and the
    // graph places the barriers between the steps (chained dispatches over the same images).
    // The uses before the first Step are the first step's.
    RGPass& Step();
    // Both ids must be persistent images; they exchange their images when the pass comes up.
    RGPass& Swap(std::uint64_t a, std::uint64_t b);

    std::uint32_t Kind() const { return static_cast<std::uint32_t>(pipeline.index()); }
};

// The only binding flag: the binding that gives the graph its extent.
inline constexpr std::uint32_t MatchSize = 1;

// An image supplied by the caller of Execute (not owned).
struct RGBinding {
    std::uint64_t id = 0;
    gpu::Image* image = nullptr;
    std::uint32_t flags = 0;
};

// An image kept across executions; it always follows the graph extent. With a clear colour,
// every image it gets (the first one, and a new one after each resize) is cleared to it
// before the first pass of that execution, so that passes may read it before they write it
// (histories); without one its content starts undefined. Depth images take no clear colour.
struct RGPersistentImage {
    gpu::Image* image = nullptr;                     // owned by the graph's pool; null until the first execution
    gpu::EImageUsage usage = gpu::EImageUsage::None; // OR of every declared use, set by compilation
    gpu::EFormat format = gpu::EFormat::Undefined;
    std::int32_t widthRule = 0;
    std::int32_t heightRule = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // When set, every new image of the entry (first execution, extent change) is cleared to
    // it before any pass runs, so a history never starts from a pool image's old texels.
    std::optional<RGClearValue> clearOnCreate;
};

// Compile-time summary of one resource id over all declared uses.
struct RGResourceInfo {
    std::int64_t first = -1; // first pass index, -1 = none (persistent images have none)
    std::int64_t last = -1;
    RGImageDesc desc;
    bool hasDesc = false;
    gpu::EImageUsage usage = gpu::EImageUsage::None;
    bool written = false;
};

// What one use needs of an image.
struct RGResourceState {
    gpu::EImageLayout layout = gpu::EImageLayout::General;
    gpu::EPipelineStage stage = gpu::EPipelineStage::None;
    gpu::EAccess access = gpu::EAccess::None;

    bool operator==(const RGResourceState&) const = default;
};

// A pool image taken before a pass.
struct RGTransientImage {
    std::uint64_t id = 0;
    gpu::EImageUsage usage = gpu::EImageUsage::None;
    gpu::EFormat format = gpu::EFormat::Undefined;
    std::int32_t widthRule = 0;
    std::int32_t heightRule = 0;
};

struct RGBarrier {
    std::uint64_t id = 0;
    gpu::ImageBarrierDesc desc;
};

struct RGAttachment {
    std::uint64_t id = 0;
    gpu::ELoadOp loadOp = gpu::ELoadOp::DontCare;
    gpu::EStoreOp storeOp = gpu::EStoreOp::Store;
    RGClearValue clearValue = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
};

inline constexpr std::size_t kRGMaxConditionalPasses = 4;

// The barriers of one pass in one plan: before the body (its first step), then before each
// later step.
using RGStepBarriers = std::vector<std::vector<RGBarrier>>;

// One executable pass of the plan.
struct RGCompiledPass {
    std::string name;
    std::vector<RGResourceUse> uses; // every use the pass declares, steps in order
    std::vector<std::size_t> stepStarts;
    bool conditional = false;
    std::vector<RGTransientImage> acquires;
    // Before the body, in the plan that declares every conditional pass (= plans.back()[0]).
    std::vector<RGBarrier> barriers;
    // By plan, then by step. Plan m declares the conditional passes whose bit is set in m
    // (bit i: the graph's i-th conditional pass); a graph without any has the one plan 0.
    std::vector<RGStepBarriers> plans;
    std::vector<std::uint64_t> releases;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> swaps;
    std::vector<RGAttachment> colorAttachments;
    std::optional<RGAttachment> depthAttachment;
    RGPipeline pipeline = std::monostate{};
    RGCallback callback;
    RGHook before;
    RGHook after;
    std::function<bool()> enable;
};

using RGPersistentTable = std::unordered_map<std::uint64_t, RGPersistentImage>;

class RenderGraph {
public:
    class ResourcePool;

    explicit RenderGraph(gpu::Device& device);
    ~RenderGraph();
    RenderGraph(const RenderGraph&) = delete;
    RenderGraph& operator=(const RenderGraph&) = delete;

    // Appends a pass; the reference is valid until the next AddPass.
    RGPass& AddPass(const std::string& name, RGPipeline&& pipeline);
    RGPass& AddPass(const std::string& name); // a pass without pipeline (transfer work)
    void AddPersistentImage(std::uint64_t id, gpu::EFormat format);
    // Clears the persistent image `id` (declared before) whenever it is created: a colour
    // (alternative 0) or a depth (alternative 1). The value follows the image through swaps.
    void ClearPersistentOnCreate(std::uint64_t id, const RGClearValue& value);

    // Resolves the declared passes into the plan; does nothing when none is pending.
    void Compile();
    // Records one replay of the plan; compiles first when nothing is compiled yet.
    void Execute(const gpu::CommandEncoder& encoder, const std::vector<RGBinding>& bindings);

    // The image bound to `id` (throws "Unknown resource ID" when none is).
    gpu::Image* GetImage(std::uint64_t id) const;
    // The image bound to `id`, or a persistent image's current one; null for an unknown id or
    // a resource that has no image yet. Never throws.
    gpu::Image* FindImage(std::uint64_t id) const;
    // Its bindless slot, -1 when `id` is not bound. Inside a pass body only the ids the pass
    // declares may be asked for (std::logic_error otherwise): a shader reaches an image through
    // the slot it is handed, and the graph orders the declared uses only.
    std::int32_t GetBindlessIndex(std::uint64_t id) const;
    // The extent set by the running or latest execution.
    std::pair<std::uint32_t, std::uint32_t> GetExtent() const;
    // Inside the body of a pass declared with steps: records the barriers of its next step.
    // A body must enter every step it declares (std::logic_error otherwise, also for a step
    // too many or a call outside such a body).
    void NextStep() const;

    // Per-pass GPU timing, off by default (and then costing nothing). Returns false, leaving it
    // off, when the device writes no timestamps.
    bool SetPassTiming(bool enabled);
    // The passes of the latest execution the GPU has completed since timing was switched on, in
    // execution order (disabled passes have none); empty while timing is off or none has
    // completed. Reads the results the GPU has finished since the last call, without waiting.
    const std::vector<RGPassTiming>& GetPassTimings() const;

    const std::string& GetName() const { return m_Name; }
    void SetName(std::string name) { m_Name = std::move(name); }

    // The plan and the persistent table, for inspection.
    const std::vector<RGCompiledPass>& GetCompiledPasses() const;
    const RGPersistentTable& GetPersistentImages() const;
    ResourcePool& GetPool() const;

    // --- Compile rules (no device involved) ---

    // One axis of a size rule against an extent component.
    static std::uint32_t s_ResolveSize(std::uint32_t extent, std::int32_t rule);
    // Layout, stages and accesses one use implies for a pass of the given pipeline kind.
    static RGResourceState s_StateForUsage(gpu::EImageUsage usage, bool write, std::uint32_t kind);
    // The layout a use needs: the first of depth, colour, storage, sampled, transfer source,
    // transfer destination present in the usage (0 for none).
    static gpu::EImageLayout s_NeededLayout(gpu::EImageUsage usage);
    // Consumes the declared passes into compiled ones and prunes/fills the persistent table.
    // Throws std::runtime_error on inconsistent declarations.
    static std::vector<RGCompiledPass> s_CompilePasses(std::vector<RGPass>& passes, RGPersistentTable& persistent);
    // The uses of step `step` of a compiled pass.
    static std::span<const RGResourceUse> s_StepUses(const RGCompiledPass& pass, std::size_t step);
    // The usage set the pool creates an image with for a request.
    static gpu::EImageUsage s_PoolUsage(gpu::EImageUsage usage, gpu::EFormat format);

    // Executions a free pool image may stay idle before it is released.
    static constexpr std::uint32_t kPoolMaxIdle = 4;

private:
    struct Data;
    std::unique_ptr<Data> m_Data;
    std::string m_Name;
};

} // namespace orv::render

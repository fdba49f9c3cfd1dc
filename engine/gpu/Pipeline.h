#pragma once

#include "engine/gpu/Enums.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace orv::gpu {

class Device;
class ShaderModule;

// One shader stage of a pipeline: an entry point of a module (usually from the device's
// shader cache).
struct ShaderStageDesc {
    ShaderModule* module = nullptr;
    EShaderStage stage = EShaderStage::Compute;
    std::string_view entryPoint; // "vs_main", "cs_main", "rgen_main"...
};

// Primitive topologies, Vulkan's numbers.
enum class ETopology : std::int32_t {
    PointList = 0,
    LineList = 1,
    LineStrip = 2,
    TriangleList = 3,
    TriangleStrip = 4,
    TriangleFan = 5,
};

// Depth comparisons. The numbers are the engine's own: 4 and 6 are Vulkan's 6 and 4.
enum class ECompareOp : std::int32_t {
    Never = 0,
    Less = 1,
    Equal = 2,
    LessOrEqual = 3,
    GreaterOrEqual = 4,
    NotEqual = 5,
    Greater = 6,
    Always = 7,
};

struct VertexBindingDesc {
    std::uint32_t binding = 0;
    std::uint32_t stride = 0;    // bytes
    std::uint32_t inputRate = 0; // 0 per vertex, 1 per instance
};

struct VertexAttributeDesc {
    std::uint32_t location = 0;
    std::uint32_t binding = 0;
    EFormat format = EFormat::Undefined;
    std::uint32_t offset = 0; // bytes
};

// Blend state of one colour attachment; factors and operations are Vulkan's numbers
// (VkBlendFactor, VkBlendOp). The default blends nothing: ONE, ZERO, ADD. Every attachment
// writes R, G, B and A.
struct BlendStateDesc {
    bool blendEnable = false;
    std::uint32_t srcColorFactor = 1;
    std::uint32_t dstColorFactor = 0;
    std::uint32_t colorOp = 0;
    std::uint32_t srcAlphaFactor = 1;
    std::uint32_t dstAlphaFactor = 0;
    std::uint32_t alphaOp = 0;
};

struct GraphicsPipelineDesc {
    std::vector<ShaderStageDesc> stages; // usually vertex, then fragment
    std::vector<VertexBindingDesc> vertexBindings;
    std::vector<VertexAttributeDesc> vertexAttributes;
    ETopology topology = ETopology::TriangleList;
    float lineWidth = 1.0f;
    std::vector<EFormat> colorFormats;  // one per colour attachment, in attachment order
    std::optional<EFormat> depthFormat; // none: no depth attachment and no depth state
    BlendStateDesc defaultBlend;        // attachments past the end of blendStates
    std::vector<BlendStateDesc> blendStates;
    bool depthTest = true;
    bool depthWrite = true;
    ECompareOp depthCompare = ECompareOp::Less;
};

inline constexpr std::uint32_t kShaderUnused = 0xFFFFFFFFu; // VK_SHADER_UNUSED_KHR

// A ray-tracing shader group; the shader fields index the pipeline's stages.
struct ShaderGroupDesc {
    std::uint32_t type = 0; // 0 general, 1 triangles hit group, 2 procedural hit group
    std::uint32_t generalShader = kShaderUnused;
    std::uint32_t closestHitShader = kShaderUnused;
    std::uint32_t anyHitShader = kShaderUnused;
    std::uint32_t intersectionShader = kShaderUnused;
};

struct RaytracingPipelineDesc {
    std::vector<ShaderStageDesc> stages;
    std::vector<ShaderGroupDesc> groups;
    std::uint32_t maxRecursionDepth = 1;
};

// Pipelines bound by the encoders' scopes. Every layout has one descriptor set, the bindless
// table's (set 0), and one push-constant range for all stages sized by the "PushConstants"
// block of the first stage whose module declares one (none when no module does). Made once
// by their owners; Vulkan failures throw the bindings' typed exceptions, descriptions Vulkan
// cannot take (no module, an unknown stage, topology or comparison, a group naming a stage
// that does not exist) throw std::invalid_argument. Not copyable.
//
// A pipeline made while a PipelineBatch collects (below) returns before its Vulkan pipeline
// exists; GetImpl, which every use goes through, throws std::logic_error until the batch has
// finished. Descriptions are checked, and layouts made, in the constructor either way.
class GraphicsPipeline {
public:
    GraphicsPipeline(Device& device, const GraphicsPipelineDesc& desc);
    struct Impl;
    explicit GraphicsPipeline(std::unique_ptr<Impl> impl);
    ~GraphicsPipeline();
    GraphicsPipeline(const GraphicsPipeline&) = delete;
    GraphicsPipeline& operator=(const GraphicsPipeline&) = delete;
    Impl& GetImpl() const;

private:
    std::unique_ptr<Impl> m_Impl;
};

// Compute pipelines made on one thread from the same entry point of the same shader-cache
// module are one Vulkan pipeline (its layout follows from the module alone): the first makes
// it, the others share it, and it goes with the last of them. A sharer is usable when a
// pipeline of its own would have been (one made while a batch collects, after Finish).
class ComputePipeline {
public:
    ComputePipeline(Device& device, const ShaderStageDesc& stage);
    struct Impl;
    explicit ComputePipeline(std::unique_ptr<Impl> impl);
    ~ComputePipeline();
    ComputePipeline(const ComputePipeline&) = delete;
    ComputePipeline& operator=(const ComputePipeline&) = delete;
    Impl& GetImpl() const;

private:
    std::shared_ptr<Impl> m_Impl;
};

// Device address, stride and size of one region of a shader binding table.
struct ShaderBindingRegion {
    std::uint64_t address = 0;
    std::uint64_t stride = 0;
    std::uint64_t size = 0;

    bool operator==(const ShaderBindingRegion&) const = default;
};

struct ShaderBindingTableRegions {
    ShaderBindingRegion raygen;
    ShaderBindingRegion miss;
    ShaderBindingRegion hit;
    ShaderBindingRegion callable;
};

// A ray-tracing pipeline with its shader binding table: ray-generation records first, then
// miss, hit and callable records, each region aligned to the device's base alignment.
class RaytracingPipeline {
public:
    RaytracingPipeline(Device& device, const RaytracingPipelineDesc& desc);
    struct Impl;
    explicit RaytracingPipeline(std::unique_ptr<Impl> impl);
    ~RaytracingPipeline();
    RaytracingPipeline(const RaytracingPipeline&) = delete;
    RaytracingPipeline& operator=(const RaytracingPipeline&) = delete;
    Impl& GetImpl() const;

    // The four regions TraceRays passes to the trace command.
    ShaderBindingTableRegions ShaderBindingTable() const;

private:
    std::unique_ptr<Impl> m_Impl;
};

// Builds pipelines on a small pool of threads, for start-up: while a batch collects, the
// pipelines constructed on the thread that started the collecting (with modules of the device's
// shader cache, which outlive the build) leave their Vulkan creation to the pool and return at
// once. The rest of start-up goes on beside them; Finish, on that thread, waits for every one,
// completes the ray-tracing pipelines' shader binding tables there (an upload) and rethrows the
// first failure. Pipelines made from other modules, on other threads or while the batch does
// not collect are built in their constructor as always (code that uses a pipeline as soon as it
// has made one, a loader's, runs outside the collecting). Each pipeline is handed back to the
// collecting thread before it can be used; destroying one that is still being built waits for
// its build. The destructor gives up builds not started yet and waits for the others.
class PipelineBatch {
public:
    // threadCount 0: one thread per CPU this process may run on. Does not collect yet. When a
    // thread cannot start, the batch keeps none (it logs why) and every pipeline is built in its
    // constructor, on the calling thread.
    explicit PipelineBatch(Device& device, std::uint32_t threadCount = 0);
    ~PipelineBatch();
    PipelineBatch(const PipelineBatch&) = delete;
    PipelineBatch& operator=(const PipelineBatch&) = delete;

    // Pipelines made on this thread from now on go to the pool, until StopCollecting; one batch
    // collects on a thread at a time (std::logic_error otherwise, or after Finish).
    void StartCollecting();
    // Later pipelines are built in their constructors again; those handed over go on building.
    void StopCollecting();
    // Stops collecting, waits for the builds and hands every pipeline back (see above).
    void Finish();
    // Pipelines handed to the pool so far.
    std::size_t GetPipelineCount() const;
    // Threads of the pool (0 once finished, or when the pool could not start).
    std::uint32_t GetThreadCount() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_Impl;
};

} // namespace orv::gpu

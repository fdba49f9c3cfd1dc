#pragma once

// The GPU layer's view of the pipelines. Only sources of engine/gpu include this.

#include "engine/gpu/Buffer.h"
#include "engine/gpu/Pipeline.h"

#include <vulkan/vulkan_raii.hpp>

#include <array>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace orv::gpu {

namespace detail {

struct PipelineObjects;

// One pipeline's Vulkan creation, run by a PipelineBatch's thread or at once in the constructor.
struct PipelineJob {
    // The creation (fills `pipeline`, and `handles` for ray tracing). Runs on any thread: it
    // holds copies of everything it reads besides the device and the shader cache's modules.
    std::function<void(PipelineJob&)> build;
    // What must follow on the owner's thread once `pipeline` is in the owner (an upload).
    std::function<void(PipelineJob&)> complete;
    vk::raii::Pipeline pipeline{nullptr};
    std::vector<std::uint8_t> handles; // ray tracing: the group handles, in group order
    std::exception_ptr error;
    std::promise<void> builtPromise;
    std::shared_future<void> built = builtPromise.get_future().share(); // set after build or when given up
    PipelineObjects* owner = nullptr; // touched on the owner's thread only; null once it went
    std::uint64_t batch = 0;          // the number of the batch that builds it, when deferred

    // Runs `build`, keeping its failure in `error`, then marks the job built.
    void Run() noexcept;
};

struct PipelineObjects {
    vk::raii::PipelineLayout layout{nullptr}; // set 0: the bindless table; one push range
    vk::raii::Pipeline pipeline{nullptr};
    std::uint32_t pushConstantSize = 0; // bytes of the push-constant range; 0 without one
    // While a batch builds the pipeline: its job. The build reads the layout, so the objects
    // wait for it before they go.
    std::shared_ptr<PipelineJob> job;

    PipelineObjects() = default;
    ~PipelineObjects();
    PipelineObjects(const PipelineObjects&) = delete;
    PipelineObjects& operator=(const PipelineObjects&) = delete;
};

// The number of the batch collecting on this thread for `device` (pipelines made now are
// deferred to it when their modules are kept by the shader cache); 0 when none collects.
// Batches are numbered from 1 in the order they are made, never twice.
std::uint64_t CollectingBatch(const Device& device);

// Starts one thread of a PipelineBatch's pool (std::thread). Tests replace it to make a start
// fail.
extern std::function<std::thread(std::function<void()>)> g_StartPoolThread;

// Builds the job at once (a failure propagates) or, while a batch with threads collects on this
// thread for `device` and every stage's module is kept by the shader cache, hands it to the
// batch.
void BuildOrDefer(Device& device, PipelineObjects& objects, const std::vector<ShaderStageDesc>& stages,
                  std::function<void(PipelineJob&)> build, std::function<void(PipelineJob&)> complete = {});

// Tests only: when set, a ComputePipeline constructor calls it while it holds an earlier
// pipeline of its entry point that it may share (with the module's lock held), before it keeps
// or drops that pipeline.
extern std::function<void()> g_OnSharingCandidate;

// The Vulkan comparison of an engine one; std::invalid_argument for values outside 0 to 7.
vk::CompareOp ToVkCompareOp(ECompareOp op);

// The push-constant range size of a pipeline: the "PushConstants" block of the first stage
// whose module declares one, rounded up to whole 32-bit words; none when no module does.
std::optional<std::uint32_t> PushConstantSize(const std::vector<ShaderStageDesc>& stages);

// Where each group's handle goes in a shader binding table. Regions in table order:
// ray generation, miss, hit, callable.
struct ShaderBindingTableLayout {
    std::uint32_t handleSize = 0;
    std::uint32_t handleStride = 0;                   // handle size aligned to the handle alignment
    std::array<std::vector<std::uint32_t>, 4> groups; // group indices per region, in group order
    std::array<std::uint64_t, 4> sizes{};             // region sizes (base-aligned; 0 when empty)
    std::uint64_t totalSize = 0;
};

// Sorts the groups into regions: hit groups to the hit region, general groups by the stage
// of their general shader (ray generation, miss, callable; any other is left out).
ShaderBindingTableLayout LayoutShaderBindingTable(const std::vector<ShaderGroupDesc>& groups,
                                                  const std::vector<ShaderStageDesc>& stages, std::uint32_t handleSize,
                                                  std::uint32_t handleAlignment, std::uint32_t baseAlignment);

// The table's bytes: each region's handles handleStride apart, zeros elsewhere. `handles`
// holds handleSize bytes per group, in group order.
std::vector<std::uint8_t> FillShaderBindingTable(const ShaderBindingTableLayout& layout,
                                                 const std::vector<std::uint8_t>& handles);

// The regions of a table at device address `address`: ray generation is one record; empty
// regions are all zero.
ShaderBindingTableRegions ShaderBindingRegions(const ShaderBindingTableLayout& layout, std::uint64_t address);

inline vk::StridedDeviceAddressRegionKHR ToVk(const ShaderBindingRegion& region)
{
    return {region.address, region.stride, region.size};
}
} // namespace detail

struct GraphicsPipeline::Impl : detail::PipelineObjects {};

struct ComputePipeline::Impl : detail::PipelineObjects {};

struct RaytracingPipeline::Impl : detail::PipelineObjects {
    std::unique_ptr<Buffer> shaderBindingTable; // destroyed first
    // Shader-binding-table regions used by TraceRays.
    vk::StridedDeviceAddressRegionKHR raygen;
    vk::StridedDeviceAddressRegionKHR miss;
    vk::StridedDeviceAddressRegionKHR hit;
    vk::StridedDeviceAddressRegionKHR callable;
};

} // namespace orv::gpu

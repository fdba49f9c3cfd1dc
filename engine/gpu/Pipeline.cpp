/*
 * Builds Vulkan graphics, compute and ray tracing pipelines from engine descriptions. Each kind
 * first copies everything its create call reads into a heap object shared with a build closure. It
 * creates the pipeline layout at once: the device's bindless set plus an optional push-constant
 * range. The closure then goes to BuildOrDefer, which may run it later inside a PipelineBatch, and
 * GetImpl refuses access while that job is pending. Compute pipelines from modules kept until
 * device end are shared per entry point within one thread. Ray tracing adds a shader binding
 * table, which the detail helpers lay out, fill and turn into address regions.
 */
#include "engine/gpu/detail/PipelineImpl.h"

#include "engine/gpu/ShaderModule.h"
#include "engine/gpu/detail/DeviceImpl.h"
#include "engine/gpu/detail/ShaderModuleImpl.h"

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace orv::gpu {
namespace {

std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment)
{
    // Rounds up to a multiple; for example, 13 aligned to 4 gives 16. An alignment of 0 leaves the
    // value unchanged.
    return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}

vk::ShaderStageFlagBits StageFlag(EShaderStage stage, std::string_view component)
{
    const auto value = ToVkShaderStage(stage);
    // A stage with no Vulkan counterpart throws invalid_argument naming the component.
    if (value == kNoVulkanValue) {
        throw std::invalid_argument(
            fmt::format("{}: invalid shader stage {}", component, static_cast<std::uint32_t>(stage)));
    }
    return static_cast<vk::ShaderStageFlagBits>(value);
}

// The Vulkan stage records, with the entry-point names copied so that each ends in a zero byte.
struct Stages {
    std::vector<std::string> names;
    std::vector<vk::PipelineShaderStageCreateInfo> infos;

    Stages(const std::vector<ShaderStageDesc>& stages, std::string_view component)
    {
        // Every name is stored before any pointer is taken. Pointers into a vector of strings can
        // move while it grows, so the second loop takes them only once names is final.
        names.reserve(stages.size());
        for (std::size_t i = 0; i < stages.size(); ++i) {
            const auto& stage = stages[i];
            // A missing module fails with the stage's index before any Vulkan call.
            if (!stage.module) {
                throw std::invalid_argument(fmt::format("{}: stage {} has no shader module", component, i));
            }
            names.emplace_back(stage.entryPoint);
        }
        for (std::size_t i = 0; i < stages.size(); ++i) {
            infos.push_back(
                {{}, StageFlag(stages[i].stage, component), *stages[i].module->GetImpl().module, names[i].c_str()});
        }
    }
};

void CreateLayout(detail::PipelineObjects& objects, Device& device, const std::vector<ShaderStageDesc>& stages)
{
    // The size comes from the first stage that declares a PushConstants struct. With none, the
    // layout holds only the bindless set and pushConstantSize is left as it was.
    const auto size = detail::PushConstantSize(stages);
    const vk::DescriptorSetLayout setLayout = device.GetImpl().GetBindlessSetLayout();
    // One range from offset 0, visible to every stage, so all stages share one block.
    const vk::PushConstantRange range{vk::ShaderStageFlagBits::eAll, 0, size.value_or(0)};
    vk::PipelineLayoutCreateInfo info{{}, setLayout};
    if (size) {
        info.setPushConstantRanges(range);
        objects.pushConstantSize = *size;
    }
    objects.layout = vk::raii::PipelineLayout(device.GetImpl().GetVkDevice(), info);
}

vk::PrimitiveTopology Topology(ETopology topology)
{
    const auto value = static_cast<std::int32_t>(topology);
    // The value is cast straight to Vulkan's enum, so only 0 to 5 are accepted.
    if (value < 0 || value > 5) {
        throw std::invalid_argument(fmt::format("GraphicsPipeline: invalid topology {}", value));
    }
    return static_cast<vk::PrimitiveTopology>(value);
}

vk::VertexInputRate InputRate(std::uint32_t rate)
{
    // 0 means per vertex and 1 per instance; anything else is refused.
    if (rate > 1) {
        throw std::invalid_argument(fmt::format("GraphicsPipeline: invalid vertex input rate {}", rate));
    }
    return rate == 0 ? vk::VertexInputRate::eVertex : vk::VertexInputRate::eInstance;
}

vk::PipelineColorBlendAttachmentState BlendAttachment(const BlendStateDesc& blend)
{
    using vk::ColorComponentFlagBits;
    // Factors and ops are cast directly to Vulkan values, and all four colour channels are always
    // written.
    return {blend.blendEnable,
            static_cast<vk::BlendFactor>(blend.srcColorFactor),
            static_cast<vk::BlendFactor>(blend.dstColorFactor),
            static_cast<vk::BlendOp>(blend.colorOp),
            static_cast<vk::BlendFactor>(blend.srcAlphaFactor),
            static_cast<vk::BlendFactor>(blend.dstAlphaFactor),
            static_cast<vk::BlendOp>(blend.alphaOp),
            ColorComponentFlagBits::eR | ColorComponentFlagBits::eG | ColorComponentFlagBits::eB |
                ColorComponentFlagBits::eA};
}

} // namespace

namespace detail {

vk::CompareOp ToVkCompareOp(ECompareOp op)
{
    switch (op) {
    case ECompareOp::Never:
        return vk::CompareOp::eNever;
    case ECompareOp::Less:
        return vk::CompareOp::eLess;
    case ECompareOp::Equal:
        return vk::CompareOp::eEqual;
    case ECompareOp::LessOrEqual:
        return vk::CompareOp::eLessOrEqual;
    case ECompareOp::GreaterOrEqual:
        return vk::CompareOp::eGreaterOrEqual;
    case ECompareOp::NotEqual:
        return vk::CompareOp::eNotEqual;
    case ECompareOp::Greater:
        return vk::CompareOp::eGreater;
    case ECompareOp::Always:
        return vk::CompareOp::eAlways;
    }
    // An out-of-range value falls out of the switch and throws instead of reaching Vulkan.
    throw std::invalid_argument(
        fmt::format("GraphicsPipeline: invalid depth comparison {}", static_cast<std::int32_t>(op)));
}

std::optional<std::uint32_t> PushConstantSize(const std::vector<ShaderStageDesc>& stages)
{
    for (const auto& stage : stages) {
        // Stages without a module are skipped here; Stages rejects them when a pipeline is built.
        if (!stage.module) {
            continue;
        }
        if (const auto* block = stage.module->FindStruct("PushConstants")) {
            // Rounded up to 4 bytes, the granularity Vulkan requires for push-constant ranges. For
            // example, a 13-byte block gives 16.
            return static_cast<std::uint32_t>(AlignUp(block->size, 4));
        }
    }
    return std::nullopt;
}

ShaderBindingTableLayout LayoutShaderBindingTable(const std::vector<ShaderGroupDesc>& groups,
                                                  const std::vector<ShaderStageDesc>& stages, std::uint32_t handleSize,
                                                  std::uint32_t handleAlignment, std::uint32_t baseAlignment)
{
    ShaderBindingTableLayout layout;
    layout.handleSize = handleSize;
    // Regions are indexed 0 raygen, 1 miss, 2 hit, 3 callable. Handles are spaced by the handle
    // size rounded up to the handle alignment.
    layout.handleStride = static_cast<std::uint32_t>(AlignUp(handleSize, handleAlignment));
    for (std::uint32_t i = 0; i < groups.size(); ++i) {
        const auto& group = groups[i];
        // Any non-general group goes to the hit region, whatever its stages are.
        if (group.type != 0) {
            layout.groups[2].push_back(i);
            continue;
        }
        // A general group with an out-of-range shader index, or whose stage is not raygen, miss or
        // callable, ends up in no region.
        if (group.generalShader >= stages.size()) {
            continue;
        }
        switch (stages[group.generalShader].stage) {
        case EShaderStage::RaygenKHR:
            layout.groups[0].push_back(i);
            break;
        case EShaderStage::MissKHR:
            layout.groups[1].push_back(i);
            break;
        case EShaderStage::CallableKHR:
            layout.groups[3].push_back(i);
            break;
        default:
            break;
        }
    }
    for (std::size_t r = 0; r < 4; ++r) {
        const auto count = layout.groups[r].size();
        // Each region is padded to the base alignment, and an empty region takes no space.
        // Example: stride 32, 3 miss groups, base alignment 64: 96 rounds up to 128.
        layout.sizes[r] = count == 0 ? 0 : AlignUp(std::uint64_t{layout.handleStride} * count, baseAlignment);
        layout.totalSize += layout.sizes[r];
    }
    return layout;
}

std::vector<std::uint8_t> FillShaderBindingTable(const ShaderBindingTableLayout& layout,
                                                 const std::vector<std::uint8_t>& handles)
{
    // Zero-filled, so the padding between handles and between regions is zero.
    std::vector<std::uint8_t> table(layout.totalSize, 0);
    std::uint64_t regionOffset = 0;
    for (std::size_t r = 0; r < 4; ++r) {
        for (std::size_t j = 0; j < layout.groups[r].size(); ++j) {
            // handles holds each group's handle in group order, handleSize bytes apiece. Handle j
            // of a region lands at regionOffset + j * handleStride.
            const std::size_t source = std::size_t{layout.groups[r][j]} * layout.handleSize;
            std::memcpy(table.data() + regionOffset + j * layout.handleStride, handles.data() + source,
                        layout.handleSize);
        }
        regionOffset += layout.sizes[r];
    }
    return table;
}

ShaderBindingTableRegions ShaderBindingRegions(const ShaderBindingTableLayout& layout, std::uint64_t address)
{
    const std::uint64_t stride = layout.handleStride;
    ShaderBindingTableRegions regions;
    // Raygen starts at the table's address and spans one handle: its size equals the stride.
    regions.raygen = {address, stride, stride};
    std::uint64_t offset = layout.sizes[0];
    ShaderBindingRegion* others[] = {&regions.miss, &regions.hit, &regions.callable};
    for (std::size_t r = 1; r < 4; ++r) {
        // Empty miss, hit or callable regions stay default-constructed. offset still adds every
        // region's size, which is 0 for empty ones, matching where FillShaderBindingTable wrote.
        if (!layout.groups[r].empty()) {
            *others[r - 1] = {address + offset, stride, layout.sizes[r]};
        }
        offset += layout.sizes[r];
    }
    return regions;
}

} // namespace detail

// Graphics ----------------------------------------------------------------------------------

namespace {

// Everything vkCreateGraphicsPipelines reads, in one place that does not move (the create
// records point into it), so that the creation can run on another thread.
struct GraphicsState {
    Stages stages;
    std::vector<vk::VertexInputBindingDescription> bindings;
    std::vector<vk::VertexInputAttributeDescription> attributes;
    vk::PipelineVertexInputStateCreateInfo vertexInput;
    vk::PipelineInputAssemblyStateCreateInfo inputAssembly;
    // Counts of 1 with null arrays, because viewport and scissor are dynamic states set while
    // recording.
    vk::PipelineViewportStateCreateInfo viewport{{}, 1, nullptr, 1, nullptr};
    vk::PipelineRasterizationStateCreateInfo rasterization;
    vk::PipelineMultisampleStateCreateInfo multisample{{}, vk::SampleCountFlagBits::e1, false};
    std::optional<vk::PipelineDepthStencilStateCreateInfo> depthStencil;
    std::vector<vk::PipelineColorBlendAttachmentState> blends;
    vk::PipelineColorBlendStateCreateInfo colorBlend;
    std::array<vk::DynamicState, 2> dynamicStates = {vk::DynamicState::eViewport, vk::DynamicState::eScissor};
    vk::PipelineDynamicStateCreateInfo dynamic;
    std::vector<vk::Format> colorFormats;
    vk::PipelineRenderingCreateInfo rendering;
    vk::GraphicsPipelineCreateInfo info;

    explicit GraphicsState(const GraphicsPipelineDesc& desc) : stages(desc.stages, "GraphicsPipeline")
    {
        for (const auto& b : desc.vertexBindings) {
            bindings.push_back({b.binding, b.stride, InputRate(b.inputRate)});
        }
        for (const auto& a : desc.vertexAttributes) {
            attributes.push_back({a.location, a.binding, static_cast<vk::Format>(a.format), a.offset});
        }
        // vertexInput, colorBlend, dynamic, rendering and info point into this object's own
        // members, so those are filled first and the object is neither copied nor moved.
        vertexInput = vk::PipelineVertexInputStateCreateInfo{{}, bindings, attributes};
        inputAssembly = vk::PipelineInputAssemblyStateCreateInfo{{}, Topology(desc.topology), false};
        // Rasterization is fixed: filled polygons, no culling, counterclockwise front faces, no
        // depth bias. Only the line width comes from desc.
        rasterization = vk::PipelineRasterizationStateCreateInfo{{},
                                                                 false,
                                                                 false,
                                                                 vk::PolygonMode::eFill,
                                                                 vk::CullModeFlagBits::eNone,
                                                                 vk::FrontFace::eCounterClockwise,
                                                                 false,
                                                                 0.0f,
                                                                 0.0f,
                                                                 0.0f,
                                                                 desc.lineWidth};
        // Depth state exists only with a depth format; without one, info receives a null pointer.
        if (desc.depthFormat) {
            depthStencil = vk::PipelineDepthStencilStateCreateInfo{{},
                                                                   desc.depthTest,
                                                                   desc.depthWrite,
                                                                   detail::ToVkCompareOp(desc.depthCompare),
                                                                   false,
                                                                   false,
                                                                   {},
                                                                   {},
                                                                   0.0f,
                                                                   1.0f};
        }
        for (std::size_t i = 0; i < desc.colorFormats.size(); ++i) {
            // One blend state per colour attachment; attachments beyond blendStates use
            // defaultBlend.
            blends.push_back(BlendAttachment(i < desc.blendStates.size() ? desc.blendStates[i] : desc.defaultBlend));
        }
        colorBlend = vk::PipelineColorBlendStateCreateInfo{{}, false, vk::LogicOp::eClear, blends, {0, 0, 0, 0}};
        dynamic = vk::PipelineDynamicStateCreateInfo{{}, dynamicStates};
        for (const auto format : desc.colorFormats) {
            colorFormats.push_back(static_cast<vk::Format>(format));
        }
        // Dynamic rendering: attachment formats travel through pNext instead of a render pass,
        // with no stencil format.
        rendering = vk::PipelineRenderingCreateInfo{
            0, colorFormats, desc.depthFormat ? static_cast<vk::Format>(*desc.depthFormat) : vk::Format::eUndefined,
            vk::Format::eUndefined};
        info = vk::GraphicsPipelineCreateInfo{{},
                                              stages.infos,
                                              &vertexInput,
                                              &inputAssembly,
                                              nullptr,
                                              &viewport,
                                              &rasterization,
                                              &multisample,
                                              depthStencil ? &*depthStencil : nullptr,
                                              &colorBlend,
                                              &dynamic};
        info.pNext = &rendering;
    }
    GraphicsState(const GraphicsState&) = delete;
    GraphicsState& operator=(const GraphicsState&) = delete;
};

template <typename Pointer>
auto& CheckedImpl(const Pointer& impl, const char* component)
{
    // A pipeline whose job is still set has no Vulkan pipeline to hand out yet, so access throws
    // logic_error instead.
    if (impl->job) {
        throw std::logic_error(fmt::format("{}: used before its PipelineBatch finished building it", component));
    }
    return *impl;
}

} // namespace

GraphicsPipeline::GraphicsPipeline(Device& device, const GraphicsPipelineDesc& desc) : m_Impl(std::make_unique<Impl>())
{
    // State lives in a shared_ptr captured by the closure, so its inner pointers stay valid if the
    // build runs after the constructor returns.
    auto state = std::make_shared<GraphicsState>(desc);
    // The layout is created now, synchronously; only the pipeline creation itself may be deferred.
    CreateLayout(*m_Impl, device, desc.stages);
    state->info.layout = *m_Impl->layout;
    // A raw pointer to the Vulkan device is captured, so the device must outlive any deferred
    // build.
    const vk::raii::Device* vkDevice = &device.GetImpl().GetVkDevice();
    detail::BuildOrDefer(device, *m_Impl, desc.stages, [state, vkDevice](detail::PipelineJob& job) {
        job.pipeline = vk::raii::Pipeline(*vkDevice, nullptr, state->info);
    });
}

GraphicsPipeline::GraphicsPipeline(std::unique_ptr<Impl> impl) : m_Impl(std::move(impl))
{}
GraphicsPipeline::~GraphicsPipeline() = default;

GraphicsPipeline::Impl& GraphicsPipeline::GetImpl() const
{
    return CheckedImpl(m_Impl, "GraphicsPipeline");
}

// Compute -----------------------------------------------------------------------------------

std::function<void()> detail::g_OnSharingCandidate;

namespace {

std::shared_ptr<ComputePipeline::Impl> MakeCompute(Device& device, const std::vector<ShaderStageDesc>& list,
                                                   std::shared_ptr<const Stages> stages)
{
    auto impl = std::make_shared<ComputePipeline::Impl>();
    CreateLayout(*impl, device, list);
    // The create info copies a stage record that points at the entry-point string inside stages.
    // Capturing stages in the closure keeps that string alive until the build runs.
    const vk::ComputePipelineCreateInfo info{{}, stages->infos[0], *impl->layout};
    const vk::raii::Device* vkDevice = &device.GetImpl().GetVkDevice();
    detail::BuildOrDefer(device, *impl, list, [stages, info, vkDevice](detail::PipelineJob& job) {
        job.pipeline = vk::raii::Pipeline(*vkDevice, nullptr, info);
    });
    return impl;
}

// The pipeline an earlier ComputePipeline of this thread made from the same entry point, when
// this one may share it: it is built, or it waits for the batch that would build this one (not
// for a batch given up, which never hands it back).
//
// Another thread's pipeline is not even referenced: that reference could turn out to be its
// last one, and the pipeline would then go on this thread while its own thread's batch may be
// handing it back.
std::shared_ptr<ComputePipeline::Impl> Shareable(const ShaderModule::Impl::MadeCompute& made, const Device& device)
{
    // Only the creating thread may reuse an entry; other threads build their own pipeline.
    if (made.thread != std::this_thread::get_id()) {
        return nullptr;
    }
    // The entry holds a weak reference. An expired one means no user is left, so a new pipeline is
    // built.
    auto pipeline = made.pipeline.lock();
    if (!pipeline) {
        return nullptr;
    }
    // When set, this is called for each live candidate from this thread, before its job is
    // checked.
    if (detail::g_OnSharingCandidate) {
        detail::g_OnSharingCandidate();
    }
    // A pipeline still pending in a batch other than the one now collecting is not shared. A built
    // one, or one pending in the current batch, is shared.
    if (pipeline->job && pipeline->job->batch != detail::CollectingBatch(device)) {
        return nullptr;
    }
    return pipeline;
}

} // namespace

ComputePipeline::ComputePipeline(Device& device, const ShaderStageDesc& stage)
{
    const std::vector<ShaderStageDesc> list = {stage};
    auto stages = std::make_shared<const Stages>(list, "ComputePipeline");
    ShaderModule::Impl& module = stage.module->GetImpl();
    // Without keptUntilDeviceEnd the module takes no part in sharing, and each ComputePipeline
    // builds its own.
    if (!module.keptUntilDeviceEnd) {
        m_Impl = MakeCompute(device, list, std::move(stages));
        return;
    }
    // The module's mutex guards its per-entry-point map across threads for the lookup and the
    // update below.
    const std::lock_guard lock(module.computeMutex);
    // operator[] creates a default entry on first use. Its thread id matches no thread, so
    // Shareable returns null and a pipeline is built.
    auto& made = module.computePipelines[std::string(stage.entryPoint)];
    m_Impl = Shareable(made, device);
    if (!m_Impl) {
        m_Impl = MakeCompute(device, list, std::move(stages));
        // Replaces the entry with the new pipeline and this thread, so the next same-thread
        // request for this entry point can reuse it.
        made = {m_Impl, std::this_thread::get_id()};
    }
}

ComputePipeline::ComputePipeline(std::unique_ptr<Impl> impl) : m_Impl(std::move(impl))
{}
ComputePipeline::~ComputePipeline() = default;

ComputePipeline::Impl& ComputePipeline::GetImpl() const
{
    return CheckedImpl(m_Impl, "ComputePipeline");
}

// Ray tracing -------------------------------------------------------------------------------

namespace {

struct RaytracingState {
    Stages stages;
    std::vector<vk::RayTracingShaderGroupCreateInfoKHR> groups;
    vk::RayTracingPipelineCreateInfoKHR info;

    explicit RaytracingState(const RaytracingPipelineDesc& desc) : stages(desc.stages, "RaytracingPipeline")
    {
        // A ray tracing pipeline without groups is refused before any Vulkan call.
        if (desc.groups.empty()) {
            throw std::invalid_argument("RaytracingPipeline: no shader groups");
        }
        for (std::size_t i = 0; i < desc.groups.size(); ++i) {
            const auto& g = desc.groups[i];
            // Each of the four shader indices must name an existing stage or be kShaderUnused.
            for (const auto index : {g.generalShader, g.closestHitShader, g.anyHitShader, g.intersectionShader}) {
                if (index != kShaderUnused && index >= desc.stages.size()) {
                    throw std::invalid_argument(
                        fmt::format("RaytracingPipeline: group {} names stage {} of {}", i, index, desc.stages.size()));
                }
            }
            // 1 is a triangle hit group and 2 a procedural hit group; every other value becomes a
            // general group.
            const auto type = g.type == 1   ? vk::RayTracingShaderGroupTypeKHR::eTrianglesHitGroup
                              : g.type == 2 ? vk::RayTracingShaderGroupTypeKHR::eProceduralHitGroup
                                            : vk::RayTracingShaderGroupTypeKHR::eGeneral;
            groups.push_back({type, g.generalShader, g.closestHitShader, g.anyHitShader, g.intersectionShader});
        }
        info = vk::RayTracingPipelineCreateInfoKHR{{},      stages.infos, groups,  desc.maxRecursionDepth,
                                                   nullptr, nullptr,      nullptr, {}};
    }
    RaytracingState(const RaytracingState&) = delete;
    RaytracingState& operator=(const RaytracingState&) = delete;
};

// The shader binding table of a made pipeline from its group handles: uploaded, named "SBT".
void MakeShaderBindingTable(Device& device, RaytracingPipeline::Impl& impl,
                            const detail::ShaderBindingTableLayout& layout, const std::vector<std::uint8_t>& handles)
{
    // The table is filled on the host and passed as the buffer's initial data.
    const auto table = detail::FillShaderBindingTable(layout, handles);
    BufferDesc bufferDesc;
    bufferDesc.usage = EBufferUsage::ShaderBindingTableKHR | EBufferUsage::Reserved32;
    bufferDesc.size = layout.totalSize;
    bufferDesc.data = table.data();
    // Every region starts at the base alignment from the table's address.
    bufferDesc.alignment = device.GetImpl().raytracingPipelineProperties.shaderGroupBaseAlignment;
    impl.shaderBindingTable = std::make_unique<Buffer>(device, bufferDesc);
    impl.shaderBindingTable->SetName("SBT");

    // Regions are absolute device addresses, so they can only be computed once the buffer exists.
    const auto regions = detail::ShaderBindingRegions(layout, impl.shaderBindingTable->GetDeviceAddress());
    impl.raygen = detail::ToVk(regions.raygen);
    impl.miss = detail::ToVk(regions.miss);
    impl.hit = detail::ToVk(regions.hit);
    impl.callable = detail::ToVk(regions.callable);
}

} // namespace

RaytracingPipeline::RaytracingPipeline(Device& device, const RaytracingPipelineDesc& desc)
    : m_Impl(std::make_unique<Impl>())
{
    // Same pattern as graphics: shared state, layout created now, build possibly deferred.
    auto state = std::make_shared<RaytracingState>(desc);
    CreateLayout(*m_Impl, device, desc.stages);
    state->info.layout = *m_Impl->layout;

    const auto& properties = device.GetImpl().raytracingPipelineProperties;
    const auto count = static_cast<std::uint32_t>(desc.groups.size());
    // Bytes for all group handles; for example, 4 groups with 32-byte handles need 128.
    const std::size_t handleBytes = std::size_t{count} * properties.shaderGroupHandleSize;
    // The layout depends only on the description and the device properties, so it is computed now
    // and shared with the finishing closure.
    auto layout = std::make_shared<const detail::ShaderBindingTableLayout>(
        detail::LayoutShaderBindingTable(desc.groups, desc.stages, properties.shaderGroupHandleSize,
                                         properties.shaderGroupHandleAlignment, properties.shaderGroupBaseAlignment));
    const vk::raii::Device* vkDevice = &device.GetImpl().GetVkDevice();
    detail::BuildOrDefer(
        device, *m_Impl, desc.stages,
        [state, vkDevice, count, handleBytes](detail::PipelineJob& job) {
            // Creates the pipeline, then reads every group's handle into the job, in group order.
            job.pipeline = vk::raii::Pipeline(*vkDevice, nullptr, nullptr, state->info);
            job.handles = job.pipeline.getRayTracingShaderGroupHandlesKHR<std::uint8_t>(0, count, handleBytes);
        },
        [impl = m_Impl.get(), &device, layout](detail::PipelineJob& job) {
            MakeShaderBindingTable(device, *impl, *layout, job.handles);
        });
}

RaytracingPipeline::RaytracingPipeline(std::unique_ptr<Impl> impl) : m_Impl(std::move(impl))
{}
RaytracingPipeline::~RaytracingPipeline() = default;

RaytracingPipeline::Impl& RaytracingPipeline::GetImpl() const
{
    return CheckedImpl(m_Impl, "RaytracingPipeline");
}

ShaderBindingTableRegions RaytracingPipeline::ShaderBindingTable() const
{
    (void)GetImpl();
    const auto from = [](const vk::StridedDeviceAddressRegionKHR& r) {
        return ShaderBindingRegion{r.deviceAddress, r.stride, r.size};
    };
    return {from(m_Impl->raygen), from(m_Impl->miss), from(m_Impl->hit), from(m_Impl->callable)};
}

} // namespace orv::gpu

#include "engine/gpu/detail/PipelineImpl.h"

#include "engine/gpu/ShaderModule.h"
#include "engine/gpu/detail/DeviceImpl.h"
#include "engine/gpu/detail/ShaderModuleImpl.h"

#include <fmt/format.h>

#include <stdexcept>
#include <string>

namespace orv::gpu {
namespace {

std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment)
{
    return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}

vk::ShaderStageFlagBits StageFlag(EShaderStage stage, std::string_view component)
{
    const auto value = ToVkShaderStage(stage);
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
        names.reserve(stages.size());
        for (std::size_t i = 0; i < stages.size(); ++i) {
            const auto& stage = stages[i];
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
    const auto size = detail::PushConstantSize(stages);
    const vk::DescriptorSetLayout setLayout = device.GetImpl().GetBindlessSetLayout();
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
    if (value < 0 || value > 5) {
        throw std::invalid_argument(fmt::format("GraphicsPipeline: invalid topology {}", value));
    }
    return static_cast<vk::PrimitiveTopology>(value);
}

vk::VertexInputRate InputRate(std::uint32_t rate)
{
    if (rate > 1) {
        throw std::invalid_argument(fmt::format("GraphicsPipeline: invalid vertex input rate {}", rate));
    }
    return rate == 0 ? vk::VertexInputRate::eVertex : vk::VertexInputRate::eInstance;
}

vk::PipelineColorBlendAttachmentState BlendAttachment(const BlendStateDesc& blend)
{
    using vk::ColorComponentFlagBits;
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
    throw std::invalid_argument(
        fmt::format("GraphicsPipeline: invalid depth comparison {}", static_cast<std::int32_t>(op)));
}

std::optional<std::uint32_t> PushConstantSize(const std::vector<ShaderStageDesc>& stages)
{
    for (const auto& stage : stages) {
        if (!stage.module) {
            continue;
        }
        if (const auto* block = stage.module->FindStruct("PushConstants")) {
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
    layout.handleStride = static_cast<std::uint32_t>(AlignUp(handleSize, handleAlignment));
    for (std::uint32_t i = 0; i < groups.size(); ++i) {
        const auto& group = groups[i];
        if (group.type != 0) {
            layout.groups[2].push_back(i);
            continue;
        }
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
        layout.sizes[r] = count == 0 ? 0 : AlignUp(std::uint64_t{layout.handleStride} * count, baseAlignment);
        layout.totalSize += layout.sizes[r];
    }
    return layout;
}

std::vector<std::uint8_t> FillShaderBindingTable(const ShaderBindingTableLayout& layout,
                                                 const std::vector<std::uint8_t>& handles)
{
    std::vector<std::uint8_t> table(layout.totalSize, 0);
    std::uint64_t regionOffset = 0;
    for (std::size_t r = 0; r < 4; ++r) {
        for (std::size_t j = 0; j < layout.groups[r].size(); ++j) {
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
    regions.raygen = {address, stride, stride};
    std::uint64_t offset = layout.sizes[0];
    ShaderBindingRegion* others[] = {&regions.miss, &regions.hit, &regions.callable};
    for (std::size_t r = 1; r < 4; ++r) {
        if (!layout.groups[r].empty()) {
            *others[r - 1] = {address + offset, stride, layout.sizes[r]};
        }
        offset += layout.sizes[r];
    }
    return regions;
}

} // namespace detail

// Graphics ----------------------------------------------------------------------------------

GraphicsPipeline::GraphicsPipeline(Device& device, const GraphicsPipelineDesc& desc) : m_Impl(std::make_unique<Impl>())
{
    const Stages stages(desc.stages, "GraphicsPipeline");
    std::vector<vk::VertexInputBindingDescription> bindings;
    for (const auto& b : desc.vertexBindings) {
        bindings.push_back({b.binding, b.stride, InputRate(b.inputRate)});
    }
    std::vector<vk::VertexInputAttributeDescription> attributes;
    for (const auto& a : desc.vertexAttributes) {
        attributes.push_back({a.location, a.binding, static_cast<vk::Format>(a.format), a.offset});
    }
    const vk::PipelineVertexInputStateCreateInfo vertexInput{{}, bindings, attributes};
    const vk::PipelineInputAssemblyStateCreateInfo inputAssembly{{}, Topology(desc.topology), false};
    const vk::PipelineViewportStateCreateInfo viewport{{}, 1, nullptr, 1, nullptr};
    const vk::PipelineRasterizationStateCreateInfo rasterization{{},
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
    const vk::PipelineMultisampleStateCreateInfo multisample{{}, vk::SampleCountFlagBits::e1, false};
    std::optional<vk::PipelineDepthStencilStateCreateInfo> depthStencil;
    if (desc.depthFormat) {
        depthStencil = vk::PipelineDepthStencilStateCreateInfo{
            {},  desc.depthTest, desc.depthWrite, detail::ToVkCompareOp(desc.depthCompare), false, false, {}, {}, 0.0f,
            1.0f};
    }
    std::vector<vk::PipelineColorBlendAttachmentState> blends;
    for (std::size_t i = 0; i < desc.colorFormats.size(); ++i) {
        blends.push_back(BlendAttachment(i < desc.blendStates.size() ? desc.blendStates[i] : desc.defaultBlend));
    }
    const vk::PipelineColorBlendStateCreateInfo colorBlend{{}, false, vk::LogicOp::eClear, blends, {0, 0, 0, 0}};
    const std::array dynamicStates = {vk::DynamicState::eViewport, vk::DynamicState::eScissor};
    const vk::PipelineDynamicStateCreateInfo dynamic{{}, dynamicStates};
    std::vector<vk::Format> colorFormats;
    for (const auto format : desc.colorFormats) {
        colorFormats.push_back(static_cast<vk::Format>(format));
    }
    const vk::PipelineRenderingCreateInfo rendering{
        0, colorFormats, desc.depthFormat ? static_cast<vk::Format>(*desc.depthFormat) : vk::Format::eUndefined,
        vk::Format::eUndefined};

    CreateLayout(*m_Impl, device, desc.stages);
    vk::GraphicsPipelineCreateInfo info{{},
                                        stages.infos,
                                        &vertexInput,
                                        &inputAssembly,
                                        nullptr,
                                        &viewport,
                                        &rasterization,
                                        &multisample,
                                        depthStencil ? &*depthStencil : nullptr,
                                        &colorBlend,
                                        &dynamic,
                                        *m_Impl->layout};
    info.pNext = &rendering;
    m_Impl->pipeline = vk::raii::Pipeline(device.GetImpl().GetVkDevice(), nullptr, info);
}

GraphicsPipeline::GraphicsPipeline(std::unique_ptr<Impl> impl) : m_Impl(std::move(impl))
{}
GraphicsPipeline::~GraphicsPipeline() = default;

// Compute -----------------------------------------------------------------------------------

ComputePipeline::ComputePipeline(Device& device, const ShaderStageDesc& stage) : m_Impl(std::make_unique<Impl>())
{
    const std::vector<ShaderStageDesc> list = {stage};
    const Stages stages(list, "ComputePipeline");
    CreateLayout(*m_Impl, device, list);
    m_Impl->pipeline = vk::raii::Pipeline(device.GetImpl().GetVkDevice(), nullptr,
                                          vk::ComputePipelineCreateInfo{{}, stages.infos[0], *m_Impl->layout});
}

ComputePipeline::ComputePipeline(std::unique_ptr<Impl> impl) : m_Impl(std::move(impl))
{}
ComputePipeline::~ComputePipeline() = default;

// Ray tracing -------------------------------------------------------------------------------

RaytracingPipeline::RaytracingPipeline(Device& device, const RaytracingPipelineDesc& desc)
    : m_Impl(std::make_unique<Impl>())
{
    const Stages stages(desc.stages, "RaytracingPipeline");
    if (desc.groups.empty()) {
        throw std::invalid_argument("RaytracingPipeline: no shader groups");
    }
    std::vector<vk::RayTracingShaderGroupCreateInfoKHR> groups;
    for (std::size_t i = 0; i < desc.groups.size(); ++i) {
        const auto& g = desc.groups[i];
        for (const auto index : {g.generalShader, g.closestHitShader, g.anyHitShader, g.intersectionShader}) {
            if (index != kShaderUnused && index >= desc.stages.size()) {
                throw std::invalid_argument(
                    fmt::format("RaytracingPipeline: group {} names stage {} of {}", i, index, desc.stages.size()));
            }
        }
        const auto type = g.type == 1   ? vk::RayTracingShaderGroupTypeKHR::eTrianglesHitGroup
                          : g.type == 2 ? vk::RayTracingShaderGroupTypeKHR::eProceduralHitGroup
                                        : vk::RayTracingShaderGroupTypeKHR::eGeneral;
        groups.push_back({type, g.generalShader, g.closestHitShader, g.anyHitShader, g.intersectionShader});
    }

    CreateLayout(*m_Impl, device, desc.stages);
    const auto& vkDevice = device.GetImpl().GetVkDevice();
    const vk::RayTracingPipelineCreateInfoKHR info{{},      stages.infos, groups,  desc.maxRecursionDepth,
                                                   nullptr, nullptr,      nullptr, *m_Impl->layout};
    m_Impl->pipeline = vk::raii::Pipeline(vkDevice, nullptr, nullptr, info);

    const auto& properties = device.GetImpl().raytracingPipelineProperties;
    const auto count = static_cast<std::uint32_t>(desc.groups.size());
    const auto handles = m_Impl->pipeline.getRayTracingShaderGroupHandlesKHR<std::uint8_t>(
        0, count, std::size_t{count} * properties.shaderGroupHandleSize);
    const auto layout =
        detail::LayoutShaderBindingTable(desc.groups, desc.stages, properties.shaderGroupHandleSize,
                                         properties.shaderGroupHandleAlignment, properties.shaderGroupBaseAlignment);
    const auto table = detail::FillShaderBindingTable(layout, handles);

    BufferDesc bufferDesc;
    bufferDesc.usage = EBufferUsage::ShaderBindingTableKHR | EBufferUsage::Reserved32;
    bufferDesc.size = layout.totalSize;
    bufferDesc.data = table.data();
    // Every region starts at the base alignment from the table's address.
    bufferDesc.alignment = properties.shaderGroupBaseAlignment;
    m_Impl->shaderBindingTable = std::make_unique<Buffer>(device, bufferDesc);
    m_Impl->shaderBindingTable->SetName("SBT");

    const auto regions = detail::ShaderBindingRegions(layout, m_Impl->shaderBindingTable->GetDeviceAddress());
    m_Impl->raygen = detail::ToVk(regions.raygen);
    m_Impl->miss = detail::ToVk(regions.miss);
    m_Impl->hit = detail::ToVk(regions.hit);
    m_Impl->callable = detail::ToVk(regions.callable);
}

RaytracingPipeline::RaytracingPipeline(std::unique_ptr<Impl> impl) : m_Impl(std::move(impl))
{}
RaytracingPipeline::~RaytracingPipeline() = default;

ShaderBindingTableRegions RaytracingPipeline::ShaderBindingTable() const
{
    const auto from = [](const vk::StridedDeviceAddressRegionKHR& r) {
        return ShaderBindingRegion{r.deviceAddress, r.stride, r.size};
    };
    return {from(m_Impl->raygen), from(m_Impl->miss), from(m_Impl->hit), from(m_Impl->callable)};
}

} // namespace orv::gpu

#include "runtime/postfx/SinglePass.h"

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

using orv::gpu::EAccess;
using orv::gpu::EImageLayout;
using orv::gpu::EImageUsage;
using orv::gpu::EPipelineStage;

namespace {

bool Has(EImageUsage usage, EImageUsage bit)
{
    return (usage & bit) != EImageUsage::None;
}

// Reads wait for whatever wrote the image before (a render pass, a transfer, another effect),
// also when it already is in the read layout: an image the renderer moved there for its own
// readers (its depth and motion images) would otherwise get no barrier, and the effect's read
// would not be ordered after the renderer's writes.
constexpr orv::gpu::ImageBarrierDesc kToRead{EPipelineStage::AllCommands,         EAccess::MemoryWrite,
                                             EPipelineStage::ComputeShader,       EAccess::ShaderRead,
                                             EImageLayout::ShaderReadOnlyOptimal, true};
// Writes wait for earlier reads and writes of the image, also when it already is in GENERAL
// (an output written again with no other use between, such as the same output in two frames):
// without a layout change there would be no barrier, and the two dispatches could overlap.
constexpr orv::gpu::ImageBarrierDesc kToWrite{EPipelineStage::AllCommands,   EAccess::MemoryRead | EAccess::MemoryWrite,
                                              EPipelineStage::ComputeShader, EAccess::ShaderRead | EAccess::ShaderWrite,
                                              EImageLayout::General,         true};

std::uint32_t Groups(std::uint32_t size, std::uint32_t edge)
{
    return (size + edge - 1) / edge;
}

} // namespace

SinglePassProgram::SinglePassProgram(orv::gpu::Device& device, std::string_view label, std::string_view modulePath,
                                     std::string_view entryPoint, std::uint32_t groupSize)
    : m_Label(label), m_GroupSize(groupSize)
{
    orv::gpu::ShaderModule* module = device.GetShaderCache().Get(modulePath);
    const orv::gpu::ShaderStageDesc stage{module, orv::gpu::EShaderStage::Compute, entryPoint};
    m_Pipeline = std::make_unique<orv::gpu::ComputePipeline>(device, stage);
    const auto* block = module->FindStruct("PushConstants");
    if (!block) {
        throw std::runtime_error(
            fmt::format("{}: the shader module {} declares no PushConstants block", m_Label, modulePath));
    }
    m_Block = block->Instantiate();
}

SinglePassProgram::~SinglePassProgram() = default;

std::uint32_t SinglePassProgram::SampledSlot(const orv::gpu::Image& image, std::string_view role) const
{
    const auto slot = image.GetBindlessHandle().index;
    if (!Has(image.GetUsage(), EImageUsage::Sampled) || slot < 0) {
        throw std::invalid_argument(fmt::format("{}: the {} image cannot be sampled (no sampled slot)", m_Label, role));
    }
    return static_cast<std::uint32_t>(slot);
}

void SinglePassProgram::SetImages(orv::gpu::Image& input, orv::gpu::Image& output)
{
    const auto outputSlot = output.GetBindlessHandle().index;
    if (!Has(output.GetUsage(), EImageUsage::Storage) || outputSlot < 0) {
        throw std::invalid_argument(fmt::format("{}: the output image is not a storage image", m_Label));
    }
    m_Block["input"] = SampledSlot(input, "input");
    m_Block["output"] = static_cast<std::uint32_t>(outputSlot);
}

void SinglePassProgram::Record(const orv::gpu::CommandEncoder& encoder, orv::gpu::Image& input, orv::gpu::Image& output,
                               orv::gpu::Image* alsoRead) const
{
    encoder.BeginLabel(m_Label, glm::vec4(1.0f));
    encoder.TransitionImage(input, kToRead);
    if (alsoRead) {
        encoder.TransitionImage(*alsoRead, kToRead);
    }
    encoder.TransitionImage(output, kToWrite);
    const auto extent = output.GetExtent();
    encoder.ComputePass({m_Pipeline.get()}, [&](const orv::gpu::ComputeEncoder& compute) {
        compute.PushConstants(m_Block);
        compute.Dispatch(Groups(extent.x, m_GroupSize), Groups(extent.y, m_GroupSize), Groups(extent.z, m_GroupSize));
    });
    encoder.EndLabel();
}

} // namespace tarnel::postfx

#pragma once

// The atmosphere's entry points run one by one on images of their own (RGBA32F, so that they
// read back as floats), outside the renderer's graph, with the renderer's own recording
// functions: the tables can be read back and timed apart from a frame.

#include "gpu/GpuTestSupport.h"
#include "runtime/common/halcyne/Atmosphere.h"

#include "engine/gpu/Device.h"
#include "engine/gpu/Image.h"
#include "engine/gpu/Pipeline.h"
#include "engine/gpu/ShaderStruct.h"

#include <map>
#include <memory>
#include <string_view>

namespace tarnel::common::test {

class AtmosphereChain {
public:
    // `block`: a push block with the medium (and, for the entries that read the frame, the
    // address of a filled frame uniforms buffer). The environment image is width x height in
    // `environmentFormat`.
    AtmosphereChain(orv::gpu::Device& device, orv::gpu::ShaderStruct block, std::uint32_t width, std::uint32_t height,
                    orv::gpu::EFormat environmentFormat = orv::gpu::EFormat::R32G32B32A32Sfloat)
        : m_Device(device), m_Block(std::move(block))
    {
        using namespace halcyne;
        for (const AtmosphereTarget* target : {&kTransmittanceTarget, &kMultiscatterTarget, &kSkyViewTarget}) {
            m_Images[target->entry] = MakeTarget(target->width, target->height, orv::gpu::EFormat::R32G32B32A32Sfloat);
        }
        m_Images[kEnvironmentTarget.entry] = MakeTarget(width, height, environmentFormat);
        m_Volume = MakeAerialPerspectiveVolume(device);
    }

    orv::gpu::Image& ImageOf(const halcyne::AtmosphereTarget& target) { return *m_Images.at(target.entry); }
    orv::gpu::ShaderStruct& Block() { return m_Block; }

    // The entry of `target` into its image, which then reads as a sampled image.
    void Record(const orv::gpu::CommandEncoder& encoder, const halcyne::AtmosphereTarget& target)
    {
        orv::gpu::Image& image = ImageOf(target);
        encoder.TransitionImage(image, orv::gpu::EImageLayout::General);
        encoder.ComputePass({Pipeline(target.entry)}, [&](const orv::gpu::ComputeEncoder& compute) {
            halcyne::DispatchAtmosphere(compute, m_Block, target, SlotOf(image), image.GetWidth(), image.GetHeight());
        });
        encoder.TransitionImage(image, orv::gpu::EImageLayout::ShaderReadOnlyOptimal);
    }

    void RecordAerialPerspective(const orv::gpu::CommandEncoder& encoder)
    {
        encoder.TransitionImage(*m_Volume, halcyne::AerialPerspectiveBeforeWrites());
        encoder.ComputePass({Pipeline(halcyne::kAerialPerspectiveEntry)}, [&](const orv::gpu::ComputeEncoder& compute) {
            halcyne::DispatchAerialPerspective(compute, m_Block, *m_Volume, [&] { compute.MemoryBarrier(*m_Volume); });
        });
        encoder.TransitionImage(*m_Volume, halcyne::AerialPerspectiveAfterWrites());
    }

    // The tables an entry reads, as the renderer's passes would have made them.
    void RecordTables(const orv::gpu::CommandEncoder& encoder)
    {
        for (const auto* target :
             {&halcyne::kTransmittanceTarget, &halcyne::kMultiscatterTarget, &halcyne::kSkyViewTarget}) {
            Record(encoder, *target);
        }
    }

private:
    static std::uint32_t SlotOf(const orv::gpu::Image& image)
    {
        return static_cast<std::uint32_t>(image.GetBindlessHandle().index);
    }

    std::unique_ptr<orv::gpu::Image> MakeTarget(std::uint32_t width, std::uint32_t height, orv::gpu::EFormat format)
    {
        return std::make_unique<orv::gpu::Image>(
            m_Device, orv::gpu::ImageDesc{.format = format,
                                          .width = width,
                                          .height = height,
                                          .usage = orv::gpu::EImageUsage::Sampled | orv::gpu::EImageUsage::Storage |
                                                   orv::gpu::EImageUsage::TransferSrc,
                                          .addressMode = orv::gpu::ESamplerAddressMode::ClampToEdge});
    }

    orv::gpu::ComputePipeline* Pipeline(std::string_view entry)
    {
        auto& pipeline = m_Pipelines[entry];
        if (!pipeline) {
            pipeline = halcyne::MakeAtmospherePipeline(m_Device, entry);
        }
        // Each dispatch sets the slots of the images it writes; the tables it reads are ours.
        m_Block["transmittanceLutId"] = SlotOf(ImageOf(halcyne::kTransmittanceTarget));
        m_Block["multiscatterLutId"] = SlotOf(ImageOf(halcyne::kMultiscatterTarget));
        m_Block["skyviewLutId"] = SlotOf(ImageOf(halcyne::kSkyViewTarget));
        return pipeline.get();
    }

    orv::gpu::Device& m_Device;
    orv::gpu::ShaderStruct m_Block;
    std::map<std::string_view, std::unique_ptr<orv::gpu::Image>> m_Images;
    std::unique_ptr<orv::gpu::Image> m_Volume;
    std::map<std::string_view, std::unique_ptr<orv::gpu::ComputePipeline>> m_Pipelines;
};

} // namespace tarnel::common::test

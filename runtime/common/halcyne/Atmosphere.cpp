/*
 * Turns an atmosphere record into the values the scattering module's push block carries, and
 * records that module's compute entries. MakeAtmosphereMedium validates the record and derives the
 * medium, and WriteAtmosphereMedium copies it into a block made by MakeAtmosphereBlock. The
 * dispatch helpers then set one target's bindless member on that same block before each push, so
 * the block keeps the last slot written. The aerial-perspective volume is filled slice by slice,
 * with the caller's ordering step between slices, and two barrier descriptions serve its use
 * outside a render graph.
 */
#include "runtime/common/halcyne/Atmosphere.h"

#include "engine/gpu/Device.h"
#include "engine/gpu/Image.h"
#include "engine/gpu/Pipeline.h"
#include "engine/gpu/ShaderCache.h"
#include "engine/gpu/ShaderModule.h"
#include "engine/gpu/ShaderStruct.h"
#include "engine/render/RendererBase.h"
#include "runtime/common/halcyne/Passes.h"

#include <fmt/format.h>

#include <cmath>
#include <stdexcept>

namespace tarnel::common::halcyne {

namespace {

constexpr std::uint32_t kGroup = 8;
// Scale heights and ozone layer of an Earth-like atmosphere 100 km thick, in metres.
constexpr float kReferenceHeight = 100000.0f;

bool s_Finite(const orv::render::AtmosphereDesc& a)
{
    const float values[] = {a.planetCenter.x,      a.planetCenter.y,  a.planetCenter.z,   a.planetRadius,
                            a.atmosphereThickness, a.densityScale,    a.distanceScale,    a.rayleighColor.x,
                            a.rayleighColor.y,     a.rayleighColor.z, a.rayleighStrength, a.mieStrength,
                            a.mieAnisotropy};
    for (const float value : values) {
        if (!std::isfinite(value)) {
            return false;
        }
    }
    return true;
}

std::uint32_t s_Groups(std::uint32_t size)
{
    return (size + kGroup - 1) / kGroup;
}

orv::gpu::ShaderModule* s_Module(orv::gpu::Device& device)
{
    return device.GetShaderCache().Get(ModulePath(kAtmosphereModule));
}

} // namespace

std::optional<AtmosphereMedium> MakeAtmosphereMedium(const orv::render::AtmosphereDesc& a)
{
    if (!s_Finite(a) || !(a.planetRadius > 0.0f)) {
        return std::nullopt;
    }
    // Worked through: radius 6,000,000 and thickness 1.02 give a height of about 120,000, a top
    // radius of 6,120,000 and k = 1.2. The scaled 8000 and 1200 then become 9600 and 1440, and the
    // ozone's 25000 becomes 30000.
    const float height = (a.atmosphereThickness - 1.0f) * a.planetRadius;
    const float topRadius = a.planetRadius * a.atmosphereThickness;
    const float k = height / kReferenceHeight;
    AtmosphereMedium medium{
        .geometryParams0 = glm::vec4(a.planetCenter, a.planetRadius),
        .geometryParams1 = glm::vec4(0.3f, 0.3f, 0.3f, height),
        .rayleighParams = glm::vec4(a.rayleighColor * 3.31e-5f * a.rayleighStrength, 8000.0f * k),
        .mieParams = glm::vec4(3.996e-6f * a.mieStrength, 1200.0f * k, 4.44e-6f * a.mieStrength, a.mieAnisotropy),
        .ozoneParams = glm::vec4(6.5e-7f, 1.881e-6f, 8.5e-8f, 25000.0f * k),
        .densityScale = a.densityScale,
        .distanceScale = a.distanceScale,
        .planetCenter = a.planetCenter,
        .topRadius = topRadius,
    };
    // The shaders divide by the scale heights and by the table's span above the planet
    // (top radius minus planet radius, as they compute it).
    const bool hasHeight =
        a.planetRadius + height > a.planetRadius && medium.mieParams.y > 0.0f && std::isfinite(topRadius * topRadius);
    if (!hasHeight) {
        return std::nullopt;
    }
    return medium;
}

orv::gpu::ShaderStruct MakeAtmosphereBlock(orv::gpu::Device& device)
{
    const orv::gpu::ShaderStructDesc* desc = s_Module(device)->FindStruct("PushConstants");
    if (!desc) {
        throw std::runtime_error(
            fmt::format("HalcyneRenderer: the shader module {} declares no PushConstants", kAtmosphereModule));
    }
    return desc->Instantiate();
}

void WriteAtmosphereMedium(orv::gpu::ShaderStruct& block, const AtmosphereMedium& medium)
{
    // Only the block's medium members are set; planetCenter and topRadius stay host-side, and the
    // centre reaches the shader through geometryParams0.
    block["geometryParams0"] = medium.geometryParams0;
    block["geometryParams1"] = medium.geometryParams1;
    block["rayleighParams"] = medium.rayleighParams;
    block["mieParams"] = medium.mieParams;
    block["ozoneParams"] = medium.ozoneParams;
    block["densityScale"] = medium.densityScale;
    block["distanceScale"] = medium.distanceScale;
}

std::unique_ptr<orv::gpu::ComputePipeline> MakeAtmospherePipeline(orv::gpu::Device& device, std::string_view entry)
{
    return std::make_unique<orv::gpu::ComputePipeline>(
        device, orv::gpu::ShaderStageDesc{s_Module(device), orv::gpu::EShaderStage::Compute, entry});
}

std::unique_ptr<orv::gpu::Image> MakeAerialPerspectiveVolume(orv::gpu::Device& device)
{
    // 32^3 texels of 16 bytes each, 524,288 bytes in all.
    return std::make_unique<orv::gpu::Image>(
        device, orv::gpu::ImageDesc{
                    .type = orv::gpu::ImageDesc::k3D,
                    .format = orv::gpu::EFormat::R32G32B32A32Sfloat,
                    .width = kAerialPerspectiveSize,
                    .height = kAerialPerspectiveSize,
                    .depth = kAerialPerspectiveSize,
                    .usage = orv::gpu::EImageUsage::Sampled | orv::gpu::EImageUsage::Storage,
                    .addressMode = orv::gpu::ESamplerAddressMode::ClampToEdge,
                    .name = "Atmospheric Scattering (Hil20): Aerial perspective LUT",
                });
}

void DispatchAtmosphere(const orv::gpu::ComputeEncoder& compute, orv::gpu::ShaderStruct& block,
                        const AtmosphereTarget& target, std::uint32_t slot, std::uint32_t width, std::uint32_t height)
{
    // The member stays set on the block after the dispatch.
    block[target.member] = slot;
    compute.PushConstants(block);
    compute.Dispatch(s_Groups(width), s_Groups(height), 1);
}

void DispatchAtmosphere(const orv::gpu::ComputeEncoder& compute, orv::gpu::ShaderStruct& block,
                        const AtmosphereTarget& target, std::uint32_t slot)
{
    // Takes the target's own size. The composite targets carry 0, which would give 0 groups, so
    // they need the overload with an explicit extent.
    DispatchAtmosphere(compute, block, target, slot, target.width, target.height);
}

void DispatchAerialPerspective(const orv::gpu::ComputeEncoder& compute, orv::gpu::ShaderStruct& block,
                               const orv::gpu::Image& volume, const std::function<void()>& betweenSlices)
{
    // Set once; only the slice index changes between dispatches.
    block["aerialPerspectiveLutId"] = static_cast<std::uint32_t>(volume.GetBindlessHandle().index);
    for (std::uint32_t k = 0; k < kAerialPerspectiveSize; ++k) {
        block["aerialPerspectiveSliceIndex"] = k;
        compute.PushConstants(block);
        // Each slice is a 4 x 4 grid of 8 x 8 groups, covering 32 x 32 cells.
        compute.Dispatch(s_Groups(kAerialPerspectiveSize), s_Groups(kAerialPerspectiveSize), 1);
        // Slice k + 1 reads slice k.
        if (k + 1 < kAerialPerspectiveSize) {
            // Skipped after the last slice; ordering its writes before later reads is left to the
            // caller, for instance with AerialPerspectiveAfterWrites.
            betweenSlices();
        }
    }
}

// Forced, so the barrier is recorded even when the volume already sits in the general layout and
// no layout changes.
orv::gpu::ImageBarrierDesc AerialPerspectiveBeforeWrites()
{
    using orv::gpu::EAccess;
    using orv::gpu::EPipelineStage;
    // The writes too: an earlier pass's slices when no transition followed them.
    return {.srcStage = EPipelineStage::ComputeShader,
            .srcAccess = EAccess::ShaderWrite,
            .dstStage = EPipelineStage::ComputeShader,
            .dstAccess = EAccess::ShaderRead | EAccess::ShaderWrite,
            .newLayout = orv::gpu::EImageLayout::General,
            .force = true};
}

orv::gpu::ImageBarrierDesc AerialPerspectiveAfterWrites()
{
    using orv::gpu::EAccess;
    using orv::gpu::EPipelineStage;
    // Only compute-shader reads wait on these writes; the layout moves to shader-read-only for
    // sampling.
    return {.srcStage = EPipelineStage::ComputeShader,
            .srcAccess = EAccess::ShaderWrite,
            .dstStage = EPipelineStage::ComputeShader,
            .dstAccess = EAccess::ShaderRead,
            .newLayout = orv::gpu::EImageLayout::ShaderReadOnlyOptimal,
            .force = true};
}

} // namespace tarnel::common::halcyne

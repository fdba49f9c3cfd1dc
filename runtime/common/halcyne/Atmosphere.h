#pragma once

// The atmosphere's passes: the medium as its push block carries it, the look-up tables with
// their sizes, and the recording of each entry point of "atmospheric_scattering_hil20". The
// renderer's pass bodies and anything that runs the entries on images of its own (tools,
// tests) record through the same functions.

#include "engine/core/HashString.h"
#include "engine/gpu/CommandEncoder.h"
#include "runtime/common/halcyne/Passes.h"

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace orv::gpu {
class ComputePipeline;
class Device;
class Image;
class ShaderStruct;
} // namespace orv::gpu

namespace orv::render {
struct AtmosphereDesc;
}

namespace tarnel::common::halcyne {

inline constexpr std::string_view kAtmosphereModule = "atmospheric_scattering_hil20";

// One image an entry point writes in one dispatch of 8 x 8 groups over its size: its resource
// id, entry point, the push-constant member carrying its bindless index and its size (0 for
// the graph's extent).
struct AtmosphereTarget {
    std::uint64_t id;
    std::string_view entry;
    std::string_view member;
    std::uint32_t width;
    std::uint32_t height;
};

inline constexpr AtmosphereTarget kTransmittanceTarget{orv::HashString("transmittance_lut"), "transmittance_lut_main",
                                                       "transmittanceLutId", 256, 64};
inline constexpr AtmosphereTarget kMultiscatterTarget{orv::HashString("multiscatter_lut"), "multiscatter_lut_main",
                                                      "multiscatterLutId", 32, 32};
inline constexpr AtmosphereTarget kSkyViewTarget{orv::HashString("skyview_lut"), "skyview_lut_main", "skyviewLutId",
                                                 256, 128};
inline constexpr AtmosphereTarget kEnvironmentTarget{kAtmosphereEnvmap, "generate_environment", "envmapOutId", 4096,
                                                     2048};
inline constexpr AtmosphereTarget kCompositeTarget{kAtmosphereOut, "atmosphere_main", "atmosphereOutId", 0, 0};
inline constexpr AtmosphereTarget kScreenSpaceTarget{kAtmosphereOut, "atmosphere_screenspace_main", "atmosphereOutId",
                                                     0, 0};
inline constexpr std::string_view kAerialPerspectiveEntry = "aerial_perspective_lut_main";
// Cells per side and depth slices of the aerial-perspective volume.
inline constexpr std::uint32_t kAerialPerspectiveSize = 32;
// The volume's resource id in the renderer's graph, which takes the volume as a binding.
inline constexpr std::uint64_t kAerialPerspectiveLut = orv::HashString("aerial_perspective_lut");

// The medium members of the push block, worked out from a node's record.
struct AtmosphereMedium {
    glm::vec4 geometryParams0; // planet centre, planet radius
    glm::vec4 geometryParams1; // ground albedo, atmosphere height
    glm::vec4 rayleighParams;
    glm::vec4 mieParams;
    glm::vec4 ozoneParams;
    float densityScale;
    float distanceScale;
    glm::vec3 planetCenter;
    float topRadius; // planet radius x thickness
};

// Nothing when the record describes no atmosphere the passes can draw: a value that is not
// finite, a planet radius of 0 or less, or a thickness that leaves no height above the planet
// (1 or less, or too little to tell the top radius from the planet's), which would make the
// scale heights 0 and every table NaN.
std::optional<AtmosphereMedium> MakeAtmosphereMedium(const orv::render::AtmosphereDesc& atmosphere);

// The module's push block, zero-filled.
orv::gpu::ShaderStruct MakeAtmosphereBlock(orv::gpu::Device& device);
void WriteAtmosphereMedium(orv::gpu::ShaderStruct& block, const AtmosphereMedium& medium);

std::unique_ptr<orv::gpu::ComputePipeline> MakeAtmospherePipeline(orv::gpu::Device& device, std::string_view entry);

// The aerial-perspective volume: 32^3 RGBA32F, sampled and storage, clamped at its edges.
std::unique_ptr<orv::gpu::Image> MakeAerialPerspectiveVolume(orv::gpu::Device& device);

// Sets the target's member to `slot`, pushes the block and dispatches over width x height.
void DispatchAtmosphere(const orv::gpu::ComputeEncoder& compute, orv::gpu::ShaderStruct& block,
                        const AtmosphereTarget& target, std::uint32_t slot, std::uint32_t width, std::uint32_t height);
void DispatchAtmosphere(const orv::gpu::ComputeEncoder& compute, orv::gpu::ShaderStruct& block,
                        const AtmosphereTarget& target, std::uint32_t slot);

// The volume's slices in order, each reading the one before; the volume must be in the
// general layout. `betweenSlices` orders each slice's writes before the next slice's reads
// (the render graph's next step in the renderer).
void DispatchAerialPerspective(const orv::gpu::ComputeEncoder& compute, orv::gpu::ShaderStruct& block,
                               const orv::gpu::Image& volume, const std::function<void()>& betweenSlices);

// For the volume's pass outside a render graph (the atmosphere's test chain): into the general
// layout after every earlier use of it (a composite's read, an earlier pass's writes or the
// transition after them), and back to shader-read-only after the slices' writes, before the
// composite samples it.
orv::gpu::ImageBarrierDesc AerialPerspectiveBeforeWrites();
orv::gpu::ImageBarrierDesc AerialPerspectiveAfterWrites();

} // namespace tarnel::common::halcyne

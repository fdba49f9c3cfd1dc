#pragma once

// What the 3D renderer's benchmarks share: one device on a small window with the built shader
// modules mounted, an asset manager, the renderer, a square of side 2 x halfSide in the xy
// plane facing +z, and a 320 x 180 half-float output image.

#include "engine/assets/AssetManager.h"
#include "engine/assets/MaterialLibrary.h"
#include "engine/platform/DiskProvider.h"
#include "engine/render/Mesh.h"
#include "engine/render/MeshData.h"
#include "gpu/GpuTestSupport.h"
#include "runtime/common/HalcyneRenderer.h"

#include <memory>

// An Earth-like sky over a planet whose surface passes through the origin, `up` its normal.
inline orv::render::AtmosphereDesc EarthSky(const glm::vec3& up)
{
    constexpr float kEarthRadius = 6341000.0f;
    return {.planetCenter = -kEarthRadius * up,
            .planetRadius = kEarthRadius,
            .atmosphereThickness = 1.0f + 100000.0f / kEarthRadius,
            .densityScale = 1.0f,
            .distanceScale = 1.0f,
            .rayleighColor = {0.3f, 0.5f, 1.0f},
            .rayleighStrength = 1.0f,
            .mieStrength = 0.1f,
            .mieAnisotropy = 0.76f};
}

struct BenchScene {
    explicit BenchScene(float halfSide = 1.0f)
    {
        orv::render::MeshData data;
        data.positions = {
            {-halfSide, -halfSide, 0}, {halfSide, -halfSide, 0}, {halfSide, halfSide, 0}, {-halfSide, halfSide, 0}};
        data.normals.assign(4, glm::vec3(0, 0, 1));
        data.indices = {0, 1, 2, 0, 2, 3};
        data.subMeshes.push_back({.name = "quad", .material = 0, .firstIndex = 0, .indexCount = 6});
        orv::render::UploadMeshData(device, data, "quad", mesh);
        mesh.BuildAccelerationStructures(device, nullptr);
        assets.GetMaterialLibrary().UploadIfDirty(device);
        output = std::make_unique<orv::gpu::Image>(
            device, orv::gpu::ImageDesc{.format = orv::gpu::EFormat::R16G16B16A16Sfloat,
                                        .width = 320,
                                        .height = 180,
                                        .usage = orv::gpu::EImageUsage::Storage | orv::gpu::EImageUsage::Sampled});
    }

    orv::platform::Platform platform{orv::gpu::test::SmallWindow()};
    // The shader modules, before the renderer loads them.
    bool mounted = platform.GetVfs().Mount("/", orv::platform::vfs::MakeDiskProvider(ORV_TEST_DATA_DIR)).has_value();
    orv::gpu::Device device{platform};
    orv::assets::AssetManager assets{platform.GetVfs(), {.platform = nullptr, .device = &device}};
    tarnel::common::HalcyneRenderer renderer{device, assets, orv::gpu::EFormat::R16G16B16A16Sfloat};
    orv::render::Mesh mesh;
    std::unique_ptr<orv::gpu::Image> output;
};

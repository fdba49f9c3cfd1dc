// The normal the terrain's programs decode from a height image's green (x) and blue (z).
#include "engine/gpu/Buffer.h"
#include "engine/gpu/Pipeline.h"
#include "engine/gpu/ShaderCache.h"
#include "engine/gpu/ShaderModule.h"
#include "engine/gpu/ShaderStruct.h"

#include "render/RenderTestSupport.h"

#include <glm/geometric.hpp>

#include <array>
#include <cmath>
#include <cstring>

namespace {

class TerrainNormal : public orv::render::test::GpuFixture {
protected:
    TerrainNormal() : GpuFixture(ORV_TEST_SHADER_DIR) {}
};

TEST_F(TerrainNormal, StaysFiniteWhenXAndZReachPastTheUnitCircle)
{
    orv::gpu::ShaderModule* module = device.GetShaderCache().Get("/shaders/tests/terrain_normal.spv");
    orv::gpu::ComputePipeline pipeline(
        device, {.module = module, .stage = orv::gpu::EShaderStage::Compute, .entryPoint = "cs_main"});
    const orv::gpu::Buffer normals(
        device, {.usage = orv::gpu::EBufferUsage::StorageBuffer, .size = 4 * sizeof(glm::vec3), .noTransferDst = true});
    // Inside the circle, on it, and past it (8-bit rounding of both, or filtering between
    // texels, gives such pairs).
    const std::array<glm::vec2, 4> pairs = {glm::vec2(0.0f, 0.0f), glm::vec2(0.6f, 0.0f), glm::vec2(0.6f, 0.8f),
                                            glm::vec2(1.0f, -1.0f)};
    const std::array<glm::vec3, 4> expected = {glm::vec3(0.0f, 1.0f, 0.0f), glm::vec3(0.6f, 0.8f, 0.0f),
                                               glm::vec3(0.6f, 0.0f, 0.8f), glm::vec3(1.0f, 0.0f, -1.0f)};
    orv::gpu::ShaderStruct block = module->FindStruct("PushConstants")->Instantiate();
    block["pairs"] = pairs;
    block["normals"] = normals.GetDeviceAddress();
    Record([&](const orv::gpu::CommandEncoder& encoder) {
        encoder.ComputePass({.pipeline = &pipeline}, [&](const orv::gpu::ComputeEncoder& compute) {
            compute.PushConstants(block);
            compute.Dispatch(1, 1, 1);
        });
    });
    const auto bytes = orv::gpu::test::ReadBuffer(device, normals);
    std::array<glm::vec3, 4> actual{};
    std::memcpy(actual.data(), bytes.data(), sizeof(actual));
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_TRUE(std::isfinite(actual[i][c])) << "pair " << i << " component " << c;
            EXPECT_NEAR(actual[i][c], expected[i][c], 1e-3f) << "pair " << i << " component " << c;
        }
    }
}

} // namespace

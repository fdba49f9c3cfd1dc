// The denoiser's adaptive blur reads a work group whose radii are all at the minimum from each
// pixel's 3 x 3 neighbourhood, loaded once, and any other group from the textures tap by tap.
// Both ways must blur alike: the same input (rgb varying non-linearly, up to the image's edges)
// over a surface whose normal flips in stripes, blurred once with every group at the minimum
// and once with two corner groups kept on the textures by one pixel of no history (the full
// radius) each. Every other pixel of those groups has the same radius, taps and rgb texels in
// both runs.

#include "render/RenderTestSupport.h"

#include "engine/core/HashString.h"
#include "engine/gpu/Buffer.h"
#include "engine/gpu/ShaderCache.h"
#include "engine/gpu/ShaderModule.h"
#include "engine/gpu/ShaderStruct.h"
#include "engine/render/RenderGraph.h"
#include "runtime/common/halcyne/LightingPipeline.h"
#include "runtime/common/halcyne/Passes.h"
#include "StillFrameUniforms.h"

#include <glm/mat4x4.hpp>

#include <algorithm>
#include <cmath>

namespace tarnel::common::test {
namespace {

using namespace halcyne;
using orv::gpu::EFormat;
using orv::gpu::EImageUsage;
using orv::render::RGImageDesc;

constexpr std::uint64_t kInput = orv::HashString("near blur test input");
constexpr std::uint64_t kOutput = orv::HashString("near blur test output");
constexpr std::uint32_t kWidth = 64;
constexpr std::uint32_t kHeight = 36;
constexpr float kConverged = 100.0f; // history length: radius max(0.5, 40 / 101)
// One pixel of the first group and one of the last (partly off the image) with no history.
const glm::uvec2 kHotPixels[2] = {{5, 6}, {60, 33}};

class DenoiseBlurNear : public orv::render::test::GpuFixture {
protected:
    DenoiseBlurNear()
    {
        // Depth 0.5 is the plane z = 0.5 seen from z = -1.
        m_Uniforms = MakeStillFrameUniforms(device);
        // Octahedral (0, 0) is the normal (0, 0, 1); (0.3, 0) leans far outside the cone.
        orv::render::test::Texels normals(std::size_t{kWidth} * kHeight);
        for (std::uint32_t y = 0; y < kHeight; ++y) {
            for (std::uint32_t x = 0; x < kWidth; ++x) {
                const bool leaning = (x / 3 + y / 2) % 4 == 0;
                normals[y * kWidth + x] = glm::vec4(leaning ? 0.3f : 0.0f, 0.0f, 0.0f, 0.0f);
            }
        }
        m_Normals = MakeImage(kWidth, kHeight, normals);

        m_Graph.AddPass("Depth")
            .Write(kZBuffer, EImageUsage::TransferDst, RGImageDesc{.format = EFormat::D32Sfloat})
            .Transfer([this](const orv::gpu::TransferEncoder& transfer) {
                transfer.ClearDepth(*m_Graph.GetImage(kZBuffer), 0.5f);
            });
        auto block = std::make_shared<orv::gpu::ShaderStruct>(MakePushConstants(device, "poisson8_adaptive"));
        m_Graph.AddPass("Blur", MakeComputePipeline(device, "poisson8_adaptive"))
            .Read(kGBuffer1, EImageUsage::Sampled)
            .Read(kZBuffer, EImageUsage::Sampled)
            .Read(kInput, EImageUsage::Sampled)
            .Write(kOutput, EImageUsage::Storage, RGImageDesc{.external = true})
            .Compute([this, block](const orv::gpu::ComputeEncoder& compute) {
                orv::gpu::ShaderStruct& pc = *block;
                pc["frameUniforms"] = m_Uniforms->GetDeviceAddress();
                pc["rt1"] = Slot(m_Graph, kGBuffer1);
                pc["rt2"] = kNoImage;
                pc["zbuffer"] = Slot(m_Graph, kZBuffer);
                pc["comparator"] = kNoImage;
                pc["input"] = Slot(m_Graph, kInput);
                pc["output"] = Slot(m_Graph, kOutput);
                compute.PushConstants(pc);
                compute.Dispatch(kWidth / 16 + 1, kHeight / 16 + 1, 1);
            });
        m_Graph.Compile();
    }

    // The blur of the test input, with or without the two pixels of no history.
    orv::render::test::Texels Blur(bool hotPixels)
    {
        orv::render::test::Texels texels(std::size_t{kWidth} * kHeight);
        for (std::uint32_t y = 0; y < kHeight; ++y) {
            for (std::uint32_t x = 0; x < kWidth; ++x) {
                const float fx = static_cast<float>(x);
                const float fy = static_cast<float>(y);
                texels[y * kWidth + x] = glm::vec4(0.01f * fx, 0.02f * fy,
                                                   0.5f + 0.3f * std::sin(0.7f * fx) * std::cos(0.5f * fy), kConverged);
            }
        }
        for (const auto& pixel : kHotPixels) {
            texels[pixel.y * kWidth + pixel.x].w = hotPixels ? 0.0f : kConverged;
        }
        auto input = MakeImage(kWidth, kHeight, texels);
        auto output = MakeFlat(kWidth, kHeight, glm::vec4(-7.0f));
        Record([&](const orv::gpu::CommandEncoder& encoder) {
            m_Graph.Execute(encoder, {{.id = kOutput, .image = output.get(), .flags = orv::render::MatchSize},
                                      {.id = kInput, .image = input.get()},
                                      {.id = kGBuffer1, .image = m_Normals.get()}});
        });
        return ReadBack(*output);
    }

    orv::render::RenderGraph m_Graph{device};
    std::unique_ptr<orv::gpu::Buffer> m_Uniforms;
    std::unique_ptr<orv::gpu::Image> m_Normals;
};

bool IsHot(std::uint32_t x, std::uint32_t y)
{
    return std::any_of(std::begin(kHotPixels), std::end(kHotPixels),
                       [&](const glm::uvec2& pixel) { return pixel.x == x && pixel.y == y; });
}

TEST_F(DenoiseBlurNear, GroupsAtTheMinimumRadiusBlurAsTheTexturesDo)
{
    const auto near = Blur(false);
    const auto textured = Blur(true);
    const glm::uvec2 groups[2] = {{0, 0}, {kWidth / 16 - 1, kHeight / 16}};
    int compared = 0;
    for (const auto& group : groups) {
        for (std::uint32_t y = group.y * 16; y < std::min(kHeight, group.y * 16 + 16); ++y) {
            for (std::uint32_t x = group.x * 16; x < group.x * 16 + 16; ++x) {
                if (IsHot(x, y)) {
                    continue;
                }
                const glm::vec3 a(near[y * kWidth + x]);
                const glm::vec3 b(textured[y * kWidth + x]);
                const glm::vec3 error = glm::abs(a - b);
                EXPECT_LT(std::max({error.x, error.y, error.z}), 1e-5f)
                    << "pixel (" << x << ", " << y << "): near (" << a.x << ", " << a.y << ", " << a.z
                    << "), textured (" << b.x << ", " << b.y << ", " << b.z << ")";
                ++compared;
            }
        }
    }
    EXPECT_EQ(compared, 16 * 16 + 16 * 4 - 2);
    // The half-pixel taps do blur: a pixel next to a rejected stripe differs from its input.
    const glm::vec4 input(0.1f, 0.2f, 0.5f + 0.3f * std::sin(7.0f) * std::cos(5.0f), kConverged);
    EXPECT_GT(glm::length(glm::vec3(near[10 * kWidth + 10]) - glm::vec3(input)), 1e-4f);
}

} // namespace
} // namespace tarnel::common::test

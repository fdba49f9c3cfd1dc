// The denoiser's blur judges a tap by the depth and normal filtered at the tap's position, so a
// tap on the plane being blurred is kept wherever between texel centres it lands. The check:
// one input blurred over two planes that keep every tap, a plane facing the eye (constant
// depth: any depth sample lies on it) and a distant ground plane seen at a grazing angle
// (depth varying across the screen). Both blurs take the same taps (the kernel's rotation
// depends on the pixel only) and must give the same result. Judged by the nearest texel's
// depth instead, a ground tap a fraction f of a pixel from its texel's centre lies off the
// plane by about f x 0.044 x distance x cos(slope) here, beyond the tolerance
// 1.28 / (1 + distance) for most taps from about 15 units on, and would be dropped. Run for the recurrent blur's
// texture path (radius 2) and for its 3 x 3 path (radius 0.5, groups at the minimum).

#include "render/RenderTestSupport.h"

#include "engine/core/HashString.h"
#include "engine/gpu/Buffer.h"
#include "engine/gpu/ShaderStruct.h"
#include "engine/render/RenderGraph.h"
#include "runtime/common/halcyne/LightingPipeline.h"
#include "runtime/common/halcyne/Passes.h"
#include "RendererTestSupport.h"
#include "StillFrameUniforms.h"

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <cstring>
#include <tuple>

namespace tarnel::common::test {
namespace {

using namespace halcyne;
using orv::gpu::EFormat;
using orv::gpu::EImageUsage;
using orv::render::RGImageDesc;

constexpr std::uint64_t kInput = orv::HashString("filtered taps test input");
constexpr std::uint64_t kOutput = orv::HashString("filtered taps test output");
constexpr std::uint32_t kWidth = 64;
constexpr std::uint32_t kHeight = 36;
const glm::vec3 kEye(0.0f, 6.0f, 0.0f);
const glm::vec3 kTarget(0.0f, 0.0f, -30.0f);

class DenoiseFilteredTaps : public orv::render::test::GpuFixture {
protected:
    DenoiseFilteredTaps()
    {
        const glm::mat4 view = glm::lookAt(kEye, kTarget, glm::vec3(0, 1, 0));
        m_ViewProj = glm::perspectiveRH_ZO(glm::radians(90.0f), float(kWidth) / float(kHeight), 0.1f, 1000.0f) * view;
        m_Uniforms = MakeFrameUniforms(device, m_ViewProj, kEye);
        m_Depth = orv::gpu::test::MakeHostBuffer(device, std::uint64_t{kWidth} * kHeight * 4, &m_DepthTexels);

        m_Graph.AddPass("Depth")
            .Write(kZBuffer, EImageUsage::TransferDst, RGImageDesc{.format = EFormat::D32Sfloat})
            .Transfer([this](const orv::gpu::TransferEncoder& transfer) {
                transfer.CopyBufferToImage(*m_Depth, *m_Graph.GetImage(kZBuffer), 0, {0, 0, 0}, {kWidth, kHeight, 1});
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
                pc["rt2"] = kNoImage; // roughness 1
                pc["zbuffer"] = Slot(m_Graph, kZBuffer);
                pc["comparator"] = kNoImage;
                pc["input"] = Slot(m_Graph, kInput);
                pc["output"] = Slot(m_Graph, kOutput);
                compute.PushConstants(pc);
                compute.Dispatch(kWidth / 16 + 1, kHeight / 16 + 1, 1);
            });
        m_Graph.Compile();
    }

    // Where the ray of pixel (x, y) meets the ground y = 0: its depth and distance, or depth 1
    // where it misses.
    std::pair<float, float> Ground(std::uint32_t x, std::uint32_t y) const
    {
        const glm::mat4 inverse = glm::inverse(m_ViewProj);
        const glm::vec2 ndc = (glm::vec2(x, y) + 0.5f) / glm::vec2(kWidth, kHeight) * 2.0f - 1.0f;
        const glm::vec4 far = inverse * glm::vec4(ndc, 1.0f, 1.0f);
        const glm::vec3 d = glm::vec3(far) / far.w - kEye;
        if (d.y >= 0.0f) {
            return {1.0f, 0.0f};
        }
        const glm::vec3 P = kEye + d * (kEye.y / -d.y);
        const glm::vec4 clip = m_ViewProj * glm::vec4(P, 1.0f);
        return {clip.z / clip.w, glm::distance(P, kEye)};
    }

    // The input blurred with radius 40 / (1 + history) over depths `depth` of a plane whose
    // normal is `normal` everywhere.
    orv::render::test::Texels Blur(const std::vector<float>& depth, const glm::vec3& normal, float history)
    {
        std::memcpy(m_DepthTexels, depth.data(), depth.size() * sizeof(float));
        const glm::vec2 encoded = Octahedral(normal);
        auto normals = MakeFlat(kWidth, kHeight, glm::vec4(encoded, encoded));
        orv::render::test::Texels texels(std::size_t{kWidth} * kHeight);
        for (std::uint32_t y = 0; y < kHeight; ++y) {
            for (std::uint32_t x = 0; x < kWidth; ++x) {
                const float checker = (x + y) % 2 == 0 ? 1.0f : 0.0f;
                texels[y * kWidth + x] = glm::vec4(checker, 0.02f * float(x), 0.5f, history);
            }
        }
        auto input = MakeImage(kWidth, kHeight, texels);
        auto output = MakeFlat(kWidth, kHeight, glm::vec4(-7.0f));
        Record([&](const orv::gpu::CommandEncoder& encoder) {
            m_Graph.Execute(encoder, {{.id = kOutput, .image = output.get(), .flags = orv::render::MatchSize},
                                      {.id = kInput, .image = input.get()},
                                      {.id = kGBuffer1, .image = normals.get()}});
        });
        return ReadBack(*output);
    }

    orv::render::RenderGraph m_Graph{device};
    glm::mat4 m_ViewProj{1.0f};
    std::unique_ptr<orv::gpu::Buffer> m_Uniforms;
    std::unique_ptr<orv::gpu::Buffer> m_Depth;
    void* m_DepthTexels = nullptr;
};

TEST_F(DenoiseFilteredTaps, GroundTapsBetweenTexelCentresAreKept)
{
    std::vector<float> ground(std::size_t{kWidth} * kHeight);
    std::vector<float> distance(ground.size());
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            std::tie(ground[y * kWidth + x], distance[y * kWidth + x]) = Ground(x, y);
        }
    }
    // A plane facing the eye, 20 units away.
    const glm::vec3 forward = glm::normalize(kTarget - kEye);
    const glm::vec4 centre = m_ViewProj * glm::vec4(kEye + forward * 20.0f, 1.0f);
    const std::vector<float> facing(ground.size(), centre.z / centre.w);

    struct Case {
        const char* path;
        float history;
        int reach; // pixels a tap may lie from its centre, rounded up, plus the bilinear footprint
    };
    for (const Case& c : {Case{"texture path", 19.0f, 3}, Case{"3 x 3 path", 100.0f, 1}}) {
        const auto onFacing = Blur(facing, -forward, c.history);
        const auto onGround = Blur(ground, glm::vec3(0, 1, 0), c.history);
        int compared = 0;
        int far = 0;
        for (int y = c.reach; y < int(kHeight) - c.reach; ++y) {
            for (int x = c.reach; x < int(kWidth) - c.reach; ++x) {
                bool onPlane = true;
                for (int dy = -c.reach; dy <= c.reach; ++dy) {
                    for (int dx = -c.reach; dx <= c.reach; ++dx) {
                        onPlane = onPlane && ground[std::size_t(y + dy) * kWidth + std::size_t(x + dx)] < 1.0f;
                    }
                }
                if (!onPlane) {
                    continue;
                }
                const std::size_t i = std::size_t(y) * kWidth + std::size_t(x);
                // Both keep every tap: the same sums in the same order, up to rounding.
                for (int ch = 0; ch < 4; ++ch) {
                    ASSERT_NEAR(onGround[i][ch], onFacing[i][ch], 1e-5f)
                        << c.path << ", pixel (" << x << ", " << y << ") channel " << ch;
                }
                ++compared;
                // Ground points 15 units away and farther: where the nearest texel's depth failed.
                far += distance[i] >= 15.0f ? 1 : 0;
            }
        }
        EXPECT_GT(compared, 500) << c.path;
        EXPECT_GT(far, 100) << c.path;
        // The blur did blur: the checker's pixels left their 0 and 1.
        EXPECT_LT(std::abs(onGround[8 * kWidth + 20].x - 0.5f), 0.45f) << c.path;
    }
}

} // namespace
} // namespace tarnel::common::test

// The indirect-lighting denoiser's two chains (diffuse and specular settings) in a graph of
// their own on lavapipe, fed by a transfer pass that fills the noisy signal and a flat
// G-buffer: a surface facing the camera at one depth, not moving. A constant signal must come
// out unchanged on the first frame, on later frames and on the first frame after a resize;
// a signal that is not a number must never reach the histories.

#include "render/RenderTestSupport.h"

#include "engine/core/HashString.h"
#include "engine/gpu/Buffer.h"
#include "engine/gpu/ShaderCache.h"
#include "engine/gpu/ShaderModule.h"
#include "engine/gpu/ShaderStruct.h"
#include "engine/render/RenderGraph.h"
#include "runtime/common/halcyne/DenoiseChain.h"
#include "runtime/common/halcyne/DenoiseReset.h"
#include "runtime/common/halcyne/Passes.h"
#include "StillFrameUniforms.h"

#include <glm/mat4x4.hpp>

#include <cmath>
#include <limits>

namespace tarnel::common::test {
namespace {

using namespace halcyne;
using orv::gpu::EFormat;
using orv::gpu::EImageUsage;
using orv::render::RGImageDesc;

// Id of the noisy input that both chains read; the Fill pass clears it to m_Signal at the start of
// every frame.
constexpr std::uint64_t kSignal = orv::HashString("denoise test signal");
// The only image bound at Execute, to m_Out[0] with MatchSize, so the size RunFrame asks for is
// what sizes the graph's images and the extent the copy pass blits.
constexpr std::uint64_t kExtentImage = orv::HashString("denoise test extent");
// The current and previous depth hold this one value, and with zero motion the surface looks
// identical from frame to frame, so the reprojection should find every history texel valid.
constexpr float kDepth = 0.5f;

// The graph is declared and compiled once in the constructor; each RunFrame only executes it, so
// the chains' histories and reset state carry over from one frame to the next within a test.
class DenoiseChain : public orv::render::test::GpuFixture {
protected:
    DenoiseChain()
    {
        m_Uniforms = MakeStillFrameUniforms(device);

        const glm::vec4 zero(0.0f);
        // The lambda captures this and reads m_Signal when the graph executes, so RunFrame can
        // change the signal without recompiling the graph.
        m_Graph.AddPass("Fill")
            .Write(kSignal, EImageUsage::TransferDst, RGImageDesc{.format = EFormat::R16G16B16A16Sfloat})
            .Write(kGBuffer1, EImageUsage::TransferDst, RGImageDesc{.format = EFormat::R16G16B16A16Sfloat})
            .Write(kGBuffer2, EImageUsage::TransferDst, RGImageDesc{.format = EFormat::R16G16B16A16Sfloat})
            .Write(kMotionVectors, EImageUsage::TransferDst, RGImageDesc{.format = EFormat::R16G16Sfloat})
            .Write(kZBuffer, EImageUsage::TransferDst, RGImageDesc{.format = EFormat::D32Sfloat})
            .Write(kZBufferPrev, EImageUsage::TransferDst, RGImageDesc{.format = EFormat::D32Sfloat})
            .Transfer([this, zero](const orv::gpu::TransferEncoder& transfer) {
                transfer.ClearColor(*m_Graph.GetImage(kSignal), m_Signal);
                transfer.ClearColor(*m_Graph.GetImage(kGBuffer1), zero);
                transfer.ClearColor(*m_Graph.GetImage(kGBuffer2), glm::vec4(0, 0, 0, 0.5f));
                // Zero motion vectors: each pixel reprojects onto itself.
                transfer.ClearColor(*m_Graph.GetImage(kMotionVectors), zero);
                transfer.ClearDepth(*m_Graph.GetImage(kZBuffer), kDepth);
                transfer.ClearDepth(*m_Graph.GetImage(kZBufferPrev), kDepth);
            });
        // A lambda rather than a value, so each chain asks for the uniform buffer's address when
        // it records.
        const auto address = [this] { return m_Uniforms->GetDeviceAddress(); };
        // The two chains take the same input and the same uniforms and differ only in name,
        // settings and reset state.
        m_Results[0] = DeclareDenoiseChain(device, m_Graph,
                                           {.name = "Indirect diffuse",
                                            .input = kSignal,
                                            .settings = {0.075f, false, 1.0f, 128.0f, 4.0f},
                                            .frameUniforms = address,
                                            .reset = &m_Resets[0]});
        m_Results[1] = DeclareDenoiseChain(device, m_Graph,
                                           {.name = "Indirect specular",
                                            .input = kSignal,
                                            .settings = {0.05f, true, 1.0f, 128.0f, 128.0f},
                                            .frameUniforms = address,
                                            .reset = &m_Resets[1]});
        // The persistent results, and the denoisers' histories, copied out as 32-bit floats.
        const std::uint64_t histories[2] = {orv::HashString("Indirect diffuseDenoise_History"),
                                            orv::HashString("Indirect specularDenoise_History")};
        // The order matters: indices 0 and 1 are the two chains' results, which ExpectConstant
        // reads; 2 and 3 are their histories, which only the NaN test inspects.
        m_Copied = {m_Results[0], m_Results[1], histories[0], histories[1]};
        orv::render::RGPass& copy = m_Graph.AddPass("Copy out");
        for (std::uint64_t id : m_Copied) {
            copy.Read(id, EImageUsage::TransferSrc);
        }
        // The m_Out images are made outside the graph, so the graph does not track their layout;
        // they must be moved to TransferDstOptimal here, before the blits write to them.
        copy.Before([this](const orv::gpu::CommandEncoder& encoder) {
                for (auto& image : m_Out) {
                    encoder.TransitionImage(*image, orv::gpu::EImageLayout::TransferDstOptimal);
                }
            })
            .Transfer([this](const orv::gpu::TransferEncoder& transfer) {
                // The blit covers the whole graph extent, which matches m_Out because RunFrame
                // sizes all four images to the frame.
                const auto [width, height] = m_Graph.GetExtent();
                for (std::size_t i = 0; i < m_Copied.size(); ++i) {
                    transfer.Blit(*m_Graph.GetImage(m_Copied[i]), *m_Out[i], {0, 0, 0}, {0, 0, 0}, {width, height, 1});
                }
            });
        m_Graph.Compile();
    }

    // Runs one frame at the given size with the signal; the copied images, in m_Copied order.
    std::vector<orv::render::test::Texels> RunFrame(std::uint32_t width, std::uint32_t height, const glm::vec4& signal)
    {
        // Must be set before Record, because the Fill pass reads it while the graph executes.
        m_Signal = signal;
        for (auto& image : m_Out) {
            // New images only on the first frame or when the size changes; their -7 fill differs
            // from every expected value, so a texel the blit missed fails the checks.
            if (!image || image->GetWidth() != width || image->GetHeight() != height) {
                image = MakeFlat(width, height, glm::vec4(-7.0f));
            }
        }
        Record([&](const orv::gpu::CommandEncoder& encoder) {
            // Only the extent image is bound; the G-buffer, the signal and the histories are the
            // graph's own images.
            m_Graph.Execute(encoder, {{.id = kExtentImage, .image = m_Out[0].get(), .flags = orv::render::MatchSize}});
        });
        std::vector<orv::render::test::Texels> results;
        for (auto& image : m_Out) {
            results.push_back(ReadBack(*image));
        }
        return results;
    }

    orv::render::RenderGraph m_Graph{device};
    std::unique_ptr<orv::gpu::Buffer> m_Uniforms;
    glm::vec4 m_Signal{0.0f};
    DenoiseReset m_Resets[2];
    std::uint64_t m_Results[2] = {0, 0};
    std::vector<std::uint64_t> m_Copied;
    std::array<std::unique_ptr<orv::gpu::Image>, 4> m_Out;
};

// std::isfinite is false for NaN and for infinities, so either one in any channel makes the texel
// fail.
bool IsFinite(const glm::vec4& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

// Every texel of both results holds `rgb` (within half-float precision).
void ExpectConstant(const std::vector<orv::render::test::Texels>& results, const glm::vec3& rgb,
                    const std::string& when)
{
    // Only the first two images are checked: the two chains' results, not their histories.
    const char* chains[2] = {"diffuse", "specular"};
    for (int chain = 0; chain < 2; ++chain) {
        int wrong = 0;
        for (const glm::vec4& texel : results[static_cast<std::size_t>(chain)]) {
            const glm::vec3 error = glm::abs(glm::vec3(texel) - rgb);
            // 2e-3 leaves room for half-float rounding; for example 1.5 is held exactly but values
            // like 0.1 are not.
            if (!IsFinite(texel) || std::max({error.x, error.y, error.z}) > 2e-3f) {
                // Only the first bad texel of a chain is printed, so a fully wrong image gives one
                // message plus the count below.
                if (++wrong == 1) {
                    ADD_FAILURE() << when << ", " << chains[chain] << " chain: (" << texel.x << ", " << texel.y << ", "
                                  << texel.z << ") instead of the constant";
                }
            }
        }
        EXPECT_EQ(wrong, 0) << when << ", " << chains[chain] << " chain";
    }
}

TEST_F(DenoiseChain, ConstantSignalStaysConstantThroughEachChain)
{
    // Alpha 0 is not compared: ExpectConstant looks at rgb only.
    const glm::vec4 signal(0.25f, 0.5f, 1.5f, 0.0f);
    ExpectConstant(RunFrame(32, 18, signal), signal, "first frame");
    ExpectConstant(RunFrame(32, 18, signal), signal, "second frame");
    ExpectConstant(RunFrame(32, 18, signal), signal, "third frame");
}

TEST_F(DenoiseChain, FirstFrameAfterAResizeStartsAfresh)
{
    ExpectConstant(RunFrame(32, 18, glm::vec4(1.0f, 1.0f, 1.0f, 0.0f)), glm::vec3(1.0f), "before the resize");
    ExpectConstant(RunFrame(32, 18, glm::vec4(1.0f, 1.0f, 1.0f, 0.0f)), glm::vec3(1.0f), "before the resize");
    // The new histories hold nothing of the old ones: the new signal stands unblended.
    const glm::vec4 other(0.1f, 0.2f, 0.3f, 0.0f);
    // If the old histories of 1.0 were blended in at 40 x 22, the output would lie between 1.0 and
    // the new value and fail the 2e-3 check.
    ExpectConstant(RunFrame(40, 22, other), other, "first frame after the resize");
    ExpectConstant(RunFrame(40, 22, other), other, "second frame after the resize");
}

TEST_F(DenoiseChain, NotANumberNeverReachesTheHistories)
{
    const glm::vec4 signal(0.5f, 0.5f, 0.5f, 0.0f);
    RunFrame(32, 18, signal);
    // NaN in x, z and w but not in y, so a chain that handles channels separately is still caught.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int frame = 0; frame < 2; ++frame) {
        const auto results = RunFrame(32, 18, glm::vec4(nan, 0.5f, nan, nan));
        // All four copies are checked, histories included, on each of the two NaN frames.
        for (std::size_t image = 0; image < results.size(); ++image) {
            int bad = 0;
            for (const glm::vec4& texel : results[image]) {
                bad += IsFinite(texel) ? 0 : 1;
            }
            EXPECT_EQ(bad, 0) << "image " << image << " after " << frame + 1 << " frames of NaN";
        }
    }
    // And the chains recover once the signal is sound again.
    RunFrame(32, 18, signal);
    // Thirty clean frames give the histories time to settle back to 0.5 after the NaN frames.
    for (int frame = 0; frame < 30; ++frame) {
        RunFrame(32, 18, signal);
    }
    const auto results = RunFrame(32, 18, signal);
    for (int chain = 0; chain < 2; ++chain) {
        for (const glm::vec4& texel : results[static_cast<std::size_t>(chain)]) {
            ASSERT_TRUE(IsFinite(texel));
            // x is the channel that was NaN, so this checks that the chains recovered from it; the
            // 0.05 tolerance allows for history that has not fully settled.
            ASSERT_NEAR(texel.x, 0.5f, 0.05f);
        }
    }
}

} // namespace
} // namespace tarnel::common::test

// What a single-pass effect records around its dispatch: every image it reads is ordered after
// earlier writes also when it already is in the read layout (the renderer's depth and motion
// images, or an input sampled before), and the output after earlier reads and writes.

#include "gpu/DispatchSpy.h"
#include "render/RenderTestSupport.h"
#include "runtime/postfx/SinglePass.h"

#include <gtest/gtest.h>

namespace tarnel::postfx {
namespace {

class SinglePass : public orv::render::test::GpuFixture {};

TEST_F(SinglePass, ReadsAndTheWriteAreOrderedWhateverLayoutTheImagesAreIn)
{
    SinglePassProgram program(device, "Vignette", "/shaders/postfx/vignette.slang.spv", "cs_main", 8);
    auto input = MakeFlat(4, 4, glm::vec4(0.5f));
    auto alsoRead = MakeFlat(4, 4, glm::vec4(0.25f));
    auto output = MakeFlat(4, 4, glm::vec4(0.0f));
    program.SetImages(*input, *output);
    for (auto* image : {input.get(), alsoRead.get(), output.get()}) {
        ASSERT_EQ(image->GetLayout(), orv::gpu::EImageLayout::ShaderReadOnlyOptimal); // as uploaded
    }
    for (int frame = 0; frame < 2; ++frame) { // the second time the output is in GENERAL too
        SCOPED_TRACE(frame);
        orv::gpu::test::DispatchSpy spy(device);
        Record(
            [&](const orv::gpu::CommandEncoder& encoder) { program.Record(encoder, *input, *output, alsoRead.get()); });
        ASSERT_EQ(spy.imageBarriers.size(), 3u);
        const struct {
            const orv::gpu::Image* image;
            VkImageLayout layout;
            VkPipelineStageFlags2 srcStage;
            VkAccessFlags2 srcAccess;
            VkAccessFlags2 dstAccess;
        } rows[] = {
            {input.get(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
             VK_ACCESS_2_MEMORY_WRITE_BIT, VK_ACCESS_2_SHADER_READ_BIT},
            {alsoRead.get(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
             VK_ACCESS_2_MEMORY_WRITE_BIT, VK_ACCESS_2_SHADER_READ_BIT},
            {output.get(), VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
             VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT,
             VK_ACCESS_2_SHADER_READ_BIT | VK_ACCESS_2_SHADER_WRITE_BIT},
        };
        for (std::size_t i = 0; i < std::size(rows); ++i) {
            const auto& barrier = spy.imageBarriers[i];
            EXPECT_EQ(barrier.image, static_cast<VkImage>(rows[i].image->GetImpl().image)) << i;
            EXPECT_EQ(barrier.newLayout, rows[i].layout) << i;
            EXPECT_EQ(barrier.srcStage, rows[i].srcStage) << i;
            EXPECT_EQ(barrier.srcAccess, rows[i].srcAccess) << i;
            EXPECT_EQ(barrier.dstStage, VkPipelineStageFlags2{VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT}) << i;
            EXPECT_EQ(barrier.dstAccess, rows[i].dstAccess) << i;
        }
    }
}

} // namespace
} // namespace tarnel::postfx

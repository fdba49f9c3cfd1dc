// The post-effect nodes without pins: their commands queue the effect on the backend's chain
// only when a chain is set and the context lets post effects through.

#include "engine/render/PostFXChain.h"
#include "render/RenderTestSupport.h"
#include "runtime/demo/Evaluation.h"
#include "runtime/demo/NodeGraph.h"
#include "runtime/demo/nodes/SceneNodeLibrary.h"
#include "runtime/postfx/PostEffects.h"

#include <gtest/gtest.h>

namespace tarnel::postfx {
namespace {

class PostFXNodes : public orv::render::test::GpuFixture {
protected:
    PostFXNodes() { demo::RegisterPostFXNodes(); }

    // Evaluates a graph holding one node of `type` and runs its commands.
    void EvaluateNode(demo::NodeType type, demo::EvaluationBackend& backend, std::uint32_t mask)
    {
        demo::NodeGraph graph;
        graph.CreateNode(static_cast<std::uint32_t>(type), demo::kNoId, demo::kRootId);
        demo::CommandList commands;
        graph.Evaluate(0.0, commands);
        ASSERT_EQ(commands.size(), 1u);
        demo::DummyEvaluationContext context;
        context.categoryMask = mask;
        for (auto& command : commands) {
            command(backend, context);
        }
    }

    orv::render::PostFXChain chain{device};
};

TEST_F(PostFXNodes, CommandsQueueTheirEffectOnTheChain)
{
    struct Case {
        demo::NodeType type;
        std::uint64_t key;
    };
    for (const auto& c :
         {Case{demo::NodeType::FXGrayscale, Grayscale::Name()}, Case{demo::NodeType::FXTonemap, Tonemap::Name()},
          Case{demo::NodeType::FXFXAA, FXAA::Name()}}) {
        EXPECT_TRUE(demo::NodeGraph::HasNodeFactory(static_cast<std::uint32_t>(c.type)));
        demo::EvaluationBackend backend;
        backend.postFX = &chain;
        EvaluateNode(c.type, backend, demo::CategoryPostFX);
        ASSERT_EQ(chain.GetQueue().size(), 1u) << static_cast<std::uint32_t>(c.type);
        EXPECT_EQ(chain.GetQueue().front().effect, chain.FindEffect(c.key));
        EXPECT_NE(chain.FindEffect(c.key), nullptr);
        // The record is empty: one byte travels.
        EXPECT_EQ(chain.GetQueue().front().params.size(), 1u);

        auto input = MakeFlat(4, 4, glm::vec4(0.0f));
        auto output = MakeFlat(4, 4, glm::vec4(0.0f));
        Record([&](const orv::gpu::CommandEncoder& encoder) { chain.Execute(device, encoder, *input, *output, {}); });
    }
    EXPECT_EQ(chain.GetEffectCount(), 3u);
}

TEST_F(PostFXNodes, CommandsDoNothingWithoutAChainOrThePostEffectBit)
{
    demo::EvaluationBackend withChain;
    withChain.postFX = &chain;
    EvaluateNode(demo::NodeType::FXGrayscale, withChain, 0xFFFFFFFFu & ~std::uint32_t{demo::CategoryPostFX});
    EXPECT_TRUE(chain.GetQueue().empty());

    demo::EvaluationBackend warmUp; // only the device is set, as in the player's load pass
    warmUp.device = &device;
    EvaluateNode(demo::NodeType::FXTonemap, warmUp, 0xFFFFFFFFu);
    EXPECT_EQ(chain.GetEffectCount(), 0u);
}

} // namespace
} // namespace tarnel::postfx

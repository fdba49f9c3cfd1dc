// Work a steady frame repeats keeps its storage: recording the same commands, queueing the
// same post effects, packing the same shapes and binding the same clip parameters a second time
// allocates nothing. This
// binary's operator new counts the allocations of the test's thread while asked to.

#include "engine/core/FunctionRef.h"
#include "engine/core/HashString.h"
#include "engine/gpu/Buffer.h"
#include "engine/gpu/Pipeline.h"
#include "engine/gpu/ShaderCache.h"
#include "engine/render/PostFXChain.h"
#include "engine/render/SdfShapeBuffer.h"
#include "allocation/ReplacedOperatorNew.h"
#include "render/RenderTestSupport.h"
#include "runtime/demo/Project.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> g_Allocations{0};
thread_local bool t_Counting = false;

} // namespace

void* replaced_new::Allocate(std::size_t size, std::size_t alignment)
{
    if (t_Counting) {
        g_Allocations.fetch_add(1, std::memory_order_relaxed);
    }
    return FromMalloc(size, alignment);
}

namespace orv::render {
namespace {

// The allocations this thread makes while `work` runs.
std::size_t s_AllocationsOf(FunctionRef<void()> work)
{
    struct Counting {
        Counting() { t_Counting = true; }
        ~Counting() { t_Counting = false; }
    };
    const std::size_t before = g_Allocations.load();
    {
        const Counting counting;
        work();
    }
    return g_Allocations.load() - before;
}

class SteadyFrameReuse : public test::GpuFixture {
protected:
    SteadyFrameReuse() : GpuFixture(ORV_TEST_SHADER_DIR) {}

    std::unique_ptr<gpu::Image> Attachment()
    {
        gpu::ImageDesc desc;
        desc.format = gpu::EFormat::R8G8B8A8Unorm;
        desc.width = 16;
        desc.height = 9;
        desc.usage = gpu::EImageUsage::ColorAttachment;
        return std::make_unique<gpu::Image>(device, desc);
    }
};

// Every scope, a render pass with two attachments, vertex bindings and a long label.
TEST_F(SteadyFrameReuse, EncoderRecordsTheSameWorkAgainWithoutAllocating)
{
    const auto first = Attachment();
    const auto second = Attachment();
    const gpu::Buffer vertices(device, gpu::BufferDesc{gpu::EBufferUsage::VertexBuffer, 256});
    gpu::ComputePipeline pipeline(
        device, {device.GetShaderCache().Get("/shaders/tests/fill_image.spv"), gpu::EShaderStage::Compute, "cs_main"});
    gpu::RenderPassDesc pass;
    pass.width = 16;
    pass.height = 9;
    pass.colorAttachments = {{first.get()}, {second.get()}};
    const std::vector<gpu::VertexBufferBinding> bindings{{&vertices, 0}, {&vertices, 64}, {&vertices, 128}};
    // Captured by value in every callback: with it each is larger than a std::function keeps
    // in place.
    const std::array<std::uint32_t, 4> words{0, 0, 16, 9};

    const auto work = [&](const gpu::CommandEncoder& encoder) {
        encoder.BeginLabel("a label longer than a string keeps in place");
        encoder.TransitionImage(*first, gpu::EImageLayout::ColorAttachmentOptimal);
        encoder.TransitionImage(*second, gpu::EImageLayout::ColorAttachmentOptimal);
        encoder.RenderPass(pass, [&bindings, words](const gpu::RenderEncoder& render) {
            render.BindVertexBuffers(0, bindings);
            render.SetScissor(glm::ivec2(words[0], words[1]), glm::uvec2(words[2], words[3]));
        });
        encoder.ComputePass({&pipeline}, [&vertices, words](const gpu::ComputeEncoder& compute) {
            compute.PushConstants(sizeof(words), words.data());
            compute.RewriteBarrier(vertices);
        });
        encoder.TransferPass([&vertices, words](const gpu::TransferEncoder& transfer) {
            transfer.FillBuffer(vertices, words[3]);
            transfer.BufferBarrier(vertices);
        });
        encoder.EndLabel();
    };

    std::size_t again = 0;
    gpu::test::RunNow(device, [&](const gpu::CommandEncoder& encoder) {
        work(encoder);
        again = s_AllocationsOf([&] { work(encoder); });
    });
    EXPECT_EQ(again, 0u);
}

struct SmallParams {
    int value = 0;
};
struct LargeParams {
    std::array<float, 24> values{};
};

template <typename Params, std::uint64_t kName>
class Idle final : public PostFX<Params> {
public:
    explicit Idle(gpu::Device&) {}
    static std::uint64_t Name() { return kName; }
    void Execute(const gpu::CommandEncoder&, gpu::Image&, gpu::Image&, const std::vector<gpu::Image*>&,
                 const Params&) override
    {}
};
using Small = Idle<SmallParams, HashString("small")>;
using Large = Idle<LargeParams, HashString("large")>;

// Queued parameters of different sizes keep their storage from frame to frame.
TEST_F(SteadyFrameReuse, PostEffectChainQueuesTheSameEffectsAgainWithoutAllocating)
{
    PostFXChain chain(device);
    const auto input = MakeFlat(8, 4, glm::vec4(0.5f));
    const auto output = MakeFlat(8, 4, glm::vec4(0.0f));
    const auto queue = [&] {
        chain.Add<Small>({1});
        chain.Add<Large>({});
        chain.Add<Small>({2});
    };
    const auto execute = [&] {
        std::size_t allocations = 0;
        Record([&](const gpu::CommandEncoder& encoder) {
            allocations = s_AllocationsOf([&] { chain.Execute(device, encoder, *input, *output, {}); });
        });
        return allocations;
    };
    queue();
    execute(); // the first frame makes the effects, the ping-pong images and the queue
    EXPECT_EQ(s_AllocationsOf(queue), 0u);
    EXPECT_EQ(chain.GetQueue().size(), 3u);
    EXPECT_EQ(execute(), 0u);
    EXPECT_TRUE(chain.GetQueue().empty());
}

// Nested operators wait on the packer's scratch while they are reordered.
TEST(SteadyFrameReuseCpu, ShapePackerPacksTheSameShapesAgainWithoutAllocating)
{
    const auto op = [](std::uint32_t opcode) { return SDFPrimitive{.opcode = opcode}; };
    std::vector<SDFShapeDesc> shapes(2);
    shapes[0].instructions = {op(kSdfOpUnion), op(kSdfOpSphere), op(kSdfOpDifference), op(kSdfOpBox), op(kSdfOpSphere)};
    shapes[1].instructions = {op(kSdfOpIntersection), op(kSdfOpUnion), op(kSdfOpBox), op(kSdfOpSphere), op(kSdfOpBox)};
    SdfShapePacker packer;
    const auto pack = [&] {
        packer.Clear();
        for (const auto& shape : shapes) {
            EXPECT_TRUE(packer.Add(shape));
        }
    };
    pack();
    const auto bytes = packer.Packed().bytes;
    EXPECT_EQ(s_AllocationsOf(pack), 0u);
    EXPECT_EQ(packer.Packed().bytes, bytes);
}

// A clip's parameter bound every frame to an exposed property whose name is too long to be held
// in place, read through the exposed-property node: the previous name the node records stays.
TEST(SteadyFrameReuseCpu, ClipParameterOfALongNameIsBoundAgainWithoutAllocating)
{
    using namespace tarnel::demo;
    const auto type = static_cast<std::uint32_t>(NodeType::Mesh);
    float read = 0.0f;
    NodeFactory previous = NodeGraph::RegisterNodeFactory(type, [&read] {
        Node node;
        PropertyInfo pin;
        pin.name = "value";
        node.properties.push_back(MakeAnimatedProperty(std::move(pin), 0.0f));
        node.evaluate = [&read](Node& self, NodeGraph& graph, double time, NodeContext&, CommandList&) {
            read = self.GetInput<float>(graph, "value", time);
            return true;
        };
        return node;
    });
    const std::string name = "environmentIntensity"; // longer than a string holds in place
    PropertyInfo info;
    info.name = name;
    Track track;
    NodeGraph& graph = track.graph;
    graph.exposedProperties.push_back(MakeAnimatedProperty(info, 1.0f));
    const std::uint64_t exposed =
        graph.CreateDataNode<float>(static_cast<std::uint32_t>(ValueOp::ExposedProperty), kNoId);
    PropertyInfo pinName;
    pinName.name = "exposedName";
    std::get<DataNodeT<float>>(graph.dataNodes.back()).properties[0] = MakeStaticProperty(std::move(pinName), name);
    graph.CreateNode(type, kNoId, kRootId);
    graph.nodes.back().inputs[0] = exposed;
    // As the project reader leaves a clip parameter: no options.
    Clip& clip = track.clips.emplace_back();
    clip.end = 10.0;
    clip.parameters.push_back(MakeAnimatedProperty(info, 0.25f));
    CommandList commands;
    const auto frame = [&] {
        commands.clear();
        track.Evaluate(1.0, commands);
    };
    frame();
    EXPECT_EQ(s_AllocationsOf(frame), 0u);
    EXPECT_EQ(read, 0.25f);
    const PropertyInfo& header = graph.exposedProperties[0].GetInfo();
    ASSERT_EQ(header.options.size(), 1u);
    EXPECT_EQ(std::get<2>(header.options.back()), name);
    NodeGraph::RegisterNodeFactory(type, std::move(previous));
}

} // namespace
} // namespace orv::render

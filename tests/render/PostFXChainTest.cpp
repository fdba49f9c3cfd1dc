// The post-effect chain on lavapipe: the plain copy of an empty queue, the routing of one, two
// and three queued effects through the ping-pong images, one instance per effect type with
// per-use parameters, stand-ins for missing extra images, and the replacement of the
// ping-pong pair through deferred destruction.

#include "engine/core/HashString.h"
#include "engine/gpu/BindlessTable.h"
#include "engine/render/PostFXChain.h"
#include "render/RenderTestSupport.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace orv::render {
namespace {

struct RecorderParams {
    int value = 0;
};

// One recorded Execute call; operator== compares only input, output and value, so the expected
// lists below can leave extra empty and instance null while the test checks instances separately
// against FindEffect.
struct Call {
    gpu::Image* input;
    gpu::Image* output;
    std::vector<gpu::Image*> extra;
    int value;
    const void* instance;

    bool operator==(const Call& other) const
    {
        return input == other.input && output == other.output && value == other.value;
    }
};

// Records every use instead of drawing.
class Recorder final : public PostFX<RecorderParams> {
public:
    // Counts constructions across the whole test, so the routing test can show that repeated Adds
    // of one type reuse a single instance.
    explicit Recorder(gpu::Device&) { ++s_Constructions; }
    static std::uint64_t Name() { return HashString("recorder"); }
    void Execute(const gpu::CommandEncoder&, gpu::Image& input, gpu::Image& output,
                 const std::vector<gpu::Image*>& extra, const RecorderParams& params) override
    {
        // Keeps `this` so each recorded use can be matched against the instance the chain reports
        // for this effect's name.
        s_Calls.push_back({&input, &output, extra, params.value, this});
    }

    static inline int s_Constructions = 0;
    static inline std::vector<Call> s_Calls;
};

class Failing final : public PostFX<RecorderParams> {
public:
    // The constructor always throws, which lets a test check that Add leaves neither a queued use
    // nor a stored instance when making the effect fails.
    explicit Failing(gpu::Device&) { throw std::runtime_error("Failing: no program"); }
    static std::uint64_t Name() { return HashString("failing"); }
    void Execute(const gpu::CommandEncoder&, gpu::Image&, gpu::Image&, const std::vector<gpu::Image*>&,
                 const RecorderParams&) override
    {}
};

class PostFXChainTest : public test::GpuFixture {
protected:
    PostFXChainTest()
    {
        // The counters are static and shared by every test, so each fixture resets them; otherwise
        // counts and calls from earlier tests would leak in.
        Recorder::s_Constructions = 0;
        Recorder::s_Calls.clear();
    }

    void Run(gpu::Image& from, gpu::Image& to, const std::vector<gpu::Image*>& extra = {})
    {
        Record([&](const gpu::CommandEncoder& encoder) { chain.Execute(device, encoder, from, to, extra); });
    }

    PostFXChain chain{device};
    std::unique_ptr<gpu::Image> input = MakeFlat(8, 4, glm::vec4(0.5f));
    std::unique_ptr<gpu::Image> output = MakeFlat(8, 4, glm::vec4(0.0f));
};

TEST_F(PostFXChainTest, AnEmptyQueueCopiesTheRegionBothImagesShare)
{
    test::Texels texels;
    for (std::uint32_t i = 0; i < 8 * 4; ++i) {
        texels.emplace_back(static_cast<float>(i), 1.0f, 2.0f, 3.0f);
    }
    auto source = MakeImage(8, 4, texels);
    const glm::vec4 untouched(9.0f);
    // The target is 6x6 and the source 8x4, so only a 6-wide, 4-high region is shared. For
    // example, texel (5, 3) must equal texels[3 * 8 + 5] (red 29), while rows 4 and 5 keep 9.0.
    auto target = MakeFlat(6, 6, untouched);
    Run(*source, *target);

    const auto result = ReadBack(*target);
    for (std::uint32_t y = 0; y < 6; ++y) {
        for (std::uint32_t x = 0; x < 6; ++x) {
            const auto expected = y < 4 ? texels[y * 8 + x] : untouched;
            test::ExpectNear(result[y * 6 + x], expected, 0.0f, fmt::format("texel ({}, {})", x, y));
        }
    }
    // The ping-pong images exist from the first frame on, at the input's size.
    ASSERT_NE(chain.GetImageA(), nullptr);
    ASSERT_NE(chain.GetImageB(), nullptr);
    EXPECT_EQ(chain.GetImageA()->GetExtent(), source->GetExtent());
    EXPECT_EQ(chain.GetImageB()->GetFormat(), gpu::EFormat::R16G16B16A16Sfloat);
}

TEST_F(PostFXChainTest, QueuedEffectsRunInOrderThroughThePingPongImages)
{
    // The first Execute with an empty queue creates the ping-pong pair, so the a and b read inside
    // the loop are the images later runs route through.
    Run(*input, *output); // makes the pair
    for (int count = 1; count <= 3; ++count) {
        gpu::Image* a = chain.GetImageA();
        gpu::Image* b = chain.GetImageB();
        Recorder::s_Calls.clear();
        for (int i = 0; i < count; ++i) {
            // Values 10 * count + i tell the uses apart: with count 2 they are 20 and 21.
            chain.Add<Recorder>({10 * count + i});
        }
        EXPECT_EQ(chain.GetQueue().size(), static_cast<std::size_t>(count));
        Run(*input, *output);

        // Routing starts at the input, goes through B first and then alternates with A, and the
        // last effect always writes the output: two effects give input->B->output, three give
        // input->B->A->output.
        std::vector<Call> expected;
        if (count == 1) {
            expected = {{input.get(), output.get(), {}, 10, nullptr}};
        } else if (count == 2) {
            expected = {{input.get(), b, {}, 20, nullptr}, {b, output.get(), {}, 21, nullptr}};
        } else {
            expected = {{input.get(), b, {}, 30, nullptr}, {b, a, {}, 31, nullptr}, {a, output.get(), {}, 32, nullptr}};
        }
        EXPECT_EQ(Recorder::s_Calls, expected) << count << " effects";
        // Execute empties the queue, so effects must be added again for every frame.
        EXPECT_TRUE(chain.GetQueue().empty());
        // Every use ran on the one instance, made by the first Add.
        for (const auto& call : Recorder::s_Calls) {
            EXPECT_EQ(call.instance, chain.FindEffect(Recorder::Name()));
        }
    }
    EXPECT_EQ(Recorder::s_Constructions, 1);
    EXPECT_EQ(chain.GetEffectCount(), 1u);

    // A frame that adds nothing gets the plain copy again.
    Recorder::s_Calls.clear();
    Run(*input, *output);
    EXPECT_TRUE(Recorder::s_Calls.empty());
    // The input is flat 0.5, so the plain copy puts 0.5 in the output's first texel.
    test::ExpectNear(ReadBack(*output)[0], glm::vec4(0.5f), 0.0f, "copied texel");
}

TEST_F(PostFXChainTest, MissingExtraImagesAreReplacedByStandIns)
{
    auto depth = MakeFlat(8, 4, glm::vec4(0.25f));
    auto motion = MakeFlat(8, 4, glm::vec4(0.0f));
    // No extras, two nulls, only a depth image, and both images.
    const std::vector<std::vector<gpu::Image*>> cases{
        {}, {nullptr, nullptr}, {depth.get()}, {depth.get(), motion.get()}};
    for (const auto& extra : cases) {
        Recorder::s_Calls.clear();
        chain.Add<Recorder>({});
        Run(*input, *output, extra);
        ASSERT_EQ(Recorder::s_Calls.size(), 1u);
        const auto& given = Recorder::s_Calls.front().extra;
        ASSERT_EQ(given.size(), 2u);
        ASSERT_NE(given[0], nullptr);
        ASSERT_NE(given[1], nullptr);
        if (extra.size() >= 1 && extra[0]) {
            EXPECT_EQ(given[0], extra[0]);
        } else {
            EXPECT_EQ(given[0]->GetFormat(), gpu::EFormat::R32Sfloat);
            EXPECT_EQ(given[0]->GetWidth(), 1u);
        }
        if (extra.size() >= 2 && extra[1]) {
            EXPECT_EQ(given[1], extra[1]);
        } else {
            EXPECT_EQ(given[1]->GetFormat(), gpu::EFormat::R16G16Sfloat);
            EXPECT_EQ(given[1]->GetWidth(), 1u);
        }
    }
}

TEST_F(PostFXChainTest, ANewInputSizeReplacesThePairThroughDeferredDestruction)
{
    auto& bindless = device.GetBindlessTable();
    Run(*input, *output);
    gpu::Image* oldA = chain.GetImageA();
    // Slot count once the 8x4 pair exists; a second run at the same extent must keep that pair.
    const auto live = bindless.GetLiveImageSlotCount();
    Run(*input, *output);
    EXPECT_EQ(chain.GetImageA(), oldA) << "the same extent keeps the pair";

    auto smaller = MakeFlat(4, 4, glm::vec4(0.5f));
    // The new 4x4 image takes one slot, which is why withSmaller equals live + 1 below.
    const auto withSmaller = bindless.GetLiveImageSlotCount();
    Run(*smaller, *output);
    EXPECT_EQ(chain.GetImageA()->GetWidth(), 4u);
    // The resized pair adds two slots, and the old pair's two slots stay live until the frames in
    // flight finish. WaitIdle lets them go, bringing the count back to withSmaller.
    EXPECT_EQ(bindless.GetLiveImageSlotCount(), withSmaller + 2) << "the old pair waits for the frames in flight";
    device.WaitIdle();
    EXPECT_EQ(bindless.GetLiveImageSlotCount(), withSmaller);
    EXPECT_EQ(withSmaller, live + 1);
}

TEST_F(PostFXChainTest, AnEffectThatCannotBeMadeQueuesNothing)
{
    // Failing's constructor throws inside Add, and the exception reaches the caller.
    EXPECT_THROW(chain.Add<Failing>({}), std::runtime_error);
    EXPECT_TRUE(chain.GetQueue().empty());
    EXPECT_EQ(chain.GetEffectCount(), 0u);
    EXPECT_EQ(chain.FindEffect(Failing::Name()), nullptr);
}

} // namespace
} // namespace orv::render

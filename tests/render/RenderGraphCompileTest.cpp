// The render graph's compile rules, checked without a device: size rules, the usage-to-state
// table, transient lifetimes, barriers, attachments, swaps and the compile errors.

#include "engine/core/HashString.h"
#include "engine/render/RenderGraph.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace orv::render {
namespace {

using gpu::EAccess;
using gpu::EFormat;
using gpu::EImageLayout;
using gpu::EImageUsage;
using gpu::EPipelineStage;
using RG = RenderGraph;

constexpr auto kSampled = EImageUsage::Sampled;
constexpr auto kStorage = EImageUsage::Storage;
constexpr auto kColor = EImageUsage::ColorAttachment;
constexpr auto kDepth = EImageUsage::DepthStencilAttachment;

// A pass of the given pipeline kind; a null pipeline object is enough to fix the kind.
RGPass MakePass(const std::string& name, std::uint32_t kind)
{
    RGPass pass;
    pass.name = name;
    switch (kind) {
    case kRGGraphics:
        pass.pipeline = std::unique_ptr<gpu::GraphicsPipeline>();
        break;
    case kRGCompute:
        pass.pipeline = std::unique_ptr<gpu::ComputePipeline>();
        break;
    case kRGRaytracing:
        pass.pipeline = std::unique_ptr<gpu::RaytracingPipeline>();
        break;
    default:
        break;
    }
    return pass;
}

RGImageDesc Colour(std::int32_t width = 0, std::int32_t height = 0)
{
    return {EFormat::R16G16B16A16Sfloat, width, height, false};
}

// Compiles `passes` with the given persistent table (empty by default).
std::vector<RGCompiledPass> Compile(std::vector<RGPass>& passes, RGPersistentTable persistent = {})
{
    return RG::s_CompilePasses(passes, persistent);
}

const RGBarrier* FindBarrier(const RGCompiledPass& pass, std::uint64_t id)
{
    const auto it =
        std::find_if(pass.barriers.begin(), pass.barriers.end(), [id](const RGBarrier& b) { return b.id == id; });
    return it == pass.barriers.end() ? nullptr : &*it;
}

void ExpectBarrier(const RGBarrier* barrier, EPipelineStage srcStage, EAccess srcAccess, EPipelineStage dstStage,
                   EAccess dstAccess, EImageLayout layout, bool force)
{
    ASSERT_NE(barrier, nullptr);
    EXPECT_EQ(barrier->desc.srcStage, srcStage);
    EXPECT_EQ(barrier->desc.srcAccess, srcAccess);
    EXPECT_EQ(barrier->desc.dstStage, dstStage);
    EXPECT_EQ(barrier->desc.dstAccess, dstAccess);
    EXPECT_EQ(barrier->desc.newLayout, layout);
    EXPECT_EQ(barrier->desc.force, force);
}

TEST(RenderGraphCompile, SizeRulesFollowTheExtent)
{
    struct Case {
        std::uint32_t extent;
        std::int32_t rule;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {1920, 0, 1920}, {1920, 256, 256}, {1920, -1, 960}, {1920, -2, 480}, {1920, -31, 1},
        {1920, -40, 1},  {1, -1, 1},       {1921, -1, 960}, {1080, -3, 135}, {0x80000000u, -40, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RG::s_ResolveSize(c.extent, c.rule), c.expected) << c.extent << " rule " << c.rule;
    }
}

TEST(RenderGraphCompile, UsageToStateTable)
{
    struct Case {
        EImageUsage usage;
        bool write;
        std::uint32_t kind;
        RGResourceState expected;
    };
    using S = EPipelineStage;
    using A = EAccess;
    using L = EImageLayout;
    const auto depthStages = S::EarlyFragmentTests | S::LateFragmentTests;
    // Graphics passes touch images from vertex programs as well as fragment programs.
    const auto graphicsShaders = S::VertexShader | S::FragmentShader;
    const Case cases[] = {
        // Written attachments are also read: loaded, blended, depth-tested.
        {kColor,
         true,
         kRGGraphics,
         {L::ColorAttachmentOptimal, S::ColorAttachmentOutput, A::ColorAttachmentRead | A::ColorAttachmentWrite}},
        {kColor, false, kRGGraphics, {L::ColorAttachmentOptimal, S::ColorAttachmentOutput, A::ColorAttachmentRead}},
        {kDepth,
         true,
         kRGGraphics,
         {L::DepthAttachmentOptimal, depthStages, A::DepthStencilAttachmentRead | A::DepthStencilAttachmentWrite}},
        {kDepth, false, kRGGraphics, {L::DepthReadOnlyOptimal, depthStages, A::DepthStencilAttachmentRead}},
        {kSampled, false, kRGGraphics, {L::ShaderReadOnlyOptimal, graphicsShaders, A::ShaderRead}},
        {kStorage, true, kRGGraphics, {L::General, graphicsShaders, A::ShaderWrite}},
        {kSampled, false, kRGCompute, {L::ShaderReadOnlyOptimal, S::ComputeShader, A::ShaderRead}},
        {kSampled, false, kRGRaytracing, {L::ShaderReadOnlyOptimal, S::RayTracingShaderKHR, A::ShaderRead}},
        // A pass without pipeline makes no shader access itself: its shader uses wait in (and
        // for) every stage, which, unlike TRANSFER, makes shader accesses.
        {kSampled, false, kRGNone, {L::ShaderReadOnlyOptimal, S::AllCommands, A::ShaderRead}},
        {kStorage, true, kRGNone, {L::General, S::AllCommands, A::ShaderWrite}},
        {kSampled, false, 7, {L::ShaderReadOnlyOptimal, graphicsShaders, A::ShaderRead}},
        {kStorage, true, kRGCompute, {L::General, S::ComputeShader, A::ShaderWrite}},
        {kStorage, false, kRGCompute, {L::General, S::ComputeShader, A::ShaderRead}},
        {EImageUsage::TransferSrc, false, kRGNone, {L::TransferSrcOptimal, S::Transfer, A::TransferRead}},
        {EImageUsage::TransferDst, true, kRGNone, {L::TransferDstOptimal, S::Transfer, A::TransferWrite}},
        // Later rules override the layout and add their stages and accesses.
        {kSampled | kStorage, true, kRGCompute, {L::General, S::ComputeShader, A::ShaderRead | A::ShaderWrite}},
        {kColor | kSampled,
         true,
         kRGGraphics,
         {L::ShaderReadOnlyOptimal, S::ColorAttachmentOutput | graphicsShaders,
          A::ColorAttachmentRead | A::ColorAttachmentWrite | A::ShaderRead}},
        {EImageUsage::None, true, kRGCompute, {L::General, S::TopOfPipe, A::None}},
    };
    for (const auto& c : cases) {
        const auto state = RG::s_StateForUsage(c.usage, c.write, c.kind);
        EXPECT_EQ(state, c.expected) << "usage " << static_cast<std::uint32_t>(c.usage) << " write " << c.write
                                     << " kind " << c.kind;
    }
}

TEST(RenderGraphCompile, NeededLayoutAndPoolUsage)
{
    EXPECT_EQ(RG::s_NeededLayout(kDepth | kSampled), EImageLayout::DepthAttachmentOptimal);
    EXPECT_EQ(RG::s_NeededLayout(kColor | kSampled), EImageLayout::ColorAttachmentOptimal);
    EXPECT_EQ(RG::s_NeededLayout(kSampled | kStorage), EImageLayout::General);
    EXPECT_EQ(RG::s_NeededLayout(kSampled | EImageUsage::TransferSrc), EImageLayout::ShaderReadOnlyOptimal);
    EXPECT_EQ(RG::s_NeededLayout(EImageUsage::TransferSrc | EImageUsage::TransferDst),
              EImageLayout::TransferSrcOptimal);
    EXPECT_EQ(RG::s_NeededLayout(EImageUsage::None), EImageLayout{0});

    EXPECT_EQ(RG::s_PoolUsage(kSampled, EFormat::D32Sfloat), EImageUsage{0x27});
    EXPECT_EQ(RG::s_PoolUsage(kDepth, EFormat::R32Sfloat), EImageUsage{0x27});
    EXPECT_EQ(RG::s_PoolUsage(kSampled, EFormat::R16G16B16A16Sfloat), EImageUsage{0x1F});
    EXPECT_EQ(RG::s_PoolUsage(kColor, EFormat::R32Sfloat), EImageUsage{0x1F});
}

TEST(RenderGraphCompile, BodiesMustMatchThePipelineKind)
{
    auto pass = MakePass("compute", kRGCompute);
    EXPECT_THAT([&] { pass.Transfer([](const gpu::TransferEncoder&) {}); },
                testing::ThrowsMessage<std::runtime_error>("Trying to call Transfer with a set pipeline"));
    EXPECT_THAT([&] { pass.Render([](const gpu::RenderEncoder&) {}); },
                testing::ThrowsMessage<std::runtime_error>("Trying to call Render on a non-graphics pipeline"));
    EXPECT_THAT([&] { pass.Raytrace([](const gpu::RaytracingEncoder&) {}); },
                testing::ThrowsMessage<std::runtime_error>("Trying to call Raytrace on a non-raytracing pipeline"));
    EXPECT_EQ(pass.callback.index(), 0u); // the failed calls left the default body in place
    EXPECT_NO_THROW(pass.Compute([](const gpu::ComputeEncoder&) {}));
    EXPECT_EQ(pass.callback.index(), 1u);

    EXPECT_THROW(MakePass("graphics", kRGGraphics).Compute([](const gpu::ComputeEncoder&) {}), std::runtime_error);
    EXPECT_NO_THROW(MakePass("graphics", kRGGraphics).Render([](const gpu::RenderEncoder&) {}));
    EXPECT_NO_THROW(MakePass("rt", kRGRaytracing).Raytrace([](const gpu::RaytracingEncoder&) {}));

    RGPass plain; // a default pass has no pipeline and takes a transfer body
    EXPECT_EQ(plain.Kind(), kRGNone);
    EXPECT_NO_THROW(plain.Transfer([](const gpu::TransferEncoder&) {}));
    EXPECT_EQ(plain.callback.index(), 2u);
}

TEST(RenderGraphCompile, BuildersRecordUsesInOrder)
{
    auto pass = MakePass("p", kRGGraphics);
    pass.Read("a"_hash, 4u)
        .Clear({1, 0, 0, 1})
        .Write("b"_hash, kColor, Colour())
        .Load()
        .Write("c"_hash, 32u)
        .ClearDepth(0.5f);
    ASSERT_EQ(pass.uses.size(), 3u);
    EXPECT_FALSE(pass.uses[0].write);
    EXPECT_EQ(pass.uses[0].usage, kSampled);
    EXPECT_EQ(pass.uses[0].loadOp, gpu::ELoadOp::Clear);
    EXPECT_TRUE(pass.uses[1].write);
    EXPECT_EQ(pass.uses[1].loadOp, gpu::ELoadOp::Load);
    EXPECT_EQ(pass.uses[1].storeOp, gpu::EStoreOp::Store);
    EXPECT_EQ(pass.uses[2].usage, kDepth);
    EXPECT_FALSE(pass.uses[2].desc.has_value());
    EXPECT_EQ(std::get<float>(pass.uses[2].clearValue), 0.5f);
    EXPECT_THROW(MakePass("empty", kRGNone).Clear({0, 0, 0, 0}), std::logic_error);
}

TEST(RenderGraphCompile, TransientLivesFromFirstToLastUse)
{
    // Written in the second pass, last read in the fifth; the sixth makes another transient of
    // the same kind, and a seventh reads an external image the caller binds.
    std::vector<RGPass> passes;
    for (int i = 0; i < 7; ++i) {
        passes.push_back(MakePass(fmt::format("pass{}", i), kRGCompute));
    }
    passes[1].Write("t"_hash, kStorage, Colour(-1, 0));
    passes[2].Read("t"_hash, kSampled);
    passes[4].Read("t"_hash, kSampled);
    passes[5].Write("u"_hash, kStorage, Colour(-1, 0)).Read("input"_hash, kSampled);
    passes[6].Read("u"_hash, kSampled).Write("output"_hash, kStorage, RGImageDesc{EFormat::Undefined, 0, 0, true});

    const auto plan = Compile(passes);
    ASSERT_EQ(plan.size(), 7u);
    EXPECT_TRUE(passes.empty()); // the declarations are consumed
    ASSERT_EQ(plan[1].acquires.size(), 1u);
    const auto& t = plan[1].acquires[0];
    EXPECT_EQ(t.id, "t"_hash);
    EXPECT_EQ(t.usage, kStorage | kSampled);
    EXPECT_EQ(t.format, EFormat::R16G16B16A16Sfloat);
    EXPECT_EQ(t.widthRule, -1);
    EXPECT_EQ(t.heightRule, 0);
    EXPECT_THAT(plan[4].releases, testing::ElementsAre("t"_hash));
    EXPECT_EQ(plan[5].acquires.size(), 1u);
    EXPECT_THAT(plan[6].releases, testing::ElementsAre("u"_hash)); // "output" is external: no plan
    for (std::size_t i : {0u, 2u, 3u, 4u, 6u}) {
        EXPECT_TRUE(plan[i].acquires.empty()) << i;
    }
    // What its body may take slots of.
    ASSERT_EQ(plan[5].uses.size(), 2u);
    EXPECT_EQ(plan[5].uses[0].id, "u"_hash);
    EXPECT_EQ(plan[5].uses[1].id, "input"_hash);
    EXPECT_EQ(plan[0].name, "pass0");
    EXPECT_EQ(plan[0].barriers.size(), 0u);
}

TEST(RenderGraphCompile, BarriersBetweenUses)
{
    std::vector<RGPass> passes;
    passes.push_back(MakePass("write", kRGCompute));
    passes.back().Write("t"_hash, kStorage, Colour());
    passes.push_back(MakePass("read1", kRGCompute));
    passes.back().Read("t"_hash, kSampled);
    passes.push_back(MakePass("read2", kRGGraphics));
    passes.back().Read("t"_hash, kSampled);
    passes.push_back(MakePass("rewrite", kRGCompute));
    passes.back().Write("t"_hash, kStorage);
    passes.push_back(MakePass("write again", kRGCompute));
    passes.back().Write("t"_hash, kStorage | kSampled);
    const auto plan = Compile(passes);

    // First use in an execution: waits for everything before, recorded even without a
    // layout change (the pool may hand over an image that is already in GENERAL).
    ExpectBarrier(FindBarrier(plan[0], "t"_hash), EPipelineStage::AllCommands, EAccess::MemoryWrite,
                  EPipelineStage::ComputeShader, EAccess::ShaderWrite, EImageLayout::General, true);
    // Storage write then sampled read: one transition GENERAL -> SHADER_READ_ONLY.
    ExpectBarrier(FindBarrier(plan[1], "t"_hash), EPipelineStage::ComputeShader, EAccess::ShaderWrite,
                  EPipelineStage::ComputeShader, EAccess::ShaderRead, EImageLayout::ShaderReadOnlyOptimal, false);
    // A second read in the same layout from stages the transition did not reach (vertex and
    // fragment programs) waits for the write itself, chained through the compute readers.
    ExpectBarrier(FindBarrier(plan[2], "t"_hash), EPipelineStage::ComputeShader, EAccess::ShaderWrite,
                  EPipelineStage::VertexShader | EPipelineStage::FragmentShader, EAccess::ShaderRead,
                  EImageLayout::ShaderReadOnlyOptimal, true);
    // The next writer waits for every reader.
    ExpectBarrier(FindBarrier(plan[3], "t"_hash),
                  EPipelineStage::ComputeShader | EPipelineStage::VertexShader | EPipelineStage::FragmentShader,
                  EAccess::ShaderRead, EPipelineStage::ComputeShader, EAccess::ShaderWrite, EImageLayout::General,
                  false);
    // A write after a write in the same layout still orders them (forced, no layout change).
    ExpectBarrier(FindBarrier(plan[4], "t"_hash), EPipelineStage::ComputeShader, EAccess::ShaderWrite,
                  EPipelineStage::ComputeShader, EAccess::ShaderRead | EAccess::ShaderWrite, EImageLayout::General,
                  true);
}

// A pass without pipeline that declares shader uses (an image it leaves ready for later
// shaders) gets barriers Vulkan accepts: shader accesses only with stages that make them.
TEST(RenderGraphCompile, TransferPassShaderUsesWaitInEveryStage)
{
    std::vector<RGPass> passes;
    passes.push_back(MakePass("write", kRGCompute));
    passes.back().Write("t"_hash, kStorage, Colour());
    passes.push_back(MakePass("hand over", kRGNone));
    passes.back().Read("t"_hash, kSampled);
    passes.push_back(MakePass("keep", kRGNone));
    passes.back().Write("t"_hash, kStorage);
    passes.push_back(MakePass("rewrite", kRGCompute));
    passes.back().Write("t"_hash, kStorage);
    const auto plan = Compile(passes);

    ExpectBarrier(FindBarrier(plan[1], "t"_hash), EPipelineStage::ComputeShader, EAccess::ShaderWrite,
                  EPipelineStage::AllCommands, EAccess::ShaderRead, EImageLayout::ShaderReadOnlyOptimal, false);
    ExpectBarrier(FindBarrier(plan[2], "t"_hash), EPipelineStage::AllCommands, EAccess::ShaderRead,
                  EPipelineStage::AllCommands, EAccess::ShaderWrite, EImageLayout::General, false);
    ExpectBarrier(FindBarrier(plan[3], "t"_hash), EPipelineStage::AllCommands, EAccess::ShaderWrite,
                  EPipelineStage::ComputeShader, EAccess::ShaderWrite, EImageLayout::General, true);
}

TEST(RenderGraphCompile, SameLayoutReadAfterWriteIsOrdered)
{
    // Storage write then storage read, and a colour write then a colour load in the next
    // graphics pass: the layout stays, the dependency must not disappear.
    std::vector<RGPass> passes;
    passes.push_back(MakePass("write", kRGCompute));
    passes.back().Write("s"_hash, kStorage, Colour());
    passes.push_back(MakePass("read", kRGCompute));
    passes.back().Read("s"_hash, kStorage);
    passes.push_back(MakePass("draw", kRGGraphics));
    passes.back().Write("c"_hash, kColor, Colour()).Clear({0, 0, 0, 0});
    passes.push_back(MakePass("draw more", kRGGraphics));
    passes.back().Write("c"_hash, kColor).Load();
    passes.back().Read("s"_hash, kStorage);
    const auto plan = Compile(passes);

    ExpectBarrier(FindBarrier(plan[1], "s"_hash), EPipelineStage::ComputeShader, EAccess::ShaderWrite,
                  EPipelineStage::ComputeShader, EAccess::ShaderRead, EImageLayout::General, true);
    // The loading pass reads what the clearing pass wrote.
    const auto colourAccess = EAccess::ColorAttachmentRead | EAccess::ColorAttachmentWrite;
    ExpectBarrier(FindBarrier(plan[3], "c"_hash), EPipelineStage::ColorAttachmentOutput, colourAccess,
                  EPipelineStage::ColorAttachmentOutput, colourAccess, EImageLayout::ColorAttachmentOptimal, true);
    // A storage read in graphics after one in compute: the graphics stages wait for the write.
    ExpectBarrier(FindBarrier(plan[3], "s"_hash), EPipelineStage::ComputeShader, EAccess::ShaderWrite,
                  EPipelineStage::VertexShader | EPipelineStage::FragmentShader, EAccess::ShaderRead,
                  EImageLayout::General, true);
}

TEST(RenderGraphCompile, ReadsAfterReadsWaitOnlyWhereNoBarrierReachedThem)
{
    // Each row: the kinds of the passes reading "t" after one writer (or none: the first read
    // then waits for whatever came before the execution), and which reads get a barrier.
    struct Case {
        const char* name;
        bool written;
        std::vector<std::uint32_t> readers;
        std::vector<bool> barrier;
    };
    const Case cases[] = {
        {"compute, compute", true, {kRGCompute, kRGCompute}, {true, false}},
        {"compute, graphics, graphics", true, {kRGCompute, kRGGraphics, kRGGraphics}, {true, true, false}},
        {"graphics, compute, ray tracing", true, {kRGGraphics, kRGCompute, kRGRaytracing}, {true, true, true}},
        {"no writer: compute, graphics", false, {kRGCompute, kRGGraphics}, {true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RGPass> passes;
        if (c.written) {
            passes.push_back(MakePass("write", kRGCompute));
            passes.back().Write("t"_hash, kStorage, Colour());
        }
        for (const auto kind : c.readers) {
            passes.push_back(MakePass("read", kind));
            passes.back().Read("t"_hash, kSampled);
        }
        const auto plan = Compile(passes);
        const std::size_t first = c.written ? 1 : 0;
        for (std::size_t i = 0; i < c.readers.size(); ++i) {
            const auto* barrier = FindBarrier(plan[first + i], "t"_hash);
            ASSERT_EQ(barrier != nullptr, c.barrier[i]) << "reader " << i;
            if (barrier && i > 0) {
                // Ordered after the write (or all earlier work) and chained through the
                // earlier readers' stages, in the layout the first read made.
                const auto reader = RG::s_StateForUsage(kSampled, false, c.readers[i]);
                EXPECT_EQ(barrier->desc.srcAccess, c.written ? EAccess::ShaderWrite : EAccess::MemoryWrite);
                EXPECT_EQ(barrier->desc.dstStage, reader.stage);
                EXPECT_EQ(barrier->desc.newLayout, EImageLayout::ShaderReadOnlyOptimal);
                EXPECT_TRUE(barrier->desc.force);
                const auto previous = RG::s_StateForUsage(kSampled, false, c.readers[i - 1]);
                EXPECT_EQ(barrier->desc.srcStage & previous.stage, previous.stage);
            }
        }
    }
}

TEST(RenderGraphCompile, AttachmentsComeFromWrittenColourAndDepthUses)
{
    std::vector<RGPass> passes;
    passes.push_back(MakePass("gbuffer", kRGGraphics));
    passes.back()
        .Read("input"_hash, kSampled)
        .Clear({1, 1, 1, 1}) // on a read: no attachment
        .Write("rt0"_hash, kColor, Colour())
        .Write("early"_hash, kDepth, RGImageDesc{EFormat::D32Sfloat, 0, 0, false})
        .ClearDepth(0.25f)
        .Write("rt1"_hash, kColor, Colour(-1, -1))
        .Clear({0.5f, 0, 0, 1})
        .Write("zbuffer"_hash, kDepth, RGImageDesc{EFormat::D32Sfloat, 0, 0, false})
        .ClearDepth(1.0f)
        .Write("storage"_hash, kStorage, Colour());
    passes[0].Read("input"_hash, kColor); // a read colour use is no attachment either
    const auto plan = Compile(passes);
    const auto& pass = plan[0];

    ASSERT_EQ(pass.colorAttachments.size(), 2u);
    EXPECT_EQ(pass.colorAttachments[0].id, "rt0"_hash);
    EXPECT_EQ(pass.colorAttachments[0].loadOp, gpu::ELoadOp::DontCare);
    EXPECT_EQ(pass.colorAttachments[0].storeOp, gpu::EStoreOp::Store);
    EXPECT_EQ(std::get<glm::vec4>(pass.colorAttachments[0].clearValue), glm::vec4(0, 0, 0, 1));
    EXPECT_EQ(pass.colorAttachments[1].id, "rt1"_hash);
    EXPECT_EQ(pass.colorAttachments[1].loadOp, gpu::ELoadOp::Clear);
    EXPECT_EQ(std::get<glm::vec4>(pass.colorAttachments[1].clearValue), glm::vec4(0.5f, 0, 0, 1));
    ASSERT_TRUE(pass.depthAttachment.has_value()); // the later depth write replaces the earlier
    EXPECT_EQ(pass.depthAttachment->id, "zbuffer"_hash);
    EXPECT_EQ(pass.depthAttachment->loadOp, gpu::ELoadOp::Clear);
    EXPECT_EQ(std::get<float>(pass.depthAttachment->clearValue), 1.0f);
    ExpectBarrier(FindBarrier(pass, "zbuffer"_hash), EPipelineStage::AllCommands, EAccess::MemoryWrite,
                  EPipelineStage::EarlyFragmentTests | EPipelineStage::LateFragmentTests,
                  EAccess::DepthStencilAttachmentRead | EAccess::DepthStencilAttachmentWrite,
                  EImageLayout::DepthAttachmentOptimal, true);
}

TEST(RenderGraphCompile, PersistentImagesAndSwaps)
{
    RGPersistentTable persistent;
    persistent["zbuffer"_hash] = {nullptr, EImageUsage::None, EFormat::D32Sfloat, 0, 0, 0, 0};
    persistent["zbuffer_prev"_hash] = {nullptr, EImageUsage::None, EFormat::D32Sfloat, 0, 0, 0, 0};
    persistent["unused"_hash] = {nullptr, EImageUsage::None, EFormat::R16G16Sfloat, 0, 0, 0, 0};

    std::vector<RGPass> passes;
    passes.push_back(MakePass("gbuffer", kRGGraphics));
    passes.back().Write("zbuffer"_hash, kDepth).ClearDepth(1.0f).Swap("zbuffer"_hash, "zbuffer_prev"_hash);
    passes.push_back(MakePass("reproject", kRGCompute));
    passes.back().Read("zbuffer"_hash, kSampled);
    passes.push_back(MakePass("next", kRGCompute));
    passes.back()
        .Swap("zbuffer"_hash, "zbuffer_prev"_hash)
        .Read("zbuffer_prev"_hash, kSampled)
        .Read("zbuffer"_hash, kSampled);

    const auto plan = RG::s_CompilePasses(passes, persistent);
    EXPECT_EQ(persistent.size(), 2u); // persistent images no pass uses are dropped
    EXPECT_EQ(persistent.at("zbuffer"_hash).usage, kDepth | kSampled);
    EXPECT_EQ(persistent.at("zbuffer_prev"_hash).usage, kSampled);
    for (const auto& pass : plan) {
        EXPECT_TRUE(pass.acquires.empty()); // persistent images never come from the plan
        EXPECT_TRUE(pass.releases.empty());
    }
    EXPECT_THAT(plan[0].swaps, testing::ElementsAre(std::pair{"zbuffer"_hash, "zbuffer_prev"_hash}));

    // After the second swap "zbuffer_prev" names the image written as "zbuffer" in the first
    // pass and read in the second: its state follows it, so the read in the third pass needs
    // no barrier, while "zbuffer" now names an image this execution has not touched yet.
    EXPECT_EQ(FindBarrier(plan[2], "zbuffer_prev"_hash), nullptr);
    ExpectBarrier(FindBarrier(plan[2], "zbuffer"_hash), EPipelineStage::AllCommands, EAccess::MemoryWrite,
                  EPipelineStage::ComputeShader, EAccess::ShaderRead, EImageLayout::ShaderReadOnlyOptimal, true);
    EXPECT_EQ(FindBarrier(plan[0], "zbuffer_prev"_hash), nullptr);
}

TEST(RenderGraphCompile, CompileErrors)
{
    {
        std::vector<RGPass> passes;
        passes.push_back(MakePass("a", kRGCompute));
        passes.back().Write("t"_hash, kStorage, Colour(0, 0));
        passes.push_back(MakePass("b", kRGCompute));
        passes.back().Write("t"_hash, kStorage, Colour(-1, 0));
        EXPECT_THAT([&] { Compile(passes); }, testing::ThrowsMessage<std::runtime_error>("Image format/size mismatch"));
    }
    {
        std::vector<RGPass> passes;
        passes.push_back(MakePass("a", kRGCompute));
        passes.back().Write("t"_hash, kStorage, Colour());
        passes.back().Read("t"_hash, kSampled);
        passes.push_back(MakePass("b", kRGCompute));
        passes.back().Write("t"_hash, kStorage, RGImageDesc{EFormat::R16G16B16A16Sfloat, 0, 0, true});
        EXPECT_THAT([&] { Compile(passes); }, testing::ThrowsMessage<std::runtime_error>("Image format/size mismatch"));
    }
    {
        std::vector<RGPass> passes;
        passes.push_back(MakePass("a", kRGCompute));
        passes.back().Write("t"_hash, kStorage);
        EXPECT_THAT([&] { Compile(passes); },
                    testing::ThrowsMessage<std::runtime_error>("Transient image has no info"));
    }
    {
        // A swap of an id that is declared persistent but used by no pass, and one that is
        // not persistent at all. Nothing is consumed when compilation fails on a swap.
        RGPersistentTable persistent;
        persistent["p"_hash] = {nullptr, EImageUsage::None, EFormat::R16G16Sfloat, 0, 0, 0, 0};
        persistent["q"_hash] = {nullptr, EImageUsage::None, EFormat::R16G16Sfloat, 0, 0, 0, 0};
        std::vector<RGPass> passes;
        passes.push_back(MakePass("a", kRGCompute));
        passes.back().Write("p"_hash, kStorage);
        passes.push_back(MakePass("b", kRGCompute));
        passes.back().Swap("p"_hash, "q"_hash);
        EXPECT_THAT([&] { RG::s_CompilePasses(passes, persistent); },
                    testing::ThrowsMessage<std::runtime_error>("Cannot swap non-persistent resources"));
        EXPECT_EQ(passes.size(), 2u);
        EXPECT_EQ(passes[0].pipeline.index(), static_cast<std::size_t>(kRGCompute));
    }
    {
        // Only-read ids need no description: their images come from bindings.
        std::vector<RGPass> passes;
        passes.push_back(MakePass("a", kRGCompute));
        passes.back().Read("input"_hash, kSampled);
        EXPECT_NO_THROW(Compile(passes));
    }
    {
        // Steps are barriers inside one pass's recording: not inside a render pass.
        std::vector<RGPass> passes;
        passes.push_back(MakePass("draw", kRGGraphics));
        passes.back().Write("t"_hash, kColor, Colour()).Step().Write("t"_hash, kColor);
        EXPECT_THAT([&] { Compile(passes); },
                    testing::ThrowsMessage<std::runtime_error>(testing::HasSubstr("pass 'draw' declares steps")));
    }
    {
        std::vector<RGPass> passes;
        for (std::size_t i = 0; i <= kRGMaxConditionalPasses; ++i) {
            passes.push_back(MakePass(fmt::format("maybe {}", i), kRGCompute));
            passes.back().Read("input"_hash, kSampled).DeclareIf([] { return true; });
        }
        EXPECT_THAT([&] { Compile(passes); }, testing::ThrowsMessage<std::runtime_error>(
                                                  testing::HasSubstr("5 passes are declared conditionally")));
    }
    std::vector<RGPass> none;
    EXPECT_TRUE(Compile(none).empty());
}

// Chained dispatches of one pass: each step's uses get their barriers before that step, as
// if the steps were passes of their own.
TEST(RenderGraphCompile, StepsGetTheBarriersBetweenTheirUses)
{
    std::vector<RGPass> passes;
    passes.push_back(MakePass("rounds", kRGCompute));
    passes.back()
        .Read("in"_hash, kStorage)
        .Write("a"_hash, kStorage, Colour())
        .Step()
        .Read("a"_hash, kStorage)
        .Write("b"_hash, kStorage, Colour())
        .Step()
        .Read("b"_hash, kStorage)
        .Write("a"_hash, kStorage);
    const auto plan = Compile(passes);
    ASSERT_EQ(plan[0].plans.size(), 1u);
    const RGStepBarriers& steps = plan[0].plans[0];
    ASSERT_EQ(steps.size(), 3u);
    const auto find = [&](std::size_t step, std::uint64_t id) -> const RGBarrier* {
        for (const auto& barrier : steps[step]) {
            if (barrier.id == id) {
                return &barrier;
            }
        }
        return nullptr;
    };
    EXPECT_EQ(steps[0].size(), 2u); // first uses of "in" and "a"
    EXPECT_EQ(plan[0].barriers.size(), 2u);
    // Round 2 reads what round 1 wrote, in place.
    ExpectBarrier(find(1, "a"_hash), EPipelineStage::ComputeShader, EAccess::ShaderWrite, EPipelineStage::ComputeShader,
                  EAccess::ShaderRead, EImageLayout::General, true);
    ExpectBarrier(find(1, "b"_hash), EPipelineStage::AllCommands, EAccess::MemoryWrite, EPipelineStage::ComputeShader,
                  EAccess::ShaderWrite, EImageLayout::General, true);
    // Round 3 reads round 2's output and overwrites what round 2 read.
    ExpectBarrier(find(2, "b"_hash), EPipelineStage::ComputeShader, EAccess::ShaderWrite, EPipelineStage::ComputeShader,
                  EAccess::ShaderRead, EImageLayout::General, true);
    ExpectBarrier(find(2, "a"_hash), EPipelineStage::ComputeShader, EAccess::ShaderRead, EPipelineStage::ComputeShader,
                  EAccess::ShaderWrite, EImageLayout::General, true);
    EXPECT_EQ(RG::s_StepUses(plan[0], 1).size(), 2u);
    EXPECT_EQ(RG::s_StepUses(plan[0], 2).front().id, "b"_hash);
}

// A conditional pass exists only in the plans that declare it: the others neither move its
// images nor order anything after it.
TEST(RenderGraphCompile, ConditionalPassesHaveAPlanWithAndWithoutThem)
{
    std::vector<RGPass> passes;
    passes.push_back(MakePass("write", kRGCompute));
    passes.back().Write("t"_hash, kStorage, Colour());
    passes.push_back(MakePass("capture", kRGNone));
    passes.back().Read("t"_hash, EImageUsage::TransferSrc).DeclareIf([] { return false; });
    passes.push_back(MakePass("read", kRGCompute));
    passes.back().Read("t"_hash, kSampled);
    const auto plan = Compile(passes);
    ASSERT_EQ(plan[1].plans.size(), 2u);
    EXPECT_TRUE(plan[1].conditional);
    EXPECT_TRUE(plan[1].plans[0][0].empty());
    ASSERT_EQ(plan[1].plans[1][0].size(), 1u);
    EXPECT_EQ(plan[1].plans[1][0][0].desc.newLayout, EImageLayout::TransferSrcOptimal);
    EXPECT_EQ(plan[1].barriers.size(), 1u); // the plan that declares every pass
    const auto& without = plan[2].plans[0][0];
    ASSERT_EQ(without.size(), 1u);
    EXPECT_EQ(without[0].desc.srcStage, EPipelineStage::ComputeShader);
    EXPECT_EQ(without[0].desc.srcAccess, EAccess::ShaderWrite);
    const auto& with = plan[2].plans[1][0];
    ASSERT_EQ(with.size(), 1u);
    EXPECT_EQ(with[0].desc.srcStage, EPipelineStage::Transfer);
    EXPECT_EQ(with[0].desc.newLayout, EImageLayout::ShaderReadOnlyOptimal);
}

} // namespace
} // namespace orv::render

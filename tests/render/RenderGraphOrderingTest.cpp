// The render graph's barriers checked against a model of the device's ordering rules: many
// generated pass lists are compiled, and the plan is replayed on the model, which fails any
// access (or layout transition) that no barrier orders after an earlier conflicting access of
// the same image. Lavapipe runs work in submission order, and Debian 12's validation layer
// charges every image of the bindless arrays to every dispatch (its reports against shader
// accesses are filtered), so this is where a missing or too narrow barrier of the graph shows.
//
// The model, per image: the last write and what has made it available and visible (to which
// stages and accesses), and every read since, with the stages a barrier chain has ordered after
// it. A barrier reaches an earlier access when its source stages contain the access's stages,
// or meet a stage some earlier barrier ordered after the access. A layout transition is a write
// made by the barrier itself. An image's history before the execution is unknown: a write and a
// read in every stage, reached only by ALL_COMMANDS with MEMORY_WRITE.

#include "engine/core/HashString.h"
#include "engine/render/RenderGraph.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace orv::render {
namespace {

using gpu::EAccess;
using gpu::EFormat;
using gpu::EImageLayout;
using gpu::EImageUsage;
using gpu::EPipelineStage;
using RG = RenderGraph;

constexpr auto kWriteBits = EAccess::ShaderWrite | EAccess::ColorAttachmentWrite |
                            EAccess::DepthStencilAttachmentWrite | EAccess::TransferWrite | EAccess::HostWrite |
                            EAccess::MemoryWrite;

bool Any(EPipelineStage stages)
{
    return stages != EPipelineStage::None;
}

bool Any(EAccess access)
{
    return access != EAccess::None;
}

// The stages a mask stands for, with ALL_COMMANDS and ALL_GRAPHICS spelled out.
EPipelineStage Expand(EPipelineStage stages)
{
    constexpr auto graphics = EPipelineStage::DrawIndirect | EPipelineStage::VertexInput |
                              EPipelineStage::VertexShader | EPipelineStage::FragmentShader |
                              EPipelineStage::EarlyFragmentTests | EPipelineStage::LateFragmentTests |
                              EPipelineStage::ColorAttachmentOutput;
    if (Any(stages & EPipelineStage::AllCommands)) {
        return graphics | EPipelineStage::TopOfPipe | EPipelineStage::ComputeShader |
               EPipelineStage::RayTracingShaderKHR | EPipelineStage::Transfer | EPipelineStage::BottomOfPipe |
               EPipelineStage::Host;
    }
    return Any(stages & EPipelineStage::AllGraphics) ? stages | graphics : stages;
}

bool Contains(EPipelineStage mask, EPipelineStage stages)
{
    return (Expand(mask) & Expand(stages)) == Expand(stages);
}

// Whether `scope` names every bit of `access` (MEMORY_READ / MEMORY_WRITE name all reads / writes).
bool Contains(EAccess scope, EAccess access)
{
    auto covered = scope;
    if (Any(scope & EAccess::MemoryWrite)) {
        covered |= kWriteBits;
    }
    if (Any(scope & EAccess::MemoryRead)) {
        covered |= static_cast<EAccess>(~static_cast<std::uint32_t>(kWriteBits));
    }
    return (covered & access) == access;
}

struct Read {
    EPipelineStage stages;
    EPipelineStage chain = EPipelineStage::None; // stages ordered after it
};

struct ImageModel {
    EImageLayout layout = EImageLayout::General;
    // The last write (a layout transition has no stage of its own).
    EPipelineStage writeStages = EPipelineStage::AllCommands;
    EAccess writeAccess = EAccess::MemoryWrite;
    EPipelineStage writeChain = EPipelineStage::None;
    bool available = false;
    EPipelineStage visibleStages = EPipelineStage::None;
    EAccess visibleAccess = EAccess::None;
    std::vector<Read> reads{{EPipelineStage::AllCommands}};
};

bool Reaches(EPipelineStage source, EPipelineStage stages, EPipelineStage chain)
{
    return (Any(stages) && Contains(source, stages)) || Any(Expand(source) & Expand(chain));
}

class Replay {
public:
    // Records a failure naming `where` for each access the barriers so far leave unordered.
    void Barrier(std::uint64_t image, const gpu::ImageBarrierDesc& desc, const std::string& where)
    {
        auto& m = State(image);
        const bool transition = m.layout != desc.newLayout;
        if (!transition && !desc.force) {
            return; // the encoder records nothing
        }
        const bool writeReached = Reaches(desc.srcStage, m.writeStages, m.writeChain);
        if (transition) {
            for (const auto& read : m.reads) {
                EXPECT_TRUE(Reaches(desc.srcStage, read.stages, read.chain)) << where << ": transition after a read";
            }
            EXPECT_TRUE(writeReached && (m.available || Contains(desc.srcAccess, m.writeAccess)))
                << where << ": transition after a write";
            m = ImageModel{.layout = desc.newLayout,
                           .writeStages = EPipelineStage::None,
                           .writeChain = desc.dstStage,
                           .available = true,
                           .visibleStages = desc.dstStage,
                           .visibleAccess = desc.dstAccess,
                           .reads = {}};
            return;
        }
        for (auto& read : m.reads) {
            if (Reaches(desc.srcStage, read.stages, read.chain)) {
                read.chain |= desc.dstStage;
            }
        }
        if (writeReached) {
            m.writeChain |= desc.dstStage;
            if (m.available || Contains(desc.srcAccess, m.writeAccess)) {
                m.available = true;
                m.visibleStages |= desc.dstStage;
                m.visibleAccess |= desc.dstAccess;
            }
        }
    }

    void Check(std::uint64_t image, const RGResourceState& use, const std::string& where)
    {
        auto& m = State(image);
        EXPECT_EQ(m.layout, use.layout) << where << ": layout";
        EXPECT_TRUE(m.available && Contains(m.visibleStages, use.stage) && Contains(m.visibleAccess, use.access))
            << where << ": the last write is not visible";
        if (Any(use.access & kWriteBits)) {
            for (const auto& read : m.reads) {
                EXPECT_TRUE(Contains(read.chain, use.stage)) << where << ": write after a read";
            }
        }
    }

    void Record(std::uint64_t image, const RGResourceState& use)
    {
        auto& m = State(image);
        if (Any(use.access & kWriteBits)) {
            m = ImageModel{
                .layout = m.layout, .writeStages = use.stage, .writeAccess = use.access & kWriteBits, .reads = {}};
        } else {
            m.reads.push_back({use.stage});
        }
    }

    void Swap(std::uint64_t a, std::uint64_t b) { std::swap(m_Images[a], m_Images[b]); }

private:
    ImageModel& State(std::uint64_t id) { return m_Images[id]; }

    std::map<std::uint64_t, ImageModel> m_Images;
};

// One generated use: a usage a pass of that kind may declare, and whether it writes.
struct UseKind {
    EImageUsage usage;
    bool write;
};

std::vector<UseKind> UsesFor(std::uint32_t kind)
{
    constexpr auto sampled = EImageUsage::Sampled;
    constexpr auto storage = EImageUsage::Storage;
    switch (kind) {
    case kRGGraphics:
        return {{sampled, false},
                {storage, false},
                {storage, true},
                {EImageUsage::ColorAttachment, true},
                {EImageUsage::DepthStencilAttachment, true},
                {EImageUsage::DepthStencilAttachment, false}};
    case kRGNone:
        return {{EImageUsage::TransferSrc, false}, {EImageUsage::TransferDst, true}};
    default:
        return {{sampled, false}, {storage, false}, {storage, true}, {sampled | storage, true}};
    }
}

RGPass MakePass(std::string name, std::uint32_t kind)
{
    RGPass pass;
    pass.name = std::move(name);
    if (kind == kRGGraphics) {
        pass.pipeline = std::unique_ptr<gpu::GraphicsPipeline>();
    } else if (kind == kRGCompute) {
        pass.pipeline = std::unique_ptr<gpu::ComputePipeline>();
    } else if (kind == kRGRaytracing) {
        pass.pipeline = std::unique_ptr<gpu::RaytracingPipeline>();
    }
    return pass;
}

// Pass lists over four transient images and two persistent ones that some passes swap; some
// passes read and write one storage image in place, as the accumulation passes do.
std::vector<RGPass> Generate(std::mt19937& random)
{
    constexpr std::array<std::uint64_t, 6> ids{"a"_hash, "b"_hash, "c"_hash, "d"_hash, "p"_hash, "q"_hash};
    const RGImageDesc desc{EFormat::R16G16B16A16Sfloat, 0, 0, false};
    std::vector<RGPass> passes;
    const int count = std::uniform_int_distribution<int>(2, 9)(random);
    for (int i = 0; i < count; ++i) {
        const auto kind = std::uniform_int_distribution<std::uint32_t>(kRGGraphics, kRGNone)(random);
        auto& pass = passes.emplace_back(MakePass(fmt::format("pass {} (kind {})", i, kind), kind));
        if (random() % 4 == 0) {
            pass.Swap("p"_hash, "q"_hash);
        }
        std::vector<std::uint64_t> taken;
        const int uses = std::uniform_int_distribution<int>(1, 3)(random);
        const auto kinds = UsesFor(kind);
        for (int u = 0; u < uses; ++u) {
            const auto id = ids[random() % ids.size()];
            if (std::find(taken.begin(), taken.end(), id) != taken.end()) {
                continue;
            }
            taken.push_back(id);
            const auto use = kinds[random() % kinds.size()];
            if (use.usage == EImageUsage::Storage && use.write && kind != kRGNone && random() % 3 == 0) {
                pass.Read(id, EImageUsage::Storage); // read in place, then written
            }
            if (use.write) {
                pass.Write(id, use.usage, desc);
            } else {
                pass.Read(id, use.usage);
            }
        }
    }
    // The persistent images must be used for the swaps to be kept.
    passes.emplace_back(MakePass("last", kRGCompute))
        .Read("p"_hash, EImageUsage::Sampled)
        .Read("q"_hash, EImageUsage::Sampled);
    return passes;
}

TEST(RenderGraphOrdering, EveryPlanOrdersEachAccessAfterTheConflictingOnesBeforeIt)
{
    std::mt19937 random(20261215);
    for (int plan = 0; plan < 3000; ++plan) {
        auto passes = Generate(random);
        std::vector<std::vector<RGResourceUse>> uses;
        std::vector<std::uint32_t> kinds;
        for (const auto& pass : passes) {
            uses.push_back(pass.uses);
            kinds.push_back(pass.Kind());
        }
        RGPersistentTable persistent;
        persistent["p"_hash] = {nullptr, EImageUsage::None, EFormat::R16G16B16A16Sfloat, 0, 0, 0, 0};
        persistent["q"_hash] = {nullptr, EImageUsage::None, EFormat::R16G16B16A16Sfloat, 0, 0, 0, 0};
        const auto compiled = RG::s_CompilePasses(passes, persistent);
        ASSERT_EQ(compiled.size(), uses.size());

        Replay replay;
        for (std::size_t i = 0; i < compiled.size(); ++i) {
            const auto where = fmt::format("plan {}, {}", plan, compiled[i].name);
            for (const auto& [a, b] : compiled[i].swaps) {
                replay.Swap(a, b);
            }
            for (const auto& barrier : compiled[i].barriers) {
                replay.Barrier(barrier.id, barrier.desc, where);
            }
            // Every access of the body comes after all of the pass's barriers, and none of them
            // is ordered against another of the same body (a shader reading and writing one
            // image in place orders that itself).
            std::vector<std::pair<std::uint64_t, RGResourceState>> accesses;
            for (const auto& use : uses[i]) {
                auto state = RG::s_StateForUsage(use.usage, use.write, kinds[i]);
                state.layout = RG::s_NeededLayout(use.usage);
                accesses.emplace_back(use.id, state);
            }
            for (const auto& [id, state] : accesses) {
                replay.Check(id, state, where);
            }
            for (const auto& [id, state] : accesses) {
                replay.Record(id, state);
            }
            if (HasFailure()) {
                return; // one plan's report is enough to read
            }
        }
    }
}

} // namespace
} // namespace orv::render

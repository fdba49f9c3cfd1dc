// The render graph's barriers checked against a model of the device's ordering rules
// (render/RenderGraphOrderingModel.h): many generated pass lists, with steps and conditional
// passes, are compiled, and every plan is replayed on the model, which fails any access (or
// layout transition) that no barrier orders after an earlier conflicting access of the same
// image, and any barrier Vulkan would reject.

#include "engine/core/HashString.h"
#include "engine/render/RenderGraph.h"
#include "render/RenderGraphOrderingModel.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

namespace orv::render {
namespace {

using gpu::EFormat;
using gpu::EImageUsage;
using RG = RenderGraph;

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
        // Shader uses leave an image ready for later passes.
        return {{EImageUsage::TransferSrc, false},
                {EImageUsage::TransferDst, true},
                {EImageUsage::Sampled, false},
                {EImageUsage::Storage, true}};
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
    std::size_t conditionals = 0;
    const int count = std::uniform_int_distribution<int>(2, 9)(random);
    for (int i = 0; i < count; ++i) {
        const auto kind = std::uniform_int_distribution<std::uint32_t>(kRGGraphics, kRGNone)(random);
        auto& pass = passes.emplace_back(MakePass(fmt::format("pass {} (kind {})", i, kind), kind));
        if (random() % 4 == 0) {
            pass.Swap("p"_hash, "q"_hash);
        }
        if (random() % 5 == 0 && conditionals < kRGMaxConditionalPasses) {
            pass.DeclareIf([] { return true; });
            ++conditionals;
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
            // Chained dispatches: a later step may use what an earlier one used.
            if ((kind == kRGCompute || kind == kRGRaytracing) && random() % 3 == 0) {
                pass.Step();
                taken.clear();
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
    for (int generated = 0; generated < 3000; ++generated) {
        auto passes = Generate(random);
        RGPersistentTable persistent;
        persistent["p"_hash] = {nullptr, EImageUsage::None, EFormat::R16G16B16A16Sfloat, 0, 0, 0, 0};
        persistent["q"_hash] = {nullptr, EImageUsage::None, EFormat::R16G16B16A16Sfloat, 0, 0, 0, 0};
        const auto count = passes.size();
        const auto compiled = RG::s_CompilePasses(passes, persistent);
        ASSERT_EQ(compiled.size(), count);
        // Every plan, with the conditional passes it leaves out skipped.
        for (std::size_t plan = 0; plan < compiled.front().plans.size(); ++plan) {
            std::vector<bool> bodies;
            for (std::size_t i = 0, bit = 0; i < compiled.size(); ++i) {
                bodies.push_back(!compiled[i].conditional || ((plan >> bit++) & 1u) != 0);
            }
            const auto failures = test::ReplayPlan(compiled, plan, bodies);
            ASSERT_TRUE(failures.empty())
                << "generated list " << generated << ", plan " << plan << ": " << failures.front();
        }
    }
}

} // namespace
} // namespace orv::render

// The compiled plans of the renderer and of the multi-pass post effects, as built by their
// constructors, replayed on the model of the device's ordering rules: with every pass on and
// with each pass that can be off left out, no access is unordered; and leaving out any one
// barrier of a plan is caught by the model: with every pass on, and with each conditional pass
// left out (a plan of its own). A pass whose predicate is false but that is not conditional
// keeps its barriers (the plan is the one with every pass on, whose barriers are all needed):
// in such a frame its own barriers, and the barriers that order later uses after its skipped
// ones, may order nothing, and are counted as explained.

#include "render/RenderGraphOrderingModel.h"
#include "render/RenderTestSupport.h"
#include "engine/assets/AssetManager.h"
#include "engine/core/HashString.h"
#include "runtime/common/HalcyneRenderer.h"
#include "runtime/postfx/MultiPassEffects.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace tarnel::common {
namespace {

using orv::render::RGCompiledPass;

// One way a frame can run a plan: which plan and which bodies.
struct Scenario {
    std::string name;
    std::size_t plan;
    std::vector<bool> bodies;
};

// Every pass on; then each pass with a predicate off (a conditional one left out of the plan).
std::vector<Scenario> Scenarios(const std::vector<RGCompiledPass>& passes)
{
    const std::size_t all = passes.front().plans.size() - 1;
    std::vector<Scenario> scenarios{{"every pass on", all, std::vector<bool>(passes.size(), true)}};
    for (std::size_t i = 0, bit = 0; i < passes.size(); ++i) {
        if (!passes[i].enable) {
            continue;
        }
        Scenario off{fmt::format("'{}' off", passes[i].name), all, std::vector<bool>(passes.size(), true)};
        off.bodies[i] = false;
        if (passes[i].conditional) {
            off.plan = all & ~(std::size_t{1} << bit++);
        }
        scenarios.push_back(std::move(off));
    }
    return scenarios;
}

// Replays every scenario of a graph, then again without each barrier in turn. Returns the
// barriers whose removal the model does not notice (none may be), except in a scenario that
// skips a body in the plan of every pass, where it counts them in `explained`.
std::set<std::string> RedundantBarriers(const std::string& graph, const std::vector<RGCompiledPass>& passes,
                                        std::size_t& explained)
{
    std::set<std::string> redundant;
    for (const auto& scenario : Scenarios(passes)) {
        std::vector<std::size_t> owners;
        const auto failures = orv::render::test::ReplayPlan(passes, scenario.plan, scenario.bodies, {}, &owners);
        EXPECT_THAT(failures, testing::IsEmpty()) << graph << ", " << scenario.name;
        EXPECT_FALSE(owners.empty()) << graph << ", " << scenario.name;
        for (std::size_t drop = 0; drop < owners.size(); ++drop) {
            if (!orv::render::test::ReplayPlan(passes, scenario.plan, scenario.bodies, drop).empty()) {
                continue;
            }
            const bool allOn =
                std::find(scenario.bodies.begin(), scenario.bodies.end(), false) == scenario.bodies.end();
            if (!allOn && scenario.plan == passes.front().plans.size() - 1) {
                ++explained;
                continue;
            }
            redundant.insert(
                fmt::format("{}, {}: barrier {} of '{}'", graph, scenario.name, drop, passes[owners[drop]].name));
        }
    }
    return redundant;
}

class RenderGraphPlans : public orv::render::test::GpuFixture {
protected:
    orv::assets::AssetManager assets{platform.GetVfs(), {.platform = nullptr, .device = &device}};
};

TEST_F(RenderGraphPlans, TheRenderersPlansOrderEveryAccessAndNeedEveryBarrier)
{
    const HalcyneRenderer renderer(device, assets, orv::gpu::EFormat::R16G16B16A16Sfloat);
    const auto& passes = renderer.GetRenderGraph().GetCompiledPasses();
    ASSERT_FALSE(passes.empty());
    std::size_t explained = 0;
    EXPECT_THAT(RedundantBarriers("renderer", passes, explained), testing::IsEmpty());
    // Off, the particle passes (the last of the frame) and either atmosphere composite (the
    // other one's barrier then orders its write after a write that did not happen) leave
    // barriers that order nothing.
    EXPECT_GT(explained, 0u);
}

TEST_F(RenderGraphPlans, ThePostEffectsPlansOrderEveryAccessAndNeedEveryBarrier)
{
    const postfx::Bloom bloom(device);
    const postfx::AnisotropicFlare flare(device);
    const postfx::DepthOfField depthOfField(device);
    for (const auto& [name, graph] :
         {std::pair{"bloom", &bloom.Passes().Graph()}, std::pair{"anisotropic flare", &flare.Passes().Graph()},
          std::pair{"depth of field", &depthOfField.Passes().Graph()}}) {
        const auto& passes = graph->GetCompiledPasses();
        ASSERT_FALSE(passes.empty()) << name;
        std::size_t explained = 0;
        EXPECT_THAT(RedundantBarriers(name, passes, explained), testing::IsEmpty());
        EXPECT_EQ(explained, 0u) << name; // no pass of an effect is ever off
    }
}

} // namespace
} // namespace tarnel::common

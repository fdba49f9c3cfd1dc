// The particle nodes driving a real particle registry, frame by frame as the player runs
// them: registration on the first frame, this frame's records from the second, live particles
// on the GPU, the guards on bad pins, and overlapping clips that evaluate the graph twice.

#include "demo/SceneNodeHarness.h"
#include "engine/assets/AssetManager.h"
#include "engine/core/HashString.h"
#include "engine/gpu/Image.h"
#include "render/ParticleTestSupport.h"
#include "runtime/demo/nodes/SceneNodeLibrary.h"

#include <glm/gtc/quaternion.hpp>

#include <any>
#include <bit>
#include <cmath>
#include <limits>

namespace orv::render::test {
namespace {

using tarnel::demo::NodeType;
using tarnel::demo::test::SceneHarness;

constexpr float kDt = 1.0f / 60.0f;

// Claims ".spv" files (any file of the data tree) and produces no image.
class NoImageLoader final : public assets::IAssetLoader<gpu::Image> {
public:
    bool CanLoad(std::string_view extension) const override { return extension == ".spv"; }
    std::shared_ptr<gpu::Image> Load(std::string_view, std::span<const std::byte>, assets::AssetManager&) override
    {
        return nullptr;
    }
};

void ExpectVec(const glm::vec3& actual, const glm::vec3& expected)
{
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(actual[i], expected[i], 1e-5f) << "component " << i;
    }
}

class ParticleNodes : public ParticleGpu {
protected:
    void SetUp() override
    {
        tarnel::demo::RegisterTransformNodes();
        tarnel::demo::RegisterParticleNodes();
        registry = std::make_unique<ParticleSystemRegistry>(device());
        scene.backend.particles = registry.get();
    }
    void TearDown() override
    {
        device().WaitIdle();
        registry.reset();
    }

    // A system under a scope that moves by (5, 0, 0), turns a quarter about +z (+x to +y) and
    // scales by 2, with one node of every other particle type inside.
    void BuildScene()
    {
        const auto group = scene.Add(NodeType::Empty3D);
        scene.SetPin(group, "translation", glm::vec3(5.0f, 0.0f, 0.0f));
        scene.SetPin(group, "orientation", glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 0, 1)));
        scene.SetPin(group, "scale", glm::vec3(2.0f));
        system = scene.Add(NodeType::ParticleSystem, group);
        scene.SetPin(system, "maxParticleCount", std::int32_t{64});
        point = scene.Add(NodeType::ParticleEmitter_Point, system);
        scene.SetPin(point, "rate", 3.0f);
        primitive = scene.Add(NodeType::ParticleEmitter_Primitive, system);
        scene.SetPin(primitive, "rate", 2.0f);
        scene.Add(NodeType::ParticleAffector_ConstantForce, point); // the scope passes through
        scene.Add(NodeType::ParticleAffector_Dampen, system);
        curl = scene.Add(NodeType::ParticleAffector_CurlNoise, system);
        scene.SetPin(curl, "offset", glm::vec3(1.0f, 2.0f, 3.0f));
        renderer = scene.Add(NodeType::ParticleRenderer, system);
        scene.SetPin(renderer, "tint", glm::vec3(1.0f, 0.5f, 0.0f));
        scene.SetPin(renderer, "alphaFactor", 0.25f);
        scene.SetPin(renderer, "emissiveOnly", true);
    }

    // The registered system; fails the test when there is none.
    const ::ParticleSystem& Only()
    {
        EXPECT_EQ(registry->GetSystemCount(), 1u);
        const ::ParticleSystem* found = registry->Find(0);
        EXPECT_NE(found, nullptr);
        return *found;
    }

    std::uint32_t LiveAfterStep()
    {
        Step(*registry, kDt);
        return ReadOne<particles::SystemCounters>(registry->Find(0)->GetCounters()).nextLiveCount;
    }

    std::unique_ptr<ParticleSystemRegistry> registry;
    SceneHarness scene;
    std::uint64_t system = 0, point = 0, primitive = 0, curl = 0, renderer = 0;
};

TEST_F(ParticleNodes, RegisterOnTheFirstFrameAndHandOverRecordsFromTheSecond)
{
    BuildScene();

    // Frame 1: the children still see no id.
    EXPECT_EQ(scene.RunFrame(0.0), 7u);
    EXPECT_TRUE(Only().IsAlive());
    EXPECT_EQ(Only().GetCapacity(), 64u);
    EXPECT_TRUE(Only().GetEmitterList().empty());
    EXPECT_TRUE(Only().GetAffectorList().empty());
    EXPECT_FALSE(Only().GetRenderSettings().has_value());
    EXPECT_EQ(LiveAfterStep(), 0u);

    for (int frame = 2; frame <= 3; ++frame) {
        SCOPED_TRACE(frame);
        scene.RunFrame(frame * kDt);
        const auto& emitters = Only().GetEmitterList();
        ASSERT_EQ(emitters.size(), 2u);
        // Emitted from the scope's origin; the velocity turned and scaled, not moved.
        EXPECT_EQ(emitters[0].type, ParticleEmitterDesc::kPoint);
        EXPECT_EQ(emitters[0].rate, 3.0f);
        ExpectVec(glm::vec3(emitters[0].data0), {5, 0, 0});
        ExpectVec(glm::vec3(emitters[0].data1), {-2, 0, 0});
        EXPECT_FLOAT_EQ(emitters[0].data1.w, 0.1f);
        // The primitive's size is not scaled with the scope.
        EXPECT_EQ(emitters[1].type, ParticleEmitterDesc::kPrimitive);
        ExpectVec(glm::vec3(emitters[1].data0), {5, 0, 0});
        EXPECT_EQ(std::bit_cast<std::int32_t>(emitters[1].data0.w), ParticleEmitterDesc::kSphere); // integer bits
        ExpectVec(glm::vec3(emitters[1].data1), {1, 1, 1});
        EXPECT_EQ(std::get<glm::vec2>(emitters[1].extra), glm::vec2(1.0f, 0.1f));

        const auto& affectors = Only().GetAffectorList();
        ASSERT_EQ(affectors.size(), 3u);
        ExpectVec(std::get<glm::vec3>(affectors[0].params), {2, 0, 0}); // (0, -1, 0) turned and scaled
        EXPECT_EQ(std::get<float>(affectors[1].params), 1.0f);
        const auto& noise = std::get<ParticleAffectorDesc::CurlNoiseParams>(affectors[2].params);
        EXPECT_EQ(noise.offset, glm::vec3(1.0f, 2.0f, 3.0f));

        const auto& settings = Only().GetRenderSettings();
        ASSERT_TRUE(settings.has_value());
        EXPECT_EQ(settings->factor, glm::vec4(1.0f, 0.5f, 0.0f, 0.25f));
        EXPECT_EQ(settings->alphaCurve, glm::vec4(0.1f, 0.1f, 2.0f, 2.0f));
        EXPECT_EQ(settings->size, 0.1f);
        EXPECT_EQ(settings->textureId, 0xFFFFFFFFu);
        EXPECT_EQ(settings->spritesheetSize, glm::uvec2(1u, 1u));
        EXPECT_EQ(settings->spritesheetAnimationSpeed, 10.0f);
        EXPECT_EQ(settings->oitFeatherStart, 0.05f);
        EXPECT_TRUE(settings->emissiveOnly);

        EXPECT_EQ(LiveAfterStep(), 5u * static_cast<std::uint32_t>(frame - 1));
    }
}

TEST_F(ParticleNodes, OverlappingClipsHandOverEachRecordOncePerFrame)
{
    BuildScene();
    // Each frame evaluates the graph twice, as a track with two active clips does; the second
    // clip asks for another capacity, or for none.
    std::int32_t secondCapacity = 32;
    const auto twoClips = [&](double time) {
        tarnel::demo::CommandList commands;
        scene.graph.Evaluate(time, commands);
        scene.SetPin(system, "maxParticleCount", secondCapacity);
        scene.graph.Evaluate(time + 10.0, commands);
        scene.SetPin(system, "maxParticleCount", std::int32_t{64});
        for (auto& command : commands) {
            command(scene.backend, scene.context);
        }
    };
    twoClips(0.0);
    EXPECT_TRUE(Only().GetEmitterList().empty());
    EXPECT_EQ(LiveAfterStep(), 0u);
    for (std::uint32_t frame = 2; frame <= 4; ++frame) {
        secondCapacity = frame == 4 ? 0 : 32;
        twoClips(frame * kDt);
        // The first clip's registration stands: same system, its capacity, its records.
        EXPECT_EQ(Only().GetCapacity(), 64u);
        EXPECT_EQ(Only().GetEmitterList().size(), 2u);
        EXPECT_EQ(Only().GetAffectorList().size(), 3u);
        EXPECT_TRUE(Only().GetRenderSettings().has_value());
        EXPECT_EQ(LiveAfterStep(), 5u * (frame - 1)) << "the rate is not doubled";
    }
    EXPECT_EQ(std::any_cast<std::int32_t>(scene.NodeOf(system).state.at(orv::HashString("systemId"))), 0);
}

// A child's system is found once per change of the tree: moved under another system (the first
// one disabled, so that its frames stop counting), it hands its record to the new one every
// frame.
TEST_F(ParticleNodes, AChildMovedToAnotherSystemHandsItsRecordsThereEveryFrame)
{
    const auto first = scene.Add(NodeType::ParticleSystem);
    const auto second = scene.Add(NodeType::ParticleSystem);
    const auto emitter = scene.Add(NodeType::ParticleEmitter_Point, first);
    scene.RunFrame(0.0); // registers both: ids 0 and 1
    Step(*registry, kDt);
    for (int frame = 1; frame <= 2; ++frame) {
        scene.RunFrame(frame * kDt);
        EXPECT_EQ(registry->Find(0)->GetEmitterList().size(), 1u);
        EXPECT_TRUE(registry->Find(1)->GetEmitterList().empty());
        Step(*registry, kDt);
    }
    scene.NodeOf(emitter).parentId = second;
    scene.NodeOf(first).enabled = false;
    for (int frame = 3; frame <= 5; ++frame) {
        SCOPED_TRACE(frame);
        scene.RunFrame(frame * kDt);
        ASSERT_NE(registry->Find(1), nullptr);
        EXPECT_EQ(registry->Find(1)->GetEmitterList().size(), 1u);
        Step(*registry, kDt);
    }
}

TEST_F(ParticleNodes, BadPinsAreGuarded)
{
    BuildScene();
    scene.SetPin(point, "rate", std::numeric_limits<float>::quiet_NaN());
    scene.SetPin(primitive, "rate", std::numeric_limits<float>::infinity());
    scene.SetPin(renderer, "spritesheetSize", glm::ivec2(0, -3));
    // An image path whose loader gives nothing: no texture, as for an empty path.
    assets::AssetManager manager(s_Platform->GetVfs(), assets::AssetManagerDesc{});
    manager.RegisterLoader<gpu::Image>(std::make_unique<NoImageLoader>());
    scene.backend.assets = &manager;
    scene.SetPin(renderer, "imagePath", std::string("/shaders/particles_flip.slang.spv"));
    scene.RunFrame();
    Step(*registry, kDt);
    scene.RunFrame();
    scene.backend.assets = nullptr;
    const auto& emitters = Only().GetEmitterList();
    ASSERT_EQ(emitters.size(), 2u);
    EXPECT_EQ(emitters[0].rate, 0.0f);
    EXPECT_EQ(emitters[1].rate, 0.0f);
    EXPECT_EQ(Only().GetRenderSettings()->spritesheetSize, glm::uvec2(1u, 1u));
    EXPECT_EQ(Only().GetRenderSettings()->textureId, 0xFFFFFFFFu);
    EXPECT_EQ(LiveAfterStep(), 0u);

    // Another capacity keeps the id and recreates the system.
    scene.SetPin(system, "maxParticleCount", std::int32_t{32});
    scene.RunFrame();
    EXPECT_EQ(Only().GetCapacity(), 32u);
    Step(*registry, kDt);

    // No capacity: no system, and the children hand over nothing once the old one is gone.
    for (std::int32_t capacity : {0, -5}) {
        scene.SetPin(system, "maxParticleCount", capacity);
        for (int frame = 0; frame < 2; ++frame) {
            EXPECT_NO_THROW(scene.RunFrame());
            Step(*registry, kDt);
            EXPECT_EQ(registry->GetSystemCount(), 0u);
        }
    }
}

TEST_F(ParticleNodes, NothingHappensWithoutTheParticleCategoryOrARegistry)
{
    BuildScene();
    scene.context.categoryMask = ~std::uint32_t{tarnel::demo::CategoryParticles};
    scene.RunFrame();
    EXPECT_EQ(registry->GetSystemCount(), 0u);

    scene.context.categoryMask = 0xFFFFFFFFu;
    scene.backend.particles = nullptr; // the load-time pass
    EXPECT_NO_THROW(scene.RunFrame());
    EXPECT_EQ(registry->GetSystemCount(), 0u);
}

} // namespace
} // namespace orv::render::test

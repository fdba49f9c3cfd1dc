// The registry's life cycle of systems by id, its errors, and the render block upload.

#include "render/ParticleTestSupport.h"

#include <glm/gtc/matrix_transform.hpp>

#include <limits>
#include <stdexcept>
#include <string>

namespace orv::render::test {
namespace {

using particles::SystemCounters;

// Tests the registry's id handling, per-frame life cycle, error messages and render block upload
// on a live GPU device.
class ParticleRegistry : public ParticleGpu {
protected:
    // Age 100 with no randomness, so no particle dies within these short tests.
    static ParticleSystemDesc Capacity(std::uint64_t count)
    {
        return {.maxParticleCount = count, .maxAge = 100.0f, .maxAgeRandomness = 0.0f};
    }

    // Passes only when call throws std::runtime_error with exactly this text; returning normally
    // is a failure, and other exception types leave through the test body.
    static void ExpectThrows(const std::function<void()>& call, const std::string& message)
    {
        try {
            call();
            ADD_FAILURE() << "no exception; expected: " << message;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), message);
        }
    }
};

TEST_F(ParticleRegistry, SystemsLiveWhileRegisteredEveryFrame)
{
    ParticleSystemRegistry fresh(device());
    // Id -1 asks for a new id, and new ids are handed out from 0 upward.
    EXPECT_EQ(fresh.Register(-1, Capacity(8)), 0);
    EXPECT_EQ(fresh.Register(-1, Capacity(8)), 1);
    EXPECT_EQ(fresh.Register(7, Capacity(8)), 7); // explicit ids do not move the next one
    fresh.AddEmitter(0, ParticleEmitterDesc::Point(3.0f, {}, {}, 0.0f));
    fresh.AddEmitter(1, ParticleEmitterDesc::Point(3.0f, {}, {}, 0.0f));
    // With rate 3 and one step, systems 0 and 1 each spawn 3 particles.
    Step(fresh, 0.25f);
    EXPECT_EQ(fresh.GetFrameIndex(), 1u);

    // Again with the same capacity: the particles stay. Another capacity: an empty pool.
    EXPECT_EQ(fresh.Register(0, Capacity(8)), 0);
    // Registering again keeps a system alive. System 0 keeps its capacity and so its pool, while
    // system 1 asks for 16 and gets a new, empty one.
    EXPECT_EQ(fresh.Register(1, Capacity(16)), 1);
    EXPECT_EQ(fresh.Register(-1, Capacity(8)), 2);
    Step(fresh, 0.25f);
    // Systems 0, 1 and 2 remain; 7 was not registered again this frame, so that step's update
    // dropped it.
    EXPECT_EQ(fresh.GetSystemCount(), 3u); // 7 was not registered
    EXPECT_EQ(fresh.Find(7), nullptr);
    // No emitters were added this frame, so the 3 live particles are the ones kept from the first
    // step.
    const auto kept = ReadOne<SystemCounters>(fresh.Find(0)->GetCounters());
    EXPECT_EQ(kept.nextLiveCount, 3u);
    const auto replaced = ReadOne<SystemCounters>(fresh.Find(1)->GetCounters());
    EXPECT_EQ(replaced.nextLiveCount, 0u);
    EXPECT_EQ(replaced.deadCount, 16u);
    // A new pool stacks indices 15 down to 0, so the last entry, index 0, is the first handed out.
    const auto dead = Read<std::uint32_t>(fresh.Find(1)->GetDeadIds(), 16);
    for (std::uint32_t k = 0; k < 16; ++k) {
        EXPECT_EQ(dead[k], 15 - k);
    }

    // A frame without system 1: it is killed and removed by that frame's Update.
    fresh.Register(0, Capacity(8));
    fresh.Register(2, Capacity(8));
    gpu::test::RunNow(device(), [&](const gpu::CommandEncoder& encoder) { fresh.Update(encoder, 0.25f); });
    EXPECT_EQ(fresh.Find(1), nullptr);
    EXPECT_EQ(fresh.GetSystemCount(), 2u);
    fresh.EndFrame();
    fresh.EndFrame(); // a second call changes nothing
    EXPECT_EQ(fresh.GetFrameIndex(), 2u) << "only the renderer's AdvanceFrameIndex moves it";

    // System 1 is gone now, so every record call for it throws with its own exact message.
    ExpectThrows([&] { fresh.AddEmitter(1, ParticleEmitterDesc::Point(1.0f, {}, {}, 0.0f)); },
                 "Trying to add an emitter to a non-existing particle system");
    ExpectThrows([&] { fresh.AddAffector(1, ParticleAffectorDesc::Dampen(1.0f)); },
                 "Trying to add an affector to a non-existing particle system");
    ExpectThrows([&] { fresh.SetRenderer(1, {}); }, "Trying to set a renderer to a non-existing particle system");
    // Waits for the submitted GPU work to finish before fresh is destroyed at the end of the
    // scope.
    device().WaitIdle();
}

// Records last one frame. EndFrame clears the alive flag, the emitter and affector lists and the
// render settings, but the system object itself remains reachable through the reference taken
// before.
TEST_F(ParticleRegistry, FrameRecordsAreForgottenAtTheEndOfTheFrame)
{
    registry().Register(90, Capacity(4));
    registry().AddEmitter(90, ParticleEmitterDesc::Point(1.0f, {}, {}, 0.0f));
    registry().AddAffector(90, ParticleAffectorDesc::Dampen(1.0f));
    registry().SetRenderer(90, {.size = 2.0f});
    auto& system = *registry().Find(90);
    EXPECT_TRUE(system.IsAlive());
    registry().EndFrame();
    EXPECT_FALSE(system.IsAlive());
    EXPECT_TRUE(system.GetEmitterList().empty());
    EXPECT_TRUE(system.GetAffectorList().empty());
    EXPECT_FALSE(system.GetRenderSettings().has_value());
}

TEST_F(ParticleRegistry, CapacitiesThatCannotBeBuiltAreRefusedAndChangeNothing)
{
    ParticleSystemRegistry fresh(device());
    EXPECT_EQ(fresh.Register(-1, Capacity(4)), 0);
    // The refused values are 0, one past kMaxCapacity, and values whose low 32 bits are 0 or 4.
    // The check must therefore use the full 64-bit count, or the last two would pass as 0 and 4.
    const std::uint64_t refused[] = {0, particles::kMaxCapacity + 1, std::uint64_t{1} << 32,
                                     (std::uint64_t{1} << 32) + 4, std::numeric_limits<std::uint64_t>::max()};
    for (const auto count : refused) {
        ExpectThrows([&] { fresh.Register(-1, Capacity(count)); }, "ParticleSystemRegistry: a capacity of " +
                                                                       std::to_string(count) +
                                                                       " particles is outside 1 to 4194240");
        // The existing system is not replaced either.
        ExpectThrows([&] { fresh.Register(0, Capacity(count)); }, "ParticleSystemRegistry: a capacity of " +
                                                                      std::to_string(count) +
                                                                      " particles is outside 1 to 4194240");
        // A refused re-registration leaves the existing pool as it was.
        EXPECT_EQ(fresh.Find(0)->GetCapacity(), 4u);
    }
    EXPECT_EQ(fresh.GetSystemCount(), 1u);
    // The refused calls used up no ids, so the next automatic id is still 1.
    EXPECT_EQ(fresh.Register(-1, Capacity(4)), 1);
    // The system's own constructor refuses a zero capacity as well.
    EXPECT_THROW(::ParticleSystem(device(), 0), std::runtime_error);
    device().WaitIdle();
}

TEST_F(ParticleRegistry, PreRenderUploadsTheFramesSettingsOrTheDefaults)
{
    const glm::mat4 view = glm::lookAt(glm::vec3(1.0f, 2.0f, 3.0f), glm::vec3(0.0f), glm::vec3(0.0f, 1.0f, 0.0f));
    const glm::mat4 proj = glm::perspective(1.0f, 16.0f / 9.0f, 0.1f, 100.0f);
    const ParticleRenderSettings set{.factor = {0.5f, 0.25f, 1.0f, 0.75f},
                                     .alphaCurve = {1.0f, 2.0f, 3.0f, 4.0f},
                                     .size = 0.5f,
                                     .textureId = 12,
                                     .spritesheetSize = {4, 2},
                                     .spritesheetStartFrameRandomization = 0.25f,
                                     .spritesheetAnimationSpeed = 3.0f,
                                     .rotation = 0.5f,
                                     .rotationRandomization = 0.125f,
                                     .angularVelocity = 2.0f,
                                     .angularVelocityRandomization = 1.5f,
                                     .oitFeatherStart = 0.2f,
                                     .emissiveOnly = true};
    registry().Register(91, Capacity(4));
    registry().Register(92, Capacity(4));
    registry().SetRenderer(91, set);
    // PreRender writes one render block per registered system, whether or not it received settings
    // this frame.
    gpu::test::RunNow(device(), [&](const gpu::CommandEncoder& encoder) { registry().PreRender(encoder, view, proj); });

    const auto withSettings = ReadOne<particles::ParticleRenderData>(registry().Find(91)->GetRenderData());
    const auto defaults = ReadOne<particles::ParticleRenderData>(registry().Find(92)->GetRenderData());
    // Both blocks share the camera's view and projection and an identity model matrix.
    for (const auto* block : {&withSettings, &defaults}) {
        EXPECT_EQ(block->view, view);
        EXPECT_EQ(block->proj, proj);
        EXPECT_EQ(block->model, glm::mat4(1.0f));
    }
    EXPECT_EQ(withSettings.factor, set.factor);
    EXPECT_EQ(withSettings.alphaCurve, set.alphaCurve);
    EXPECT_EQ(withSettings.size, 0.5f);
    EXPECT_EQ(withSettings.textureId, 12u);
    EXPECT_EQ(withSettings.spritesheetSize, glm::uvec2(4, 2));
    EXPECT_EQ(withSettings.spritesheetStartFrameRandomization, 0.25f);
    EXPECT_EQ(withSettings.spritesheetAnimationSpeed, 3.0f);
    EXPECT_EQ(withSettings.rotation, 0.5f);
    EXPECT_EQ(withSettings.rotationRandomization, 0.125f);
    EXPECT_EQ(withSettings.angularVelocity, 2.0f);
    EXPECT_EQ(withSettings.angularVelocityRandomization, 1.5f);
    EXPECT_EQ(withSettings.oitFeatherStart, 0.2f);
    EXPECT_EQ(withSettings.emissiveOnly, 1);

    // System 92 never called SetRenderer, so its block holds the defaults.
    EXPECT_EQ(defaults.factor, glm::vec4(1.0f));
    EXPECT_EQ(defaults.alphaCurve, glm::vec4(0.0f, 1.0f, 1.0f, 1.0f));
    EXPECT_EQ(defaults.size, 0.15f);
    EXPECT_EQ(defaults.textureId, 0xFFFFFFFFu);
    EXPECT_EQ(defaults.spritesheetSize, glm::uvec2(1, 1));
    EXPECT_EQ(defaults.spritesheetAnimationSpeed, 1.0f);
    EXPECT_EQ(defaults.oitFeatherStart, 0.05f);
    EXPECT_EQ(defaults.emissiveOnly, 0);
    registry().EndFrame();
}

} // namespace
} // namespace orv::render::test

// Particle systems stepped frame by frame on the GPU: counters, lists, particles, dispatch and
// draw arguments and bounds read back after each frame.

#include "render/ParticleTestSupport.h"

#include <glm/common.hpp>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace orv::render::test {
namespace {

using particles::Particle;
using particles::SystemCounters;

// CPU copy of one system's GPU buffers after a step. The lists are cut to the lengths in the
// counters, particles are read for the whole capacity, and the bounds are decoded from ordered
// keys back to floats.
struct Snapshot {
    SystemCounters counters;
    particles::DispatchArgs indirect;
    particles::IndirectDrawCall draw;
    std::vector<std::uint32_t> next; // the next live list
    std::vector<std::uint32_t> dead; // the dead stack
    std::vector<Particle> particles;
    glm::vec3 min, max;
};

class ParticleSimulation : public ParticleGpu {
protected:
    // Reads the counters first, because the lengths of the next live list and the dead stack come
    // from them.
    static Snapshot Take(const ::ParticleSystem& system)
    {
        Snapshot s;
        s.counters = ReadOne<SystemCounters>(system.GetCounters());
        s.indirect = ReadOne<particles::DispatchArgs>(system.GetIndirect());
        s.draw = ReadOne<particles::IndirectDrawCall>(system.GetDrawArgs());
        s.next = Read<std::uint32_t>(system.GetNextLiveIds(), s.counters.nextLiveCount);
        s.dead = Read<std::uint32_t>(system.GetDeadIds(), s.counters.deadCount);
        s.particles = Read<Particle>(system.GetParticles(), system.GetCapacity());
        const auto box = ReadOne<particles::AABB>(system.GetAabb());
        for (int k = 0; k < 3; ++k) {
            s.min[k] = particles::FromOrderedKey(box.m_min[k]);
            s.max[k] = particles::FromOrderedKey(box.m_max[k]);
        }
        return s;
    }

    // Reads index + 1 floats and takes the last one: the per-emitter value that the tests compare
    // with the carried fraction of the rate.
    static float EmitterState(const ::ParticleSystem& system, std::size_t index = 0)
    {
        return Read<float>(system.GetEmitterStates(), index + 1)[index];
    }

    static void ExpectNear(const glm::vec3& actual, const glm::vec3& expected, const std::string& what)
    {
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(actual[k], expected[k], 1e-5f) << what << " component " << k;
        }
    }
};

// A capacity-4 system, one point emitter of rate 1, lifetime 0.5 s, steps of 0.25 s: every
// particle lives through two simulate passes and dies in the third; the emitter stops after
// frame 4.
TEST_F(ParticleSimulation, WalkThroughOfACapacityFourPool)
{
    const glm::vec3 origin(1.0f, 2.0f, 3.0f), velocity(0.5f, -1.0f, 2.0f);
    const ParticleSystemDesc desc{.maxParticleCount = 4, .maxAge = 0.5f, .maxAgeRandomness = 0.0f};
    // Trace: frame 1 spawns index 0 from the top of the stack and simulates nothing (0 groups). In
    // frame 2, 0 ages to 0.25 and 1 is spawned. In frame 3, 0 reaches its 0.5 lifetime and dies,
    // then is respawned after the survivor, giving the order {1, 0}. Without emission, 0 dies in
    // frame 5 and 1 in frame 6, and frame 7 dispatches nothing. An age of -1 marks a particle not
    // yet spawned, which the check skips.
    const struct {
        bool emit;
        SystemCounters counters; // cur, next, dead
        std::uint32_t groups;    // dispatch x of this frame's simulate
        std::vector<std::uint32_t> next;
        float age0, age1; // of particles 0 and 1 (a dead record keeps its last age)
    } frames[] = {
        {true, {0, 1, 3}, 0, {0}, 0.0f, -1.0f},    {true, {1, 2, 2}, 1, {0, 1}, 0.25f, 0.0f},
        {true, {2, 2, 2}, 1, {1, 0}, 0.0f, 0.25f}, // 0 died and is spawned again from the top of the stack
        {true, {2, 2, 2}, 1, {0, 1}, 0.25f, 0.0f}, {false, {2, 1, 3}, 1, {1}, 0.25f, 0.25f},
        {false, {1, 0, 4}, 1, {}, 0.25f, 0.25f},   {false, {0, 0, 4}, 0, {}, 0.25f, 0.25f},
    };

    int frame = 0;
    for (const auto& f : frames) {
        ++frame;
        const std::string where = "frame " + std::to_string(frame);
        // Registering again each frame with the same desc keeps the pool and the id 40.
        const std::int32_t id = registry().Register(40, desc);
        if (f.emit) {
            registry().AddEmitter(id, ParticleEmitterDesc::Point(1.0f, origin, velocity, 0.0f));
        }
        Step(registry(), 0.25f);

        const auto s = Take(*registry().Find(id));
        EXPECT_EQ(s.counters.curLiveCount, f.counters.curLiveCount) << where;
        EXPECT_EQ(s.counters.nextLiveCount, f.counters.nextLiveCount) << where;
        EXPECT_EQ(s.counters.deadCount, f.counters.deadCount) << where;
        // Every index is always either live or on the dead stack, so the two counts sum to the
        // capacity of 4.
        EXPECT_EQ(s.counters.nextLiveCount + s.counters.deadCount, 4u) << where;
        EXPECT_EQ(s.indirect.x, f.groups) << where;
        EXPECT_EQ(s.indirect.y, 1u) << where;
        EXPECT_EQ(s.indirect.z, 1u) << where;
        EXPECT_EQ(s.draw.vertexCount, 6u) << where;
        // One instance of six vertices is drawn for each particle that was live when this frame's
        // simulation began.
        EXPECT_EQ(s.draw.instanceCount, f.counters.curLiveCount) << where;
        EXPECT_EQ(s.draw.firstVertex + s.draw.firstInstance, 0u) << where;
        EXPECT_EQ(s.next, f.next) << where;
        std::set<std::uint32_t> all(s.next.begin(), s.next.end());
        all.insert(s.dead.begin(), s.dead.end());
        EXPECT_EQ(all.size(), 4u) << where << ": every index is live or dead, once";

        const float ages[] = {f.age0, f.age1};
        for (int p = 0; p < 2; ++p) {
            if (ages[p] < 0.0f) {
                continue;
            }
            // The ages are multiples of 0.25, which floats hold exactly, so exact comparison
            // works.
            EXPECT_EQ(s.particles[p].age, ages[p]) << where << " particle " << p;
            EXPECT_EQ(s.particles[p].lifetime, 0.5f) << where << " particle " << p;
            // Without affectors a particle moves in a straight line from the origin: at age 0.25
            // it is at (1.125, 1.75, 3.5).
            ExpectNear(glm::vec3(s.particles[p].position), origin + velocity * ages[p],
                       where + " position of particle " + std::to_string(p));
            ExpectNear(glm::vec3(s.particles[p].velocity), velocity, where + " velocity");
        }
        // The bounds are checked only when something is live; with an empty list they keep their
        // reset keys.
        if (!s.next.empty()) {
            glm::vec3 low(1e30f), high(-1e30f);
            for (const auto index : s.next) {
                low = glm::min(low, glm::vec3(s.particles[index].position));
                high = glm::max(high, glm::vec3(s.particles[index].position));
            }
            ExpectNear(s.min, low, where + " bounds min");
            ExpectNear(s.max, high, where + " bounds max");
        }
    }
}

TEST_F(ParticleSimulation, AffectorsChangeTheVelocityInOrderBeforeTheStep)
{
    const glm::vec3 origin(0.0f, 1.0f, 0.0f), v0(1.0f, 2.0f, -4.0f), force(0.0f, -9.81f, 0.0f);
    const float dt = 0.25f, strength = 0.5f;
    const auto forceDesc = ParticleAffectorDesc::ConstantForce(force);
    const auto dampenDesc = ParticleAffectorDesc::Dampen(strength);
    // Kind 7 matches no affector, so the velocity must pass through unchanged.
    const ParticleAffectorDesc unknown{.type = 7, .params = glm::vec3(100.0f)};
    const struct {
        const char* what;
        std::vector<ParticleAffectorDesc> affectors;
        glm::vec3 velocity;
    } rows[] = {
        {"none", {}, v0},
        {"constant force", {forceDesc}, v0 + force * dt},
        {"dampen", {dampenDesc}, v0 * (1.0f - strength * dt)},
        {"force, then dampen", {forceDesc, dampenDesc}, (v0 + force * dt) * (1.0f - strength * dt)},
        {"dampen, then force", {dampenDesc, forceDesc}, v0 * (1.0f - strength * dt) + force * dt},
        {"unknown kind", {unknown}, v0},
    };
    std::int32_t id = 50;
    for (const auto& row : rows) {
        const ParticleSystemDesc desc{.maxParticleCount = 4, .maxAge = 10.0f, .maxAgeRandomness = 0.0f};
        // Each row gets a new id and so an empty pool. The first step spawns the particle with v0
        // and no affectors; the second step keeps the pool and applies this row's affectors
        // exactly once.
        registry().Register(++id, desc);
        registry().AddEmitter(id, ParticleEmitterDesc::Point(1.0f, origin, v0, 0.0f));
        Step(registry(), dt);
        registry().Register(id, desc);
        for (const auto& affector : row.affectors) {
            registry().AddAffector(id, affector);
        }
        Step(registry(), dt);

        // A new pool hands out index 0 first, so the single particle is record 0.
        const auto p = Read<Particle>(registry().Find(id)->GetParticles(), 1)[0];
        ExpectNear(glm::vec3(p.velocity), row.velocity, std::string(row.what) + " velocity");
        // Position must use the changed velocity, so affectors act before integration. With the
        // constant force, vy is 2 - 2.4525 = -0.4525 and y is 1 - 0.113125 = 0.886875.
        ExpectNear(glm::vec3(p.position), origin + row.velocity * dt, std::string(row.what) + " position");
    }
}

TEST_F(ParticleSimulation, FractionalRatesCarryTheRemainderToLaterFrames)
{
    // For rate 0.25 the carry grows by 0.25 each frame and spawns one particle in frame 4, where
    // it reaches 1.0 and resets to 0. For rate 2.5, frame 1 spawns 2 and carries 0.5, then frame 2
    // reaches 3.0 and spawns 3.
    const struct {
        float rate;
        std::vector<std::uint32_t> spawned;
        std::vector<float> carried;
    } rows[] = {
        {0.25f, {0, 0, 0, 1, 0, 0, 0, 1}, {0.25f, 0.5f, 0.75f, 0.0f, 0.25f, 0.5f, 0.75f, 0.0f}},
        {2.5f, {2, 3, 2, 3}, {0.5f, 0.0f, 0.5f, 0.0f}},
    };
    std::int32_t id = 60;
    for (const auto& row : rows) {
        ++id;
        for (std::size_t frame = 0; frame < row.spawned.size(); ++frame) {
            // The long age means no particle dies, so the change in live count equals the number
            // spawned this frame.
            registry().Register(id, {.maxParticleCount = 64, .maxAge = 100.0f, .maxAgeRandomness = 0.0f});
            registry().AddEmitter(id, ParticleEmitterDesc::Point(row.rate, {}, {}, 0.0f));
            Step(registry(), 1.0f / 60.0f);
            const auto& system = *registry().Find(id);
            const auto counters = ReadOne<SystemCounters>(system.GetCounters());
            EXPECT_EQ(counters.nextLiveCount - counters.curLiveCount, row.spawned[frame])
                << "rate " << row.rate << " frame " << frame + 1;
            // Quarter values are exact in floats, so the carried state can be compared exactly.
            EXPECT_EQ(EmitterState(system), row.carried[frame]) << "rate " << row.rate << " frame " << frame + 1;
        }
    }
}

// With the pool full the unspawned count stays in the accumulator (each frame also loses the
// one count it tried), and is spent in a burst once slots free up.
TEST_F(ParticleSimulation, AFullPoolKeepsTheUnspawnedCount)
{
    // Rate 5 into a pool of 2, with one count lost per failed try. Frame 1 has 5, spawns 2 and
    // loses 1, leaving 2. Frames 2 and 3 add 5 and lose 1, giving 6 and then 10. In frame 4 both
    // particles pass the 0.6 lifetime, and 15 - 2 - 1 leaves 12.
    const float carried[] = {2.0f, 6.0f, 10.0f, 12.0f};
    for (int frame = 0; frame < 4; ++frame) {
        registry().Register(70, {.maxParticleCount = 2, .maxAge = 0.6f, .maxAgeRandomness = 0.0f});
        registry().AddEmitter(70, ParticleEmitterDesc::Point(5.0f, {}, {}, 0.0f));
        Step(registry(), 0.25f);
        const auto s = Take(*registry().Find(70));
        EXPECT_EQ(EmitterState(*registry().Find(70)), carried[frame]) << "frame " << frame + 1;
        EXPECT_EQ(s.counters.nextLiveCount, 2u) << "frame " << frame + 1;
        EXPECT_EQ(s.counters.deadCount, 0u) << "frame " << frame + 1;
        // Frame 4: both particles reached their lifetime and were replaced at once.
        const float age = frame == 3 ? 0.0f : 0.25f * static_cast<float>(frame);
        EXPECT_EQ(s.particles[0].age, age) << "frame " << frame + 1;
        EXPECT_EQ(s.particles[1].age, age) << "frame " << frame + 1;
    }
}

TEST_F(ParticleSimulation, EmittersPastTwoHundredFiftySixAreDroppedWithOneLogLine)
{
    // Stdout is captured so the test can count the overflow warnings.
    testing::internal::CaptureStdout();
    for (int frame = 0; frame < 2; ++frame) {
        // 300 emitters are added per frame, but the list is capped at kMaxRecords (256). Each has
        // rate 1, so 256 particles spawn per frame, and capacity 1024 holds both frames.
        registry().Register(80, {.maxParticleCount = 1024, .maxAge = 100.0f, .maxAgeRandomness = 0.0f});
        for (int i = 0; i < 300; ++i) {
            registry().AddEmitter(80, ParticleEmitterDesc::Point(1.0f, {}, {}, 0.0f));
        }
        EXPECT_EQ(registry().Find(80)->GetEmitterList().size(), particles::kMaxRecords);
        Step(registry(), 1.0f / 60.0f);
        const auto counters = ReadOne<SystemCounters>(registry().Find(80)->GetCounters());
        EXPECT_EQ(counters.nextLiveCount, 256u * static_cast<unsigned>(frame + 1));
    }
    const std::string log = testing::internal::GetCapturedStdout();
    const auto first = log.find("ParticleSystemRegistry: particle system 80 has more than 256 emitters");
    EXPECT_NE(first, std::string::npos) << log;
    // The second search starts after the first match's line, so the warning for system 80 appears
    // once across both frames.
    EXPECT_EQ(log.find("more than 256 emitters", log.find('\n', first)), std::string::npos) << log;
}

} // namespace
} // namespace orv::render::test

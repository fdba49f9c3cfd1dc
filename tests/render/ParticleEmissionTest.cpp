// The spawn and simulate programs against a CPU model: randomised emission of every emitter
// kind and shape, and curl noise around negative coordinates.

#include "render/ParticleReference.h"
#include "render/ParticleTestSupport.h"

#include <glm/geometric.hpp>

#include <string>
#include <vector>

namespace orv::render::test {
namespace {

using particles::Particle;

// The comparison is per component, so it tests a box rather than a distance: against (1, 0, 0),
// the point (1.00005, 0, 0.0002) with tolerance 1e-4 fails on z.
bool Near(const glm::vec3& a, const glm::vec3& b, float tolerance)
{
    return glm::all(glm::lessThanEqual(glm::abs(a - b), glm::vec3(tolerance)));
}

class ParticleEmission : public ParticleGpu {};

// All eight emitters feed one system in one Step, and each must emit three particles that frame,
// so 3 × 8 = 24 are live. Every particle the CPU model predicts must then match a distinct GPU
// particle.
TEST_F(ParticleEmission, EveryEmitterKindMatchesTheCpuModel)
{
    // Away from the origin, so that the emission direction is told from the offset.
    const glm::vec3 centre(3.0f, -2.0f, 5.0f);
    using E = ParticleEmitterDesc;
    const struct {
        const char* what;
        ParticleEmitterDesc desc;
        // Only the circle surface (radius 2) and sphere surface (radius 1.5) get a length check;
        // -1 skips it, as for the box surface, whose offsets vary in length.
        float surfaceDistance; // > 0: every offset from the centre has this length
    } emitters[] = {
        {"point", E::Point(3.0f, {1.0f, 2.0f, 3.0f}, {0.5f, 1.0f, -1.0f}, 0.5f), -1.0f},
        {"circle", E::Primitive(3.0f, centre, E::kCircle, {2.0f, 9.0f, 9.0f}, false, 1.5f, 0.25f), -1.0f},
        {"circle surface", E::Primitive(3.0f, centre, E::kCircle, {2.0f, 9.0f, 9.0f}, true, 1.5f, 0.0f), 2.0f},
        {"sphere", E::Primitive(3.0f, centre, E::kSphere, {1.5f, 0.0f, 0.0f}, false, 2.0f, 0.5f), -1.0f},
        {"sphere surface", E::Primitive(3.0f, centre, E::kSphere, {1.5f, 0.0f, 0.0f}, true, 2.0f, 0.0f), 1.5f},
        {"box", E::Primitive(3.0f, centre, E::kBox, {1.0f, 0.5f, 2.0f}, false, 1.0f, 0.25f), -1.0f},
        {"box surface", E::Primitive(3.0f, centre, E::kBox, {1.0f, 0.5f, 2.0f}, true, 1.0f, 0.0f), -1.0f},
        {"unknown shape", E::Primitive(3.0f, centre, 9, {1.0f, 1.0f, 1.0f}, true, 1.0f, 0.0f), -1.0f},
    };
    // With maxAge 2 and randomness 1, the lifetime check below accepts values in [1.5, 2.5).
    const ParticleSystemDesc desc{.maxParticleCount = 64, .maxAge = 2.0f, .maxAgeRandomness = 1.0f};
    registry().Register(100, desc);
    for (const auto& e : emitters) {
        registry().AddEmitter(100, e.desc);
    }
    // The frame index is read before the Step. It is then passed with each emitter's place in the
    // list to EmitReference, which rebuilds that emitter's expected particles.
    const std::uint32_t frameIndex = registry().GetFrameIndex();
    Step(registry(), 1.0f / 60.0f);

    const auto& system = *registry().Find(100);
    const auto counters = ReadOne<particles::SystemCounters>(system.GetCounters());
    ASSERT_EQ(counters.nextLiveCount, 3u * std::size(emitters));
    // Only the first nextLiveCount ids are read. The particle array is read whole, all 64 slots,
    // and indexed through those ids.
    const auto ids = Read<std::uint32_t>(system.GetNextLiveIds(), counters.nextLiveCount);
    const auto gpu = Read<Particle>(system.GetParticles(), 64);
    // Marking matched slots keeps one GPU particle from satisfying two expected ones.
    std::vector<bool> matched(64, false);

    for (std::uint32_t i = 0; i < std::size(emitters); ++i) {
        const auto& e = emitters[i];
        // The CPU record comes from the same desc and the system's age settings as the GPU
        // emitter's.
        const auto record = particles::MakeEmitterData(e.desc, desc.maxAge, desc.maxAgeRandomness);
        const auto expected = EmitReference(record, i, frameIndex);
        ASSERT_EQ(expected.size(), 3u);
        for (const auto& cpu : expected) {
            const glm::vec3 offset = glm::vec3(cpu.position) - glm::vec3(e.desc.data0);
            if (e.surfaceDistance > 0.0f) {
                EXPECT_NEAR(glm::length(offset), e.surfaceDistance, 1e-4f) << e.what;
            }
            bool found = false;
            for (const auto index : ids) {
                const auto& p = gpu[index];
                // A match needs position and velocity within 1e-4 per component, lifetime within
                // 1e-5, and an age of exactly 0.
                if (!matched[index] && Near(glm::vec3(p.position), glm::vec3(cpu.position), 1e-4f) &&
                    Near(glm::vec3(p.velocity), glm::vec3(cpu.velocity), 1e-4f) &&
                    std::abs(p.lifetime - cpu.lifetime) < 1e-5f && p.age == 0.0f) {
                    matched[index] = found = true;
                    break;
                }
            }
            EXPECT_TRUE(found) << e.what << ": no GPU particle at " << cpu.position.x << ", " << cpu.position.y << ", "
                               << cpu.position.z;
        }
    }
    // Shape facts the model must hold too.
    for (const auto index : ids) {
        // Adding position and velocity lets one isfinite call catch a NaN or infinity in either.
        EXPECT_TRUE(std::isfinite(gpu[index].position.x + gpu[index].velocity.x)) << index;
        EXPECT_GE(gpu[index].lifetime, 1.5f);
        EXPECT_LT(gpu[index].lifetime, 2.5f);
    }
}

// Each point emitter places one particle at rest at its start in the first Step. The curl-noise
// affector added afterwards moves them in the second Step.
TEST_F(ParticleEmission, CurlNoiseMatchesTheCpuModelAtNegativeCoordinates)
{
    const std::vector<glm::vec3> starts{{-3.7f, -0.2f, -12.5f},
                                        {-0.5f, 2.25f, -7.75f},
                                        {5.1f, -9.9f, 0.3f},
                                        {-20.25f, -31.5f, -2.125f},
                                        {1.5f, 2.5f, 3.5f}};
    const glm::vec3 offset(-1.5f, 0.25f, -3.0f);
    const float frequency = 0.75f, strength = 2.0f, dt = 0.25f;
    const ParticleSystemDesc desc{.maxParticleCount = 16, .maxAge = 100.0f, .maxAgeRandomness = 0.0f};

    registry().Register(110, desc);
    for (const auto& start : starts) {
        registry().AddEmitter(110, ParticleEmitterDesc::Point(1.0f, start, glm::vec3(0.0f), 0.0f));
    }
    Step(registry(), dt);
    // The particles from the first Step must outlive this second Register, because the second Step
    // is expected to find each one moved.
    registry().Register(110, desc);
    registry().AddAffector(110, ParticleAffectorDesc::CurlNoise(offset, frequency, strength));
    Step(registry(), dt);

    const auto gpu = Read<Particle>(registry().Find(110)->GetParticles(), starts.size());
    for (const auto& start : starts) {
        // This is one dt of acceleration from rest. For start (1.5, 2.5, 3.5), the field is
        // sampled at (1.125 - 1.5, 1.875 + 0.25, 2.625 - 3.0) = (-0.375, 2.125, -0.375).
        const glm::vec3 velocity = CurlReference(start * frequency + offset) * strength * dt;
        EXPECT_GT(glm::length(velocity), 1e-3f) << "a flat field proves nothing";
        bool found = false;
        for (const auto& p : gpu) {
            // Particles are found by their moved position, so no spawn order is assumed.
            if (Near(glm::vec3(p.position), start + velocity * dt, 1e-4f)) {
                found = true;
                EXPECT_TRUE(Near(glm::vec3(p.velocity), velocity, 1e-4f))
                    << "at " << start.x << ", " << start.y << ", " << start.z << ": GPU " << p.velocity.x << ", "
                    << p.velocity.y << ", " << p.velocity.z << " CPU " << velocity.x << ", " << velocity.y << ", "
                    << velocity.z;
            }
        }
        EXPECT_TRUE(found) << "no particle moved from " << start.x << ", " << start.y << ", " << start.z;
    }
}

} // namespace
} // namespace orv::render::test

// Particles over the lit image on lavapipe at 64 x 36: one particle of a real registry in
// front of a square, composited against the same frame drawn without the registry. Covered
// pixels take the particle's colour (raised to 2.2), or the background plus the light of an
// emissive one; every other pixel keeps the lit colour bit for bit; settings that divide by
// zero (fade lengths, exponents, lifetime, sprite-sheet size) give no NaN; a frame without
// the registry runs neither particle pass and leaves the registry as it was; the particle
// nodes drive the same draw as the player runs them.

#include "RendererTestSupport.h"
#include "demo/SceneNodeHarness.h"

#include "engine/gpu/ShaderCache.h"
#include "engine/gpu/ShaderModule.h"
#include "engine/render/ParticleSystem.h"
#include "engine/render/ParticleSystemRegistry.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>

namespace tarnel::common::test {
namespace {

using orv::render::ParticleEmitterDesc;
using orv::render::ParticleRenderSettings;
using orv::render::ParticleSystemDesc;
using orv::render::ParticleSystemRegistry;

constexpr std::uint32_t kWidth = 64;
constexpr std::uint32_t kHeight = 36;
constexpr int kCentreX = 32;
constexpr int kCentreY = 18;

// The particle sits at (0, 0, 1), 2 in front of the camera and 1 in front of the square; its
// sprite (half size 0.15) covers about 2.3 pixels on each side of the image centre.
const glm::vec3 kParticle(0.0f, 0.0f, 1.0f);

bool FarFromParticle(int x, int y)
{
    return std::abs(x + 0.5f - kCentreX) > 3.5f || std::abs(y + 0.5f - kCentreY) > 3.5f;
}

struct Case {
    std::string name;
    float maxAge = 1.0f;
    std::function<void(ParticleRenderSettings&)> adjust;
    // The centre pixel from the frame without particles.
    std::function<glm::vec3(const glm::vec3&)> expected;
};

class ParticleWboit : public RendererSuite {
protected:
    void SetUp() override
    {
        RendererSuite::SetUp();
        registry = std::make_unique<ParticleSystemRegistry>(Device());
        square = MakeQuad();
        instance = std::make_unique<orv::render::MeshInstance>(square.get());
        white = MakeFlat(4, 4, glm::vec4(1.0f));
        output = MakeOutput(kWidth, kHeight);
    }
    void TearDown() override
    {
        Device().WaitIdle();
        registry.reset();
        RendererSuite::TearDown();
    }

    // One frame as the player records it: the nodes' records, the registry's step (dt 0: the
    // particle stays at age 0), the renderer (handed the registry or not), the player's end.
    Texels Frame(const ParticleSystemDesc& desc, const ParticleRenderSettings& settings, bool emit, bool withRegistry)
    {
        systemId = registry->Register(systemId, desc);
        if (emit) {
            registry->AddEmitter(systemId, ParticleEmitterDesc::Point(1.0f, kParticle, glm::vec3(0.0f), 0.0f));
        }
        registry->SetRenderer(systemId, settings);
        Renderer().SubmitMeshInstance(instance.get(), glm::mat4(1.0f), 0);
        Renderer().SetCamera(glm::lookAt(glm::vec3(0, 0, 3), glm::vec3(0), glm::vec3(0, 1, 0)),
                             Projection(kWidth, kHeight));
        if (withRegistry) {
            Renderer().SetParticleSystems(registry.get());
        }
        s_Shared->Record([&](const orv::gpu::CommandEncoder& encoder) {
            registry->Update(encoder, 0.0f);
            Renderer().Render(encoder, *output);
        });
        lastSettingsKept = registry->Find(systemId)->GetRenderSettings().has_value();
        registry->EndFrame();
        return ReadBack(*output);
    }

    std::unique_ptr<ParticleSystemRegistry> registry;
    std::int32_t systemId = -1;
    std::unique_ptr<orv::render::Mesh> square;
    std::unique_ptr<orv::render::MeshInstance> instance;
    std::unique_ptr<orv::gpu::Image> white;
    std::unique_ptr<orv::gpu::Image> output;
    bool lastSettingsKept = false;
};

glm::vec3 Linear(const glm::vec3& colour)
{
    return glm::pow(colour, glm::vec3(2.2f));
}

void ExpectBitIdentical(const glm::vec4& actual, const glm::vec4& expected, const std::string& where)
{
    EXPECT_EQ(std::memcmp(&actual, &expected, sizeof(glm::vec4)), 0)
        << where << ": (" << actual.x << ", " << actual.y << ", " << actual.z << ", " << actual.w << ") vs ("
        << expected.x << ", " << expected.y << ", " << expected.z << ", " << expected.w << ")";
}

TEST_F(ParticleWboit, OneParticleOverTheLitFrame)
{
    const glm::vec3 tint(0.5f, 0.25f, 1.0f);
    const auto opaqueTint = [&](const glm::vec3&) { return Linear(tint); };
    const auto unchanged = [](const glm::vec3& lit) { return lit; };
    const Case cases[] = {
        // The registry's own fade curve: no fade-in length, read at age 0.
        {"no fade-in at birth", 1.0f, [](ParticleRenderSettings&) {}, opaqueTint},
        {"no fade lengths", 1.0f, [](ParticleRenderSettings& s) { s.alphaCurve = glm::vec4(0.0f); }, opaqueTint},
        {"zero exponents at birth", 1.0f,
         [](ParticleRenderSettings& s) { s.alphaCurve = glm::vec4(0.5f, 0.5f, 0.0f, 0.0f); }, opaqueTint},
        {"an empty sprite sheet of a white image", 1.0f,
         [&](ParticleRenderSettings& s) {
             s.textureId = static_cast<std::uint32_t>(white->GetBindlessHandle().index);
             s.spritesheetSize = glm::uvec2(0u);
             s.spritesheetAnimationSpeed = 3.0f;
         },
         opaqueTint},
        // Adds a weighted 0.5 of white over the background, which stays fully visible.
        {"emissive only", 1.0f,
         [](ParticleRenderSettings& s) {
             s.factor = glm::vec4(1.0f, 1.0f, 1.0f, 0.5f);
             s.emissiveOnly = true;
         },
         [](const glm::vec3& lit) { return lit + glm::vec3(0.5f); }},
        // Dead at birth: drawn at the end of its life, where it has faded out.
        {"no lifetime", 0.0f, [](ParticleRenderSettings&) {}, unchanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        systemId = -1;
        ParticleRenderSettings settings;
        settings.factor = glm::vec4(tint, 1.0f);
        c.adjust(settings);
        const ParticleSystemDesc desc{.maxParticleCount = 4, .maxAge = c.maxAge, .maxAgeRandomness = 0.0f};

        // Frame 1 spawns the particle; frame 2 draws it; frame 3 has it alive but no registry.
        const Texels lit = Frame(desc, settings, true, false);
        EXPECT_TRUE(lastSettingsKept);
        const std::uint32_t drawnFrames = registry->GetFrameIndex();
        const Texels drawn = Frame(desc, settings, false, true);
        EXPECT_EQ(registry->GetFrameIndex(), drawnFrames + 1) << "the draw advances the registry's frame";
        EXPECT_FALSE(lastSettingsKept) << "the draw ends the registry's frame";
        EXPECT_EQ(registry->Find(systemId)->GetCapacity(), 4u);
        const Texels skipped = Frame(desc, settings, false, false);
        EXPECT_EQ(registry->GetFrameIndex(), drawnFrames + 1) << "no particle pass without the registry";
        EXPECT_TRUE(lastSettingsKept);

        int changed = 0;
        for (int y = 0; y < static_cast<int>(kHeight); ++y) {
            for (int x = 0; x < static_cast<int>(kWidth); ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * kWidth + x;
                const std::string where = std::to_string(x) + "," + std::to_string(y);
                ExpectBitIdentical(skipped[i], lit[i], "without the registry " + where);
                EXPECT_TRUE(std::isfinite(drawn[i].x) && std::isfinite(drawn[i].y) && std::isfinite(drawn[i].z))
                    << where;
                if (FarFromParticle(x, y)) {
                    ExpectBitIdentical(drawn[i], lit[i], where);
                }
                changed += std::memcmp(&drawn[i], &lit[i], sizeof(glm::vec4)) != 0 ? 1 : 0;
            }
        }
        const std::size_t centre = static_cast<std::size_t>(kCentreY) * kWidth + kCentreX;
        const glm::vec3 expected = c.expected(glm::vec3(lit[centre]));
        const bool touched = expected != glm::vec3(lit[centre]);
        // The composite writes an alpha of 1 where it changes a pixel.
        orv::render::test::ExpectNear(drawn[centre], glm::vec4(expected, touched ? 1.0f : lit[centre].w), 2e-3f,
                                      "centre");
        if (touched) {
            EXPECT_GE(changed, 9) << "the sprite covers a few pixels around the centre";
        } else {
            EXPECT_EQ(changed, 0);
        }
    }
}

// System, emitter and renderer nodes over three player frames: the system registers on the
// first, the emitter spawns on the second, and the third draws the particle in the tint.
TEST_F(ParticleWboit, TheParticleNodesDrawFromTheThirdFrame)
{
    tarnel::demo::RegisterTransformNodes();
    tarnel::demo::RegisterParticleNodes();
    using tarnel::demo::NodeType;
    tarnel::demo::test::SceneHarness scene;
    scene.backend.particles = registry.get();
    const auto group = scene.Add(NodeType::Empty3D);
    scene.SetPin(group, "translation", kParticle);
    const auto system = scene.Add(NodeType::ParticleSystem, group);
    scene.SetPin(system, "maxParticleCount", std::int32_t{16});
    scene.SetPin(system, "maxAge", 10.0f);
    scene.SetPin(system, "maxAgeRandomness", 0.0f);
    const auto emitter = scene.Add(NodeType::ParticleEmitter_Point, system);
    scene.SetPin(emitter, "initialVelocity", glm::vec3(0.0f));
    scene.SetPin(emitter, "velocityRandomization", 0.0f);
    const auto look = scene.Add(NodeType::ParticleRenderer, system);
    scene.SetPin(look, "tint", glm::vec3(0.0f, 1.0f, 0.0f));
    scene.SetPin(look, "alphaCurve", glm::vec4(0.0f, 0.0f, 1.0f, 1.0f));
    scene.SetPin(look, "size", 0.15f);

    std::vector<glm::vec4> centres;
    for (int frame = 0; frame < 3; ++frame) {
        scene.RunFrame(frame / 60.0);
        Renderer().SubmitMeshInstance(instance.get(), glm::mat4(1.0f), 0);
        Renderer().SetCamera(glm::lookAt(glm::vec3(0, 0, 3), glm::vec3(0), glm::vec3(0, 1, 0)),
                             Projection(kWidth, kHeight));
        Renderer().SetParticleSystems(registry.get());
        s_Shared->Record([&](const orv::gpu::CommandEncoder& encoder) {
            registry->Update(encoder, 1.0f / 60.0f);
            Renderer().Render(encoder, *output);
        });
        registry->EndFrame();
        centres.push_back(ReadBack(*output)[static_cast<std::size_t>(kCentreY) * kWidth + kCentreX]);
    }
    ExpectBitIdentical(centres[1], centres[0], "nothing drawn before the third frame");
    EXPECT_LT(centres[0].g, 0.5f) << "the unlit square";
    orv::render::test::ExpectNear(centres[2], {0, 1, 0, 1}, 2e-3f, "the tint");
    EXPECT_EQ(registry->GetFrameIndex(), 3u);
}

// The host writes the render block as raw bytes: every member where the draw reads it.
TEST_F(ParticleWboit, ThePushBlocksAndTheRenderBlockMatchTheHost)
{
    const auto block = [](std::string_view path) {
        return Device().GetShaderCache().Get(path)->FindStruct("PushConstants");
    };
    const orv::gpu::ShaderStructDesc* draw = block("/shaders/particles_render.slang.spv");
    const orv::gpu::ShaderStructDesc* composite = block("/shaders/particles_composite.slang.spv");
    ASSERT_TRUE(draw && composite);
    EXPECT_EQ(draw->size, 28u);
    EXPECT_EQ(composite->size, 12u);
    const orv::gpu::ShaderStructMember* pointer = draw->FindMember("renderData");
    ASSERT_TRUE(pointer && pointer->isPointer && pointer->structDesc);
    const orv::gpu::ShaderStructDesc& gpu = *pointer->structDesc;
    using Host = orv::render::particles::ParticleRenderData;
    const std::pair<const char*, std::size_t> members[] = {
        {"view", offsetof(Host, view)},
        {"proj", offsetof(Host, proj)},
        {"model", offsetof(Host, model)},
        {"factor", offsetof(Host, factor)},
        {"alphaCurve", offsetof(Host, alphaCurve)},
        {"size", offsetof(Host, size)},
        {"textureId", offsetof(Host, textureId)},
        {"spritesheetSize", offsetof(Host, spritesheetSize)},
        {"spritesheetStartFrameRandomization", offsetof(Host, spritesheetStartFrameRandomization)},
        {"spritesheetAnimationSpeed", offsetof(Host, spritesheetAnimationSpeed)},
        {"rotation", offsetof(Host, rotation)},
        {"rotationRandomization", offsetof(Host, rotationRandomization)},
        {"angularVelocity", offsetof(Host, angularVelocity)},
        {"angularVelocityRandomization", offsetof(Host, angularVelocityRandomization)},
        {"oitFeatherStart", offsetof(Host, oitFeatherStart)},
        {"emissiveOnly", offsetof(Host, emissiveOnly)},
    };
    for (const auto& [name, offset] : members) {
        const orv::gpu::ShaderStructMember* member = gpu.FindMember(name);
        ASSERT_NE(member, nullptr) << name;
        EXPECT_EQ(member->offset, offset) << name;
    }
    EXPECT_EQ(gpu.size, sizeof(Host));
}

} // namespace
} // namespace tarnel::common::test

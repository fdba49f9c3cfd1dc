// The atmosphere on lavapipe: the medium worked out from a node's record (and the records
// that describe none), the transmittance table against the optical depth of the density
// profile, the environment map through a clear atmosphere, the sky-view table ending its rays
// at the ground, and whole frames at 64 x 36: which passes run with the eye inside or outside
// the atmosphere, the screen-space march's sky ending at the ground, a clear atmosphere
// leaving the lit image bit for bit as it was, and records without height rendering as no
// atmosphere.

#include "AtmosphereChain.h"
#include "RendererTestSupport.h"

#include "engine/render/RendererBase.h"

#include <glm/gtc/constants.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnel::common::test {
namespace {

using namespace halcyne;

constexpr std::uint32_t kWidth = 64;
constexpr std::uint32_t kHeight = 36;
constexpr float kEarthRadius = 6341000.0f;

// The Sky node's planet (its surface through the origin, +Y up) with 100 km of air.
orv::render::AtmosphereDesc EarthLike(float density)
{
    return {.planetCenter = {0.0f, -kEarthRadius, 0.0f},
            .planetRadius = kEarthRadius,
            .atmosphereThickness = 1.0f + 100000.0f / kEarthRadius,
            .densityScale = density,
            .distanceScale = 1.0f,
            .rayleighColor = {0.3f, 0.5f, 1.0f},
            .rayleighStrength = 1.0f,
            .mieStrength = 0.1f,
            .mieAnisotropy = 0.76f};
}

TEST(AtmosphereMedium, FollowsTheRecord)
{
    orv::render::AtmosphereDesc record = EarthLike(0.5f);
    record.planetCenter = {1.0f, 2.0f, 3.0f};
    record.planetRadius = 100000.0f;
    record.atmosphereThickness = 2.0f;
    record.distanceScale = 4.0f;
    const std::optional<AtmosphereMedium> medium = MakeAtmosphereMedium(record);
    ASSERT_TRUE(medium.has_value());
    EXPECT_EQ(medium->geometryParams0, glm::vec4(1.0f, 2.0f, 3.0f, 100000.0f));
    EXPECT_EQ(medium->geometryParams1, glm::vec4(0.3f, 0.3f, 0.3f, 100000.0f));
    EXPECT_EQ(medium->rayleighParams, glm::vec4(glm::vec3(0.3f, 0.5f, 1.0f) * 3.31e-5f, 8000.0f));
    EXPECT_EQ(medium->mieParams, glm::vec4(3.996e-6f * 0.1f, 1200.0f, 4.44e-6f * 0.1f, 0.76f));
    EXPECT_EQ(medium->ozoneParams, glm::vec4(6.5e-7f, 1.881e-6f, 8.5e-8f, 25000.0f));
    EXPECT_EQ(medium->densityScale, 0.5f);
    EXPECT_EQ(medium->distanceScale, 4.0f);
    EXPECT_EQ(medium->topRadius, 200000.0f);
}

// Records whose scale heights would be 0 (or whose tables would divide by 0) describe no
// atmosphere.
const std::vector<std::pair<const char*, orv::render::AtmosphereDesc>>& RecordsWithoutAtmosphere()
{
    static const auto records = [] {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        std::vector<std::pair<const char*, orv::render::AtmosphereDesc>> list;
        const auto with = [&](const char* name, auto change) {
            orv::render::AtmosphereDesc record = EarthLike(1.0f);
            change(record);
            list.emplace_back(name, record);
        };
        with("thickness 1", [](auto& r) { r.atmosphereThickness = 1.0f; });
        with("thickness below 1", [](auto& r) { r.atmosphereThickness = 0.5f; });
        with("planet radius 0", [](auto& r) { r.planetRadius = 0.0f; });
        with("negative planet radius", [](auto& r) { r.planetRadius = -10.0f; });
        with("density NaN", [&](auto& r) { r.densityScale = nan; });
        with("infinite centre", [](auto& r) { r.planetCenter.x = std::numeric_limits<float>::infinity(); });
        return list;
    }();
    return records;
}

TEST(AtmosphereMedium, RecordsWithoutHeightDescribeNoAtmosphere)
{
    for (const auto& [name, record] : RecordsWithoutAtmosphere()) {
        EXPECT_FALSE(MakeAtmosphereMedium(record).has_value()) << name;
    }
}

// --- The transmittance table against the profile's optical depth ---------------------------

struct Profile {
    AtmosphereMedium medium;

    double Rb() const { return medium.geometryParams0.w; }
    double Rt() const { return Rb() + medium.geometryParams1.w; }

    // Full extinction at height h, channel c.
    double Extinction(double h, int c) const
    {
        const double m = 6.431e6 / Rb() * medium.densityScale;
        const double rayleigh = medium.rayleighParams[c] * std::exp(-h / medium.rayleighParams.w);
        const double mie = medium.mieParams.z * std::exp(-h / medium.mieParams.y);
        const double width = 0.6 * medium.ozoneParams.w;
        const double ozone = medium.ozoneParams[c] * std::max(0.0, 1.0 - std::abs(h - medium.ozoneParams.w) / width);
        return m * (rayleigh + mie + ozone);
    }

    // Closed form of the optical depth straight up from height h to the top.
    double VerticalDepth(double h, int c) const
    {
        const double m = 6.431e6 / Rb() * medium.densityScale;
        const double H = medium.geometryParams1.w;
        const auto exponential = [&](double sigma, double scale) {
            return sigma * scale * (std::exp(-h / scale) - std::exp(-H / scale));
        };
        // The ozone tent's integral from h to H: its antiderivative clamped to the tent.
        const double centre = medium.ozoneParams.w;
        const double width = 0.6 * centre;
        const auto tent = [&](double x) {
            x = std::clamp(x, centre - width, centre + width);
            const double below = x - (centre - width);
            const double above = centre + width - x;
            return x <= centre ? below * below / (2 * width) : width - above * above / (2 * width);
        };
        return m * (exponential(medium.rayleighParams[c], medium.rayleighParams.w) +
                    exponential(medium.mieParams.z, medium.mieParams.y) + medium.ozoneParams[c] * (tent(H) - tent(h)));
    }

    // The optical depth along the ray from radius r with cosine mu to the top, integrated
    // finely (midpoints).
    double PathDepth(double r, double mu, int c) const
    {
        const double t = -r * mu + std::sqrt(r * r * mu * mu - (r * r - Rt() * Rt()));
        const int steps = 20000;
        const double dt = t / steps;
        double sum = 0.0;
        for (int i = 0; i < steps; ++i) {
            const double s = (i + 0.5) * dt;
            sum += Extinction(std::sqrt(r * r + s * s + 2.0 * r * mu * s) - Rb(), c) * dt;
        }
        return sum;
    }

    // The table's parameters (radius, cosine) at texel (x, y) of the 256 x 64 table.
    std::pair<double, double> Texel(int x, int y) const
    {
        const double u = (x + 0.5) / 256.0;
        const double v = (y + 0.5) / 64.0;
        const double Hh = std::sqrt(Rt() * Rt() - Rb() * Rb());
        const double rho = Hh * v;
        const double r = std::sqrt(rho * rho + Rb() * Rb());
        const double dMin = Rt() - r;
        const double d = dMin + u * (rho + Hh - dMin);
        return {r, std::clamp((Hh * Hh - rho * rho - d * d) / (2.0 * r * d), -1.0, 1.0)};
    }
};

// The phase functions of the sky marches at the cosine c between the view ray and the sun.
double RayleighPhase(double c)
{
    return 0.059683103 * (1.0 + c * c);
}

double MiePhase(double c, double g)
{
    return 0.119366206 * (1.0 - g * g) * (1.0 + c * c) / ((2.0 + g * g) * std::pow(1.0 + g * g - 2.0 * g * c, 1.5));
}

using Atmosphere = RendererSuite;

TEST_F(Atmosphere, TransmittanceFollowsTheOpticalDepthOfTheProfile)
{
    const Profile profile{*MakeAtmosphereMedium(EarthLike(1.0f))};
    orv::gpu::ShaderStruct block = MakeAtmosphereBlock(Device());
    WriteAtmosphereMedium(block, profile.medium);
    AtmosphereChain chain(Device(), block, 8, 4);
    s_Shared->Record([&](const orv::gpu::CommandEncoder& encoder) { chain.Record(encoder, kTransmittanceTarget); });
    const Texels table = ReadBack(chain.ImageOf(kTransmittanceTarget));

    struct Case {
        int x, y;
        bool planeParallel; // steep enough for exp(-tau / mu) with the vertical depth tau
    };
    for (const Case& c : {Case{0, 0, true}, Case{2, 0, true}, Case{20, 3, false}, Case{64, 20, false},
                          Case{200, 10, false}, Case{250, 2, false}}) {
        const auto [r, mu] = profile.Texel(c.x, c.y);
        const glm::vec4 texel = table[std::size_t(c.y) * 256 + std::size_t(c.x)];
        for (int channel = 0; channel < 3; ++channel) {
            const double depth = c.planeParallel ? profile.VerticalDepth(r - profile.Rb(), channel) / mu
                                                 : profile.PathDepth(r, mu, channel);
            const double expected = std::exp(-depth);
            EXPECT_NEAR(texel[channel], expected, 0.01 * expected + 1e-5)
                << "texel (" << c.x << ", " << c.y << ") channel " << channel << ", mu " << mu;
        }
        EXPECT_EQ(texel.w, 1.0f);
    }
}

// --- Whole frames ------------------------------------------------------------------------

// The atmosphere passes' labels, in order.
const std::vector<std::string> kInsidePasses{
    "Atmospheric scattering (Hil20: Transmittance LUT)", "Atmospheric scattering (Hil20: Multiscatter LUT)",
    "Atmospheric scattering (Hil20: Sky-View LUT)",      "Atmospheric scattering (Hil20: Aerial perspective LUT)",
    "Atmospheric scattering (Hil20: Final envmap)",      "Atmospheric scattering (Hil20: Fast composite output)"};
const std::vector<std::string> kOutsidePasses{"Atmospheric scattering (Hil20: Transmittance LUT)",
                                              "Atmospheric scattering (Hil20: Multiscatter LUT)",
                                              "Atmospheric scattering (Hil20: Screenspace raymarch composite output)"};

struct Frame {
    Texels output;
    std::vector<std::string> atmospherePasses; // those enabled in the frame
    std::int32_t atmosphereEnvironmentId = -1;
};

// What a frame shows: a grey square facing -z seen head on from (0, 0, -3), lit by a sun
// that shines along +z turned by `sun` (behind the camera by default: its disc is out of
// view), in front of a flat environment whose colour times 2 is exact in half floats.
struct Scene {
    std::optional<orv::render::AtmosphereDesc> atmosphere;
    glm::mat4 sun{1.0f};
    bool environment = true;
};

class AtmosphereFrames : public RendererSuite {
protected:
    void SetUp() override
    {
        RendererSuite::SetUp();
        // The expected values are direct light and the atmosphere alone.
        Renderer().SetIndirectLighting(false);
    }

    static Frame Render(const Scene& scene)
    {
        auto environment = MakeFlat(8, 4, {0.25f, 0.5f, 0.75f, 1.0f});
        const std::int32_t material = AddMaterial("atmosphere plane", {0.8f, 0.6f, 0.4f}, {0, 0.7f, 0});
        auto mesh = MakeQuad();
        orv::render::MeshInstance instance(mesh.get());
        instance.materialOverride = material;
        Renderer().SubmitMeshInstance(&instance, glm::rotate(glm::mat4(1.0f), glm::pi<float>(), glm::vec3(0, 1, 0)), 0);
        Renderer().AddLight({.type = 0, .color = {1.0f, 0.9f, 0.8f}, .intensity = 3.0f}, scene.sun);
        if (scene.environment) {
            Renderer().SetEnvironmentMap(environment->GetBindlessHandle().index, 2.0f);
        }
        if (scene.atmosphere) {
            Renderer().SetAtmosphere(*scene.atmosphere);
        }
        Renderer().SetCamera(glm::lookAt(glm::vec3(0, 0, -3), glm::vec3(0), glm::vec3(0, 1, 0)),
                             Projection(kWidth, kHeight));
        auto output = MakeOutput(kWidth, kHeight);
        Frame frame;
        Renderer().SetCaptureHook([&](const orv::gpu::CommandEncoder&, const orv::render::RenderGraph& graph) {
            for (const orv::render::RGCompiledPass& pass : graph.GetCompiledPasses()) {
                if (pass.name.starts_with("Atmospheric") && (!pass.enable || pass.enable())) {
                    frame.atmospherePasses.push_back(pass.name);
                }
            }
            frame.atmosphereEnvironmentId = Renderer().GetAtmosphereEnvironmentId();
        });
        s_Shared->Record([&](const orv::gpu::CommandEncoder& encoder) { Renderer().Render(encoder, *output); });
        Renderer().SetCaptureHook({});
        frame.output = ReadBack(*output);
        return frame;
    }

    static void ExpectSameBits(const Texels& actual, const Texels& expected, const std::string& what)
    {
        ASSERT_EQ(actual.size(), expected.size());
        for (std::size_t i = 0; i < actual.size(); ++i) {
            if (std::memcmp(&actual[i], &expected[i], sizeof(glm::vec4)) != 0) {
                ADD_FAILURE() << what << ": pixel (" << i % kWidth << ", " << i / kWidth << ") is (" << actual[i].x
                              << ", " << actual[i].y << ", " << actual[i].z << ", " << actual[i].w << "), expected ("
                              << expected[i].x << ", " << expected[i].y << ", " << expected[i].z << ", "
                              << expected[i].w << ")";
                return;
            }
        }
    }

    static void ExpectFinite(const Texels& texels, const std::string& what)
    {
        for (std::size_t i = 0; i < texels.size(); ++i) {
            const glm::vec4& t = texels[i];
            if (!std::isfinite(t.x) || !std::isfinite(t.y) || !std::isfinite(t.z) || !std::isfinite(t.w)) {
                ADD_FAILURE() << what << ": pixel " << i << " is not finite";
                return;
            }
        }
    }

    static const glm::vec4& At(const Texels& texels, int x, int y) { return texels[std::size_t(y) * kWidth + x]; }
};

// A small planet 50 units ahead of the camera, 30 units to its atmosphere's top: the eye is
// outside it.
orv::render::AtmosphereDesc DistantPlanet()
{
    orv::render::AtmosphereDesc distant = EarthLike(1.0f);
    distant.planetCenter = {0.0f, 0.0f, 50.0f};
    distant.planetRadius = 20.0f;
    distant.atmosphereThickness = 1.5f;
    return distant;
}

TEST_F(AtmosphereFrames, PassesFollowTheEyeInsideOrOutsideTheAtmosphere)
{
    const orv::render::AtmosphereDesc distant = DistantPlanet();

    const Frame none = Render({});
    EXPECT_TRUE(none.atmospherePasses.empty());
    EXPECT_EQ(none.atmosphereEnvironmentId, -1);

    const Frame inside = Render({EarthLike(1.0f)});
    EXPECT_EQ(inside.atmospherePasses, kInsidePasses);
    EXPECT_GE(inside.atmosphereEnvironmentId, 0);
    ExpectFinite(inside.output, "inside");

    const Frame outside = Render({distant});
    EXPECT_EQ(outside.atmospherePasses, kOutsidePasses);
    EXPECT_EQ(outside.atmosphereEnvironmentId, -1);
    ExpectFinite(outside.output, "outside");
    // The screen-space march lights the small planet's air (above the square) and leaves the
    // corners, whose rays miss it, and the square, in front of it, as they were.
    EXPECT_NE(At(outside.output, 32, 4), At(none.output, 32, 4));
    EXPECT_EQ(At(outside.output, 32, 18), At(none.output, 32, 18));
    EXPECT_EQ(At(outside.output, 0, 0), At(none.output, 0, 0));
}

TEST_F(AtmosphereFrames, ScreenSpaceCompositeWithDistanceScaleZeroCoversEverything)
{
    // Opacity 0 everywhere: each pixel is the march's light alone, so the lit square in front
    // of the planet's air and the environment in the corners turn black.
    orv::render::AtmosphereDesc distant = DistantPlanet();
    distant.distanceScale = 0.0f;
    const Frame frame = Render({distant});
    EXPECT_EQ(frame.atmospherePasses, kOutsidePasses);
    EXPECT_EQ(At(frame.output, 32, 18), glm::vec4(0, 0, 0, 1));
    EXPECT_EQ(At(frame.output, 0, 0), glm::vec4(0, 0, 0, 1));
    EXPECT_GT(At(frame.output, 32, 4).z, 0.0f);
}

TEST_F(AtmosphereFrames, ScreenSpaceSkyRaysStopAtThePlanet)
{
    // The distant planet's air made thin enough that every transmittance is above 0.99, and
    // opacity 0, so that a sky pixel is the march's light alone: 32 steps from where its ray
    // enters the air to where it meets the ground (or leaves the air), each adding the
    // step's scattering times the phase functions (lit: the sun is behind the camera) and at
    // most the brightest multiple-scattering texel.
    orv::render::AtmosphereDesc thin = DistantPlanet();
    thin.densityScale = 1e-5f;
    thin.distanceScale = 0.0f;
    const Frame frame = Render({.atmosphere = thin, .environment = false});
    ASSERT_EQ(frame.atmospherePasses, kOutsidePasses);
    AtmosphereChain chain(Device(), Renderer().GetAtmospherePushConstants(), 8, 4);
    s_Shared->Record([&](const orv::gpu::CommandEncoder& encoder) { chain.RecordTables(encoder); });
    glm::dvec3 brightestMultiple(0.0);
    for (const glm::vec4& texel : ReadBack(chain.ImageOf(kMultiscatterTarget))) {
        brightestMultiple = glm::max(brightestMultiple, glm::dvec3(texel));
    }

    const AtmosphereMedium medium = *MakeAtmosphereMedium(thin);
    const double m = 6.431e6 / thin.planetRadius * thin.densityScale;
    const double g = medium.mieParams.w;
    const glm::dvec3 eye(0.0, 0.0, -3.0);
    const glm::dvec3 centre(thin.planetCenter);
    const double Rb = thin.planetRadius;
    const double Rt = Rb * thin.atmosphereThickness;
    const glm::dvec3 s(0.0, 0.0, -1.0);                          // towards the sun
    const glm::dvec3 sunLight = glm::dvec3(1.0, 0.9, 0.8) * 3.0; // its colour times intensity
    const auto roots = [&](glm::dvec3 dir, double R) {
        const double b = glm::dot(eye - centre, dir);
        const double D = b * b - (glm::dot(eye - centre, eye - centre) - R * R);
        return D < 0.0 ? glm::dvec2(-1.0) : glm::dvec2(-b - std::sqrt(D), -b + std::sqrt(D));
    };
    // The atmosphere image holds half floats: their smallest step below 2^-14 is 2^-24.
    constexpr double kHalfStep = 0x1p-24;
    // The scene is symmetric about the view axis: the projection's y flip does not matter.
    const double tanHalf = std::tan(glm::radians(30.0));
    int throughAir = 0;
    int throughPlanet = 0;
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            const glm::dvec2 ndc((x + 0.5) / kWidth * 2.0 - 1.0, (y + 0.5) / kHeight * 2.0 - 1.0);
            const glm::dvec3 dir = glm::normalize(glm::dvec3(ndc.x * tanHalf * kWidth / kHeight, ndc.y * tanHalf, 1.0));
            const glm::dvec3 onSquare = eye + dir * (3.0 / dir.z);
            const glm::dvec2 air = roots(dir, Rt);
            if (std::max(std::abs(onSquare.x), std::abs(onSquare.y)) < 1.05 || air.y < 0.0) {
                continue; // the square or its edge, or a ray that misses the air
            }
            ++throughAir;
            const double ground = roots(dir, Rb).x;
            throughPlanet += ground > 0.0 ? 1 : 0;
            const double tEnd = ground > 0.0 ? ground : air.y;
            const double dt = (tEnd - air.x) / 32.0;
            const double c = glm::dot(dir, s);
            const double rayleighPhase = RayleighPhase(c);
            const double miePhase = MiePhase(c, g);
            glm::dvec3 single(0.0);
            glm::dvec3 multiple(0.0);
            for (int i = 0; i < 32; ++i) {
                const double h = std::max(glm::length(eye + dir * (air.x + (i + 0.5) * dt) - centre) - Rb, 0.0);
                const glm::dvec3 rayleigh = glm::dvec3(medium.rayleighParams) * std::exp(-h / medium.rayleighParams.w);
                const double mie = medium.mieParams.x * std::exp(-h / medium.mieParams.y);
                single += (rayleigh * rayleighPhase + mie * miePhase) * sunLight * m * dt;
                multiple += (rayleigh + mie) * brightestMultiple * sunLight * m * dt;
            }
            const glm::vec4& pixel = At(frame.output, int(x), int(y));
            for (int ch = 0; ch < 3; ++ch) {
                const std::string where =
                    "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") channel " + std::to_string(ch);
                EXPECT_GE(pixel[ch], 0.99 * single[ch] - kHalfStep) << where;
                EXPECT_LE(pixel[ch], 1.01 * (single[ch] + multiple[ch]) + kHalfStep) << where;
            }
        }
    }
    EXPECT_GE(throughPlanet, 8);
    EXPECT_GT(throughAir, throughPlanet);
}

TEST_F(AtmosphereFrames, ClearAtmosphereLeavesTheLitImageUnchanged)
{
    const Frame none = Render({});
    const Frame clear = Render({EarthLike(0.0f)});
    EXPECT_EQ(clear.atmospherePasses, kInsidePasses);
    ExpectSameBits(clear.output, none.output, "density 0");
    // The square is lit and the background is the environment.
    EXPECT_GT(At(none.output, 32, 18).x, 0.1f);
    EXPECT_EQ(At(none.output, 0, 0), glm::vec4(0.5f, 1.0f, 1.5f, 1.0f));
}

TEST_F(AtmosphereFrames, EarthSkyIsBlueAndThreeMetresOfAirKeepTheSurface)
{
    // The sun 45 degrees up behind the camera, no environment: the background is the sky alone.
    const glm::mat4 raised = glm::rotate(glm::mat4(1.0f), glm::quarter_pi<float>(), glm::vec3(1, 0, 0));
    const Frame none = Render({.sun = raised, .environment = false});
    const Frame sky = Render({.atmosphere = EarthLike(1.0f), .sun = raised, .environment = false});
    ExpectFinite(sky.output, "sky");
    EXPECT_EQ(At(none.output, 32, 2), glm::vec4(0, 0, 0, 1));
    const glm::vec4 above = At(sky.output, 32, 2);
    EXPECT_GT(above.z, above.y);
    EXPECT_GT(above.y, above.x);
    EXPECT_GT(above.x, 0.0f);
    // The square, 3 m away, keeps all but a trace of its light.
    const glm::vec4 surface = At(sky.output, 32, 18);
    const glm::vec4 lit = At(none.output, 32, 18);
    EXPECT_GT(lit.x, 0.1f);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(surface[c], lit[c], 0.01f * lit[c]) << "channel " << c;
    }
}

TEST_F(AtmosphereFrames, RecordsWithoutHeightRenderAsNoAtmosphere)
{
    const Frame none = Render({});
    for (const auto& [name, record] : RecordsWithoutAtmosphere()) {
        Renderer().SetAtmosphere(record);
        EXPECT_FALSE(Renderer().IsAtmosphereSet()) << name;
        Renderer().EndFrame();
        // A valid record earlier in the frame does not survive a later one without height.
        Renderer().SetAtmosphere(EarthLike(1.0f));
        const Frame frame = Render({record});
        EXPECT_TRUE(frame.atmospherePasses.empty()) << name;
        ExpectSameBits(frame.output, none.output, name);
    }
}

class EnvironmentMaps : public RendererSuite {
protected:
    // The tables and the environment map (width x height) of a frame through `atmosphere`,
    // seen from `eye` (looking along -z), after `setup` made its submissions; made again on
    // the chain's images from the frame's push block and frame uniforms.
    template <typename Setup>
    static std::unique_ptr<AtmosphereChain> TablesOfFrame(Setup setup, const orv::render::AtmosphereDesc& atmosphere,
                                                          glm::vec3 eye, std::uint32_t width, std::uint32_t height)
    {
        auto mesh = MakeQuad();
        orv::render::MeshInstance instance(mesh.get());
        Renderer().SubmitMeshInstance(&instance, glm::mat4(1.0f), 0);
        setup();
        Renderer().SetAtmosphere(atmosphere);
        Renderer().SetCamera(glm::lookAt(eye, eye - glm::vec3(0, 0, 3), glm::vec3(0, 1, 0)),
                             Projection(kWidth, kHeight));
        auto output = MakeOutput(kWidth, kHeight);
        s_Shared->Record([&](const orv::gpu::CommandEncoder& encoder) { Renderer().Render(encoder, *output); });
        auto chain =
            std::make_unique<AtmosphereChain>(Device(), Renderer().GetAtmospherePushConstants(), width, height);
        s_Shared->Record([&](const orv::gpu::CommandEncoder& encoder) {
            chain->RecordTables(encoder);
            chain->Record(encoder, kEnvironmentTarget);
        });
        return chain;
    }

    // The environment map of a frame through a clear atmosphere, seen from (0, 0, 3) at the
    // planet's surface.
    template <typename Setup>
    static Texels EnvironmentOfFrame(Setup setup, std::uint32_t width, std::uint32_t height)
    {
        return ReadBack(TablesOfFrame(setup, EarthLike(0.0f), {0, 0, 3}, width, height)->ImageOf(kEnvironmentTarget));
    }
};

// The direction of texel (x, y) of a width x height equirectangular map.
glm::vec3 EquirectangularDirection(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height)
{
    const float phi = ((float(x) + 0.5f) / float(width) - 0.5f) * glm::two_pi<float>();
    const float theta = (float(y) + 0.5f) / float(height) * glm::pi<float>();
    return {std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
}

TEST_F(EnvironmentMaps, ThroughAClearAtmosphereItIsTheUserEnvironment)
{
    // An environment whose rows (directions from +y down to -y) run from dark to bright.
    Texels rows(8 * 4);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const float v = float(i / 8) / 3.0f;
        rows[i] = glm::vec4(0.1f + 0.8f * v, 0.5f, 0.9f - 0.8f * v, 1.0f);
    }
    auto environment = std::make_unique<orv::gpu::Image>(
        Device(), orv::gpu::ImageDesc{.format = orv::gpu::EFormat::R32G32B32A32Sfloat,
                                      .width = 8,
                                      .height = 4,
                                      .usage = orv::gpu::EImageUsage::Sampled,
                                      .addressMode = orv::gpu::ESamplerAddressMode::ClampToEdge,
                                      .data = rows.data()});
    // Bilinear over the rows at v, clamped at the edges.
    const auto expected = [&](float v) {
        const float t = std::clamp(v * 4.0f - 0.5f, 0.0f, 3.0f);
        const auto row = [&](int j) { return glm::vec3(rows[std::size_t(j) * 8]); };
        const int j = std::min(int(t), 2);
        return glm::mix(row(j), row(j + 1), t - float(j)) * 2.0f;
    };
    for (const bool withEnvironment : {true, false}) {
        // No directional light: no sun disc. An image without a bindless slot comes as a
        // negative id: no environment.
        const Texels envmap = EnvironmentOfFrame(
            [&] {
                Renderer().SetEnvironmentMap(withEnvironment ? environment->GetBindlessHandle().index : -7, 2.0f);
                EXPECT_EQ(Renderer().GetEnvironmentMapId(),
                          withEnvironment ? environment->GetBindlessHandle().index : -1);
            },
            32, 16);
        for (std::uint32_t y = 0; y < 16; ++y) {
            for (std::uint32_t x = 0; x < 32; ++x) {
                const glm::vec3 want = withEnvironment ? expected((float(y) + 0.5f) / 16.0f) : glm::vec3(0.0f);
                orv::render::test::ExpectNear(envmap[y * 32 + x], glm::vec4(want, 1.0f), 2e-3f,
                                              "texel " + std::to_string(x) + ", " + std::to_string(y));
            }
        }
    }
}

TEST_F(EnvironmentMaps, SunDiscAddsItsLightWithinItsAngularRadiusOnly)
{
    // A sun 45 degrees up towards +x, 5 degrees in angular radius, through clear air (its
    // transmittance 1, no planet shadow that high): inside the disc colour x 10 x intensity x
    // the cosine to its centre, nothing outside.
    const glm::vec3 s = glm::normalize(glm::vec3(1.0f, 1.0f, 0.0f));
    glm::mat4 towards(1.0f);
    towards[2] = glm::vec4(-s, 0.0f); // the light shines along its local +z
    const orv::render::LightDesc sun{.type = 0, .color = {1.0f, 0.8f, 0.6f}, .intensity = 2.0f, .radius = 5.0f};
    constexpr std::uint32_t kW = 128;
    constexpr std::uint32_t kH = 64;
    const Texels envmap = EnvironmentOfFrame([&] { Renderer().AddLight(sun, towards); }, kW, kH);
    const float edge = std::cos(std::sin(glm::radians(5.0f)));
    int inside = 0;
    for (std::uint32_t y = 0; y < kH; ++y) {
        for (std::uint32_t x = 0; x < kW; ++x) {
            const float c = glm::dot(EquirectangularDirection(x, y, kW, kH), s);
            if (std::abs(c - edge) < 2e-4f) {
                continue; // on the rim: either side within the texel's precision
            }
            const glm::vec3 want = c >= edge ? sun.color * 10.0f * sun.intensity * c : glm::vec3(0.0f);
            inside += c >= edge ? 1 : 0;
            orv::render::test::ExpectNear(envmap[y * kW + x], glm::vec4(want, 1.0f), 2e-3f * (1.0f + want.x),
                                          "texel " + std::to_string(x) + ", " + std::to_string(y));
        }
    }
    EXPECT_GE(inside, 4);
}

// --- The sky-view table below the horizon -------------------------------------------------

// A view ray that meets the ground ends there: seen from 1 m above an Earth-like planet, a
// texel looking at least 10 degrees down has crossed at most 1 m / sin(depression) of air,
// so its light stays below that path times the densest air's scattering, each sun's light, the
// phase functions and the brightest multiple-scattering texel. Above the horizon the sky keeps
// its full height of air, blue over green over red.
TEST_F(EnvironmentMaps, SkyViewBelowTheHorizonEndsAtTheGround)
{
    const orv::render::AtmosphereDesc earth = EarthLike(1.0f);
    const AtmosphereMedium medium = *MakeAtmosphereMedium(earth);
    const glm::vec3 s = glm::normalize(glm::vec3(0.0f, 1.0f, -1.0f)); // towards the sun, 45 degrees up
    glm::mat4 towards(1.0f);
    towards[2] = glm::vec4(-s, 0.0f);
    const orv::render::LightDesc sun{.type = 0, .color = {1.0f, 0.9f, 0.8f}, .intensity = 3.0f};
    const auto chain = TablesOfFrame([&] { Renderer().AddLight(sun, towards); }, earth, {0, 1, 0}, 8, 4);
    const Texels skyView = ReadBack(chain->ImageOf(kSkyViewTarget));
    const Texels multiple = ReadBack(chain->ImageOf(kMultiscatterTarget));
    glm::vec3 brightestMultiple(0.0f);
    for (const glm::vec4& texel : multiple) {
        brightestMultiple = glm::max(brightestMultiple, glm::vec3(texel));
    }

    const float m = 6.431e6f / kEarthRadius;
    const float g = medium.mieParams.w;
    // The table's frame at the eye: up +y, right -x, forward +z.
    const std::uint32_t width = kSkyViewTarget.width;
    const std::uint32_t height = kSkyViewTarget.height;
    int below = 0;
    int above = 0;
    float worst = 0.0f; // the largest share of its bound a texel below the horizon takes
    std::string worstWhere;
    for (std::uint32_t y = 0; y < height; ++y) {
        const float v = (float(y) + 0.5f) / float(height) * 2.0f - 1.0f;
        const float e = (v < 0.0f ? -1.0f : 1.0f) * glm::half_pi<float>() * v * v;
        if (std::abs(e) < glm::radians(10.0f)) {
            continue;
        }
        for (std::uint32_t x = 0; x < width; ++x) {
            const float a = ((float(x) + 0.5f) / float(width) * 2.0f - 1.0f) * glm::pi<float>();
            const glm::vec3 dir{-std::sin(a) * std::cos(e), std::sin(e), std::cos(a) * std::cos(e)};
            const glm::vec4 texel = skyView[std::size_t(y) * width + x];
            const std::string where = "texel " + std::to_string(x) + ", " + std::to_string(y);
            if (e > 0.0f) {
                ++above;
                EXPECT_GT(texel.z, texel.y) << where;
                EXPECT_GT(texel.y, texel.x) << where;
                EXPECT_GT(texel.x, 0.01f) << where;
                continue;
            }
            ++below;
            // The sphere curves away from the flat ground under the eye by well under 1%.
            const float path = 1.01f / std::sin(-e);
            const float c = glm::dot(dir, s);
            for (int ch = 0; ch < 3; ++ch) {
                const float scattering = medium.rayleighParams[ch] * (float(RayleighPhase(c)) + brightestMultiple[ch]) +
                                         medium.mieParams.x * (float(MiePhase(c, g)) + brightestMultiple[ch]);
                const float bound = sun.color[ch] * sun.intensity * m * scattering * path;
                if (texel[ch] / bound > worst) {
                    worst = texel[ch] / bound;
                    worstWhere = where + " channel " + std::to_string(ch) + " (" + std::to_string(glm::degrees(e)) +
                                 " degrees): " + std::to_string(texel[ch]) + ", bound " + std::to_string(bound);
                }
            }
        }
    }
    EXPECT_LE(worst, 1.0f) << worstWhere;
    EXPECT_GT(below, 0);
    EXPECT_GT(above, 0);
}

} // namespace
} // namespace tarnel::common::test

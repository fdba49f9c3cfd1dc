#include "tools/sample-production/SampleProduction.h"

#include "tools/sample-production/ProjectWriter.h"
#include "tools/sample-production/SampleAssets.h"

#include <glm/glm.hpp>

#include <string>

namespace tarnel::tools {

namespace {

using demo::NodeType;
using demo::ValueOp;
using glm::vec2;
using glm::vec3;
using glm::vec4;

constexpr std::uint32_t kLinear = static_cast<std::uint32_t>(demo::Interpolation::Linear);
constexpr std::uint32_t kEaseInOut = static_cast<std::uint32_t>(demo::Interpolation::EaseInOut);
const vec3 kXAxis(1, 0, 0);
const vec3 kYAxis(0, 1, 0);
// The stage's centre on the ground; every placement below is relative to it.
const vec3 kStage(sample::kStageX, 0.0f, sample::kStageZ);
// The Sky node's planet, fixed by the node: its surface at the origin, +y up.
constexpr float kSkyPlanetRadius = 6341000.0f;

// Selector indices of the value operations and of the light types.
constexpr std::int32_t kMultiply = 2;
constexpr std::int32_t kAdd = 0;
constexpr std::int32_t kAbs = 1;
constexpr std::int32_t kFract = 2;
constexpr std::int32_t kSine = 0;
constexpr std::int32_t kDirectional = 0;
constexpr std::int32_t kPoint = 1;
constexpr std::int32_t kSpot = 2;

// The atmosphere thickness (top radius over planet radius) of 100 km of air above a planet of
// `radius` metres. The air's and the haze's scale heights follow the thickness: the pins'
// default 1.094 over an Earth-sized planet holds six times Earth's air, a glaring white sky.
float s_EarthLikeThickness(float radius)
{
    return 1.0f + 100000.0f / radius;
}

demo::Track& s_Track(demo::Project& project, const char* name)
{
    demo::Track& track = project.timelines.front().tracks.emplace_back();
    track.name = name;
    return track;
}

demo::Clip& s_Clip(demo::Track& track, double start, double end)
{
    return track.clips.emplace_back(demo::Clip{start, end, 1.0, {}});
}

// a x b (or another binary operation) of two value nodes.
std::uint64_t s_Binary(GraphBuilder& g, std::int32_t op, std::uint64_t a, float b)
{
    const std::uint64_t node = g.Value<float>(ValueOp::BinaryMath);
    g.SetValuePin(node, "op", op).LinkValue(node, "a", a).SetValuePin(node, "b", b);
    return node;
}

// A quaternion turning about y by `speed` radians per second of clip time.
std::uint64_t s_Spin(GraphBuilder& g, std::uint64_t time, float speed)
{
    const std::uint64_t rotator = g.Value<glm::quat>(ValueOp::Rotator);
    g.LinkValue(rotator, "yaw", s_Binary(g, kMultiply, time, speed));
    return rotator;
}

// The camera, the lights and the turning crate: the whole twelve seconds.
void s_Stage(demo::Project& project)
{
    demo::Track& track = s_Track(project, "Stage");
    s_Clip(track, 0.0, kSampleLength);
    GraphBuilder g(track.graph);
    const std::uint64_t time = g.Value<float>(ValueOp::Time);

    g.Add(NodeType::Camera)
        .Set("fov", 50.0f)
        // The planes the depth of field assumes when it turns depth into distance.
        .Set("zBounds", vec2(0.01f, 1000.0f))
        .Place(kStage + vec3(0.0f, sample::kEyeHeight, 7.0f), AxisAngle(kXAxis, -5.0f));
    // A low sun (a light shines along its local +z), 24 degrees above the horizon and turned 60
    // degrees from the camera's back to its right: the crate's front and the right sides of
    // things take its light, their other sides stay dark, and long shadows reach across the
    // platform to the left.
    g.Add(NodeType::Light)
        .Set("type", kDirectional)
        .Set("color", vec3(1.0f, 0.93f, 0.82f))
        .Set("intensity", 9.5f)
        .Set("radius", 0.02f)
        .Place(vec3(0.0f), AxisAngle(kYAxis, 240.0f) * AxisAngle(kXAxis, 24.0f));
    // A warm point light pulsing with |sin(3t)|.
    const std::uint64_t sine = g.Value<float>(ValueOp::Trigonometry);
    g.SetValuePin(sine, "op", kSine).LinkValue(sine, "input", s_Binary(g, kMultiply, time, 3.0f));
    const std::uint64_t pulse = g.Value<float>(ValueOp::UnaryMath);
    g.SetValuePin(pulse, "op", kAbs).LinkValue(pulse, "input", sine);
    g.Add(NodeType::Light)
        .Set("type", kPoint)
        .Set("color", vec3(1.0f, 0.6f, 0.3f))
        .Link("intensity", s_Binary(g, kMultiply, pulse, 8.0f))
        .Set("radius", 0.1f)
        .Place(kStage + vec3(1.5f, 2.5f, 2.0f));
    // A cool spot light orbiting on a Lissajous path above the stage.
    const std::uint64_t orbit = g.Value<vec3>(ValueOp::Lissajous3D);
    g.LinkValue(orbit, "input", time).SetValuePin(orbit, "scale", vec3(2.0f, 0.5f, 2.0f));
    const std::uint64_t lift = g.Value<vec3>(ValueOp::Constant);
    g.SetValuePin(lift, "value", kStage + vec3(0.0f, 4.0f, 1.0f));
    const std::uint64_t spotPosition = g.Value<vec3>(ValueOp::BinaryMath);
    g.SetValuePin(spotPosition, "op", kAdd).LinkValue(spotPosition, "a", orbit).LinkValue(spotPosition, "b", lift);
    g.Add(NodeType::Light)
        .Set("type", kSpot)
        .Set("color", vec3(0.5f, 0.7f, 1.0f))
        .Set("intensity", 20.0f)
        .Set("spotAngles", vec2(20.0f, 35.0f))
        .Place(vec3(0.0f), AxisAngle(kXAxis, 90.0f))
        .Link("translation", spotPosition);

    // The crate (a unit cube scaled to 1.4 m) stands on the stage's floor.
    g.Add(NodeType::Mesh)
        .Set("assetPath", sample::kCrateGlb)
        .Place(kStage + vec3(0.0f, 0.7f, 0.0f), glm::quat(1, 0, 0, 0), vec3(1.4f))
        .Link("orientation", s_Spin(g, time, 0.15f));
    // A stone platform covering the stage's floor, its top a centimetre above the terrain's:
    // the terrain is white, and on stone the sunlit floor stays darker than what stands on it
    // while the shadows on it read dark.
    g.Add(NodeType::Mesh)
        .Set("assetPath", sample::kCrateGlb)
        .Set("materialName", sample::kStoneMaterial)
        .Place(kStage + vec3(0.0f, -0.49f, -1.0f), glm::quat(1, 0, 0, 0), vec3(16.0f, 1.0f, 14.0f));
}

// The environment image (0-4 s, 8-12 s), the sky (4-8 s) and a planet's atmosphere (8-12 s);
// the terrain, whose flat hollow is the stage's floor, throughout. Besides the background, the
// sky lights whatever the sun does not: it is kept well below the sun, so shadows read dark.
void s_Surroundings(demo::Project& project)
{
    // Under the planet's atmosphere (8-12 s) the environment image shows, and lights, through
    // the air besides the air's own light: a quarter of its strength there (the clip parameter
    // "environmentIntensity").
    demo::Track& environment = s_Track(project, "Environment");
    GraphBuilder e(environment.graph);
    const std::uint64_t intensity = e.Expose<float>("environmentIntensity", 1.0f);
    e.Add(NodeType::Environment).Set("imagePath", sample::kSkyExr).Link("intensity", intensity);
    AddClipParameter<float>(s_Clip(environment, 0.0, 4.0), "environmentIntensity", {{0.0f, 1.0f, kLinear}});
    AddClipParameter<float>(s_Clip(environment, 8.0, kSampleLength), "environmentIntensity", {{0.0f, 0.25f, kLinear}});

    demo::Track& sky = s_Track(project, "Sky");
    s_Clip(sky, 4.0, 8.0);
    // Air about 100 km deep over the Sky's planet, as on Earth (the scene is in metres), a
    // little thinner and with little haze: a clear blue sky rather than a grey haze.
    GraphBuilder(sky.graph)
        .Add(NodeType::Sky)
        .Set("atmosphereThickness", s_EarthLikeThickness(kSkyPlanetRadius))
        .Set("densityScale", 0.8f)
        .Set("distanceScale", 1.0f)
        .Set("mieStrength", 0.05f);

    // The atmosphere of a planet below the stage: the unit sphere scaled to the planet, its air
    // half as dense as the pin's default.
    demo::Track& planet = s_Track(project, "Planet");
    s_Clip(planet, 8.0, kSampleLength);
    GraphBuilder g(planet.graph);
    constexpr float radius = 6360000.0f;
    const NodeRef world = g.Add(NodeType::Empty3D).Place({0.0f, -radius, 0.0f}, glm::quat(1, 0, 0, 0), vec3(radius));
    g.Add(NodeType::Atmosphere, world)
        .Set("atmosphereThickness", s_EarthLikeThickness(radius))
        .Set("densityScale", 0.5f);

    demo::Track& terrain = s_Track(project, "Terrain");
    s_Clip(terrain, 0.0, kSampleLength);
    GraphBuilder(terrain.graph).Add(NodeType::Terrain).Set("terrainPath", sample::kTerrain);
}

// Signed-distance-field shapes left of the stage: a box with a spherical bite taken out, united
// with the intersection of a box and a breathing sphere.
void s_Shapes(demo::Project& project)
{
    demo::Track& track = s_Track(project, "Shapes");
    s_Clip(track, 4.0, kSampleLength);
    GraphBuilder g(track.graph);
    const std::uint64_t time = g.Value<float>(ValueOp::Time);
    const NodeRef shape = g.Add(NodeType::SDFShape)
                              .Place(kStage + vec3(-2.6f, 1.2f, 0.5f))
                              .Set("aabbExtent", vec3(1.2f))
                              .Set("materialName", sample::kStoneMaterial);
    const NodeRef all = g.Add(NodeType::SDFOp_Union, shape).Set("variant", 1).Set("r", 0.15f);
    const NodeRef bitten = g.Add(NodeType::SDFOp_Difference, all);
    g.Add(NodeType::SDFPrim_Box, bitten).Set("position", vec3(0.0f, -0.4f, 0.0f)).Set("size", vec3(0.5f, 0.3f, 0.5f));
    g.Add(NodeType::SDFPrim_Sphere, bitten).Set("position", vec3(0.3f, -0.2f, 0.3f)).Set("radius", 0.35f);
    const NodeRef crossed = g.Add(NodeType::SDFOp_Intersection, all);
    g.Add(NodeType::SDFPrim_Box, crossed).Set("position", vec3(0.0f, 0.45f, 0.0f)).Set("size", vec3(0.35f));
    const std::uint64_t breath = g.Value<float>(ValueOp::Trigonometry);
    g.SetValuePin(breath, "op", kSine).LinkValue(breath, "input", time);
    const std::uint64_t radius = g.Value<float>(ValueOp::BinaryMath);
    g.SetValuePin(radius, "op", kAdd).LinkValue(radius, "a", s_Binary(g, kMultiply, breath, 0.08f));
    g.SetValuePin(radius, "b", 0.45f);
    g.Add(NodeType::SDFPrim_Sphere, crossed).Set("position", vec3(0.0f, 0.45f, 0.0f)).Link("radius", radius);
}

// A particle system standing at `position` whose particles live about a second.
NodeRef s_SparkSystem(GraphBuilder& g, vec3 position, std::int32_t capacity)
{
    const NodeRef place = g.Add(NodeType::Empty3D).Place(position);
    return g.Add(NodeType::ParticleSystem, place)
        .Set("maxParticleCount", capacity)
        .Set("maxAge", 1.0f)
        .Set("maxAgeRandomness", 0.3f);
}

// Sparks of the spark image that only emit light, `brightness` times their colour, born
// bright and cooling over the last 40% of their life.
NodeRef s_SparkLook(GraphBuilder& g, const NodeRef& system, vec3 tint, float brightness, float size)
{
    return g.Add(NodeType::ParticleRenderer, system)
        .Set("imagePath", sample::kSparkPng)
        .Set("tint", tint)
        .Set("alphaFactor", brightness)
        .Set("alphaCurve", vec4(0.02f, 0.4f, 1.0f, 1.5f))
        .Set("emissiveOnly", true)
        .Set("size", size)
        .Set("spritesheetSize", glm::ivec2(1, 1));
}

// Sparks right of the stage from two sources, each a particle system of its own: a glowing
// ball shedding embers from its surface that swirl and sink, and beside it a jet thrown up from
// a point on the floor, held back by drag and pulled down again through swirling noise. The
// particles only emit light: drawn with their sprite's own colour (at most 1) they would cover
// the sunlit floor and sky with something darker than what is behind them. Both stay within a
// metre of the floor, which lies near the focus distance behind them: particles write no
// depth, so the depth of field blurs them as much as what they are seen against. The pools
// hold well over a second of emission at 60 frames a second, and the forces are strong enough
// to show from the sparks' first tenths of a second on (on the ball's embers, which stand
// apart, more than on the jet's dense streak).
void s_Particles(demo::Project& project)
{
    demo::Track& track = s_Track(project, "Particles");
    s_Clip(track, 4.0, kSampleLength);
    GraphBuilder g(track.graph);
    const NodeRef ball = s_SparkSystem(g, kStage + vec3(2.8f, 0.4f, 0.8f), 1024);
    g.Add(NodeType::ParticleEmitter_Primitive, ball)
        .Set("primitive", 1)
        .Set("size", vec3(0.2f))
        .Set("rate", 14.0f)
        .Set("initialVelocity", 3.0f)
        .Set("emitOnSurface", true);
    g.Add(NodeType::ParticleAffector_ConstantForce, ball).Set("force", vec3(0.0f, -8.0f, 0.0f));
    g.Add(NodeType::ParticleAffector_Dampen, ball).Set("strength", 3.0f);
    g.Add(NodeType::ParticleAffector_CurlNoise, ball).Set("frequency", 2.0f).Set("strength", 15.0f);
    s_SparkLook(g, ball, vec3(1.0f, 0.45f, 0.15f), 20.0f, 0.07f)
        .Set("angularVelocity", 1.0f)
        .Set("angularVelocityRandomness", 0.5f);

    const NodeRef jet = s_SparkSystem(g, kStage + vec3(1.7f, 0.05f, 1.6f), 2048);
    g.Add(NodeType::ParticleEmitter_Point, jet)
        .Set("rate", 12.0f)
        .Set("initialVelocity", vec3(0.0f, 9.0f, 0.0f))
        .Set("velocityRandomization", 0.3f);
    g.Add(NodeType::ParticleAffector_ConstantForce, jet).Set("force", vec3(0.0f, -9.8f, 0.0f));
    g.Add(NodeType::ParticleAffector_Dampen, jet).Set("strength", 3.0f);
    g.Add(NodeType::ParticleAffector_CurlNoise, jet).Set("frequency", 2.0f).Set("strength", 8.0f);
    s_SparkLook(g, jet, vec3(1.0f, 0.7f, 0.35f), 10.0f, 0.05f);
}

// The skinned column (6-12 s), its gold glowing through a material override.
void s_Dancer(demo::Project& project)
{
    demo::Track& track = s_Track(project, "Dancer");
    s_Clip(track, 6.0, kSampleLength);
    GraphBuilder g(track.graph);
    const std::uint64_t time = g.Value<float>(ValueOp::Time);
    g.Add(NodeType::Mesh)
        .Set("assetPath", sample::kColumnGlb)
        .Set("animation", sample::kColumnAnimation)
        .Place(kStage + vec3(-1.4f, 0.0f, 1.6f));
    // The glow rises and falls once a second: Fader(fract(t)) is 0 at whole seconds, 1 between.
    const std::uint64_t phase = g.Value<float>(ValueOp::UnaryMath);
    g.SetValuePin(phase, "op", kFract).LinkValue(phase, "input", time);
    const std::uint64_t glow = g.Value<float>(ValueOp::Fader);
    g.LinkValue(glow, "input", phase).SetValuePin(glow, "scale", 2.0f);
    const std::uint64_t emissive = g.Value<vec3>(ValueOp::Compose);
    g.LinkValue(emissive, "x", glow).LinkValue(emissive, "y", s_Binary(g, kMultiply, glow, 0.6f));
    g.Add(NodeType::MaterialOverride)
        .Set("materialName", sample::kGoldMaterial)
        .Set("baseColor", vec3(1.0f, 0.85f, 0.5f))
        .Set("orm", vec2(0.9f, 0.3f))
        .Link("emissive", emissive);
}

// Pillars and crates around the stage (8-12 s): a row, a grid and an arc under one turning
// parent, and pillars scattered about the floor.
void s_Instances(demo::Project& project)
{
    demo::Track& track = s_Track(project, "Instances");
    s_Clip(track, 8.0, kSampleLength);
    GraphBuilder g(track.graph);
    const std::uint64_t time = g.Value<float>(ValueOp::Time);
    const NodeRef turn =
        g.Add(NodeType::Empty3D).Place(kStage + vec3(0.0f, 0.0f, -2.0f)).Link("orientation", s_Spin(g, time, 0.15f));
    g.Add(NodeType::MeshArray, turn)
        .Set("assetPath", sample::kPillarObj)
        .Set("materialName", sample::kStoneMaterial)
        .Set("arrayCount", 5)
        .Set("arrayT", vec3(1.3f, 0.0f, 0.0f))
        .Place({-2.6f, 0.0f, -2.0f});
    // A grid of small crates hanging above the stage. The node's scale applies to the grid's
    // own translation and extent too: in the turning frame the grid spans 3.2 m by 0.8 m at
    // 2.6 m up and 1 m back, above the big crate.
    g.Add(NodeType::MeshTarnel, turn)
        .Set("assetPath", sample::kCrateGlb)
        .Set("tarnelCount", glm::ivec3(4, 2, 1))
        .Set("tarnelExtent", vec3(8.0f, 2.0f, 0.0f))
        .Set("tarnelTranslation", vec3(-4.0f, 6.5f, -2.5f))
        .Place(vec3(0.0f), glm::quat(1, 0, 0, 0), vec3(0.4f));
    // Pillars scattered about the floor right of the stage and behind it, where nothing stands
    // in front of them: they stand still, each turned about its upright axis by a multiple of
    // 30 degrees (the third component of the increment is the turn about y). The positions
    // gather towards the ellipse's centre; this seed keeps the eight apart, none of them behind
    // the crate, the column or the shapes.
    g.Add(NodeType::MeshScatter)
        .Set("assetPath", sample::kPillarObj)
        .Set("scatterCount", 8)
        .Set("scatterSeed", 26624)
        .Set("scatterScale", vec3(3.0f, 0.0f, 2.5f))
        .Set("scatterRandomOrientationIncrement", vec3(0.0f, 0.0f, 30.0f))
        .Place(kStage + vec3(4.5f, 0.0f, -2.0f));
    g.Add(NodeType::MeshArc, turn)
        .Set("assetPath", sample::kCrateGlb)
        .Set("arcCount", 10)
        .Set("arcRadius", vec2(4.5f, 4.5f))
        .Set("arcAngle", vec2(180.0f, 360.0f))
        .Place({0.0f, 0.2f, 0.0f}, glm::quat(1, 0, 0, 0), vec3(0.35f));
}

// Titles over the picture: a white box, a round badge and a line of text, all faded by the
// clip parameter "titleAlpha".
void s_Titles(demo::Project& project)
{
    demo::Track& track = s_Track(project, "Titles");
    GraphBuilder g(track.graph);
    const std::uint64_t alpha = g.Expose<float>("titleAlpha", 1.0f);
    const std::uint64_t one = g.Value<float>(ValueOp::Constant);
    g.SetValuePin(one, "value", 1.0f);
    const std::uint64_t white = g.Value<vec4>(ValueOp::Compose);
    g.LinkValue(white, "x", one).LinkValue(white, "y", one).LinkValue(white, "z", one).LinkValue(white, "w", alpha);

    const NodeRef root = g.Add(NodeType::Root2D);
    // Canvas placements (1920 x 1080): the box's centre and size, the text's start.
    g.Add(NodeType::Shape2D, root)
        .Set("type", 0)
        .Set("translation", vec2(300.0f, 880.0f))
        .Set("scale", vec2(360.0f, 200.0f))
        .Link("color", white);
    g.Add(NodeType::Shape2D, root)
        .Set("type", 1)
        .Set("imagePath", sample::kBadgePng)
        .Set("translation", vec2(1720.0f, 180.0f))
        .Set("scale", vec2(200.0f))
        .Link("color", white);
    g.Add(NodeType::Text2D, root)
        .Set("text", "Tarnel")
        .Set("fontPath", sample::kFont)
        .Set("translation", vec2(1150.0f, 850.0f))
        .Set("scale", vec2(3.0f))
        .Link("color", white);

    demo::Clip& opening = s_Clip(track, 0.0, 4.0);
    AddClipParameter<float>(
        opening, "titleAlpha",
        {{0.0f, 0.0f, kLinear}, {0.5f, 1.0f, kLinear}, {3.5f, 1.0f, kLinear}, {4.0f, 0.0f, kLinear}});
    demo::Clip& closing = s_Clip(track, 8.5, 11.5);
    AddClipParameter<float>(closing, "titleAlpha",
                            {{0.0f, 0.0f, kEaseInOut}, {1.0f, 0.8f, kEaseInOut}, {3.0f, 0.0f, kLinear}});
}

// The effect chain in its running order: lens effects on the HDR picture, tone mapping
// (the classic curve, AgX from 6 s), then grading, vignette and FXAA; from 10.5 s to the end
// the picture is grey (a cut: the grey effect has no strength to fade in). The grade gives
// the picture its depth: contrast about a lightness high in the range (0.75, a display value
// of about 0.42) takes shadows and unlit sides down towards black and the glow up to white,
// a slight negative lift and a gain of 0.9 keep the darkest parts dark and the sunlit ones
// below the glow; the vignette darkens the edges towards the stage.
void s_Effects(demo::Project& project)
{
    demo::Track& lens = s_Track(project, "Lens");
    s_Clip(lens, 0.0, kSampleLength);
    GraphBuilder l(lens.graph);
    // Bloom and flare take only what is brighter than the sunlit terrain (up to about 2.5): the
    // column's gold at its glow, the sparks and the sun's highlights; a lower threshold lays a
    // veil of the hills over the whole picture.
    l.Add(NodeType::FXBloom).Set("threshold", 4.0f).Set("intensity", 0.5f);
    // Horizontal streaks through those highlights, reaching about 31 x 4 x length x pi / 180
    // output pixels to each side (about 65 for a length of 30).
    l.Add(NodeType::FXAnisotropicFlare).Set("threshold", 4.0f).Set("intensity", 0.5f).Set("length", 30.0f);
    // Focused on the crate 7 m away: with a 50 mm lens at f/4 the hills and the sky blur by
    // about 3-4 pixels of a 1080-line picture (the blur's radii are set for 1080 lines, so a
    // smaller window blurs relatively more), things nearer than the crate by one or two.
    // Particles take the blur of what lies behind them.
    l.Add(NodeType::FXDepthOfField).Set("focusDistance", 7.0f).Set("fNumber", 4.0f).Set("focalLength", 50.0f);
    l.Add(NodeType::FXMotionBlur).Set("strength", 0.5f);

    demo::Track& tonemap = s_Track(project, "Tone mapping");
    s_Clip(tonemap, 0.0, 6.0);
    GraphBuilder(tonemap.graph).Add(NodeType::FXTonemap);
    demo::Track& agx = s_Track(project, "AgX");
    s_Clip(agx, 6.0, kSampleLength);
    GraphBuilder(agx.graph).Add(NodeType::FXTonemapAGX).Set("saturation", 1.1f).Set("exposure", -0.5f);

    demo::Track& grade = s_Track(project, "Grade");
    s_Clip(grade, 0.0, kSampleLength);
    GraphBuilder g(grade.graph);
    g.Add(NodeType::FXColorGrading)
        .Set("saturation", 1.15f)
        .Set("contrastPivot", 0.75f)
        .Set("contrastStrength", 1.35f)
        .Set("lift", vec3(-0.02f))
        .Set("gain", vec3(0.9f))
        .Set("temperature", 0.05f);
    g.Add(NodeType::FXVignette).Set("intensity", 0.65f).Set("smoothness", 2.0f);
    g.Add(NodeType::FXFXAA);

    demo::Track& grey = s_Track(project, "Grey");
    s_Clip(grey, 10.5, kSampleLength);
    GraphBuilder(grey.graph).Add(NodeType::FXGrayscale);
}

// The soundtrack throughout (faded out over the last second through the clip parameter
// "musicVolume"), a chime at 2.5 s and a lower one (an Ogg Vorbis file) at 8 s.
void s_Sound(demo::Project& project)
{
    demo::Track& music = s_Track(project, "Soundtrack");
    GraphBuilder m(music.graph);
    const std::uint64_t volume = m.Expose<float>("musicVolume", 0.8f);
    m.Add(NodeType::StreamedAudio).Set("assetPath", sample::kSoundtrackMp3).Link("volume", volume);
    demo::Clip& clip = s_Clip(music, 0.0, kSampleLength);
    AddClipParameter<float>(clip, "musicVolume",
                            {{0.0f, 0.8f, kLinear}, {11.0f, 0.8f, kLinear}, {12.0f, 0.0f, kLinear}});

    demo::Track& chime = s_Track(project, "Chime");
    s_Clip(chime, 2.5, 3.1);
    GraphBuilder(chime.graph).Add(NodeType::StreamedAudio).Set("assetPath", sample::kChimeWav).Set("volume", 0.6f);
    demo::Track& second = s_Track(project, "Second chime");
    s_Clip(second, 8.0, 8.6);
    GraphBuilder(second.graph)
        .Add(NodeType::StreamedAudio)
        .Set("assetPath", sample::kSecondChimeOgg)
        .Set("volume", 0.6f);
}

} // namespace

demo::Project MakeSampleProduction()
{
    demo::Project project;
    project.name = "Sample production";
    project.author = "QVR";
    project.tempo = 120.0f;
    project.timelines.front().name = "Master";
    s_Stage(project);
    s_Surroundings(project);
    s_Shapes(project);
    s_Particles(project);
    s_Dancer(project);
    s_Instances(project);
    s_Titles(project);
    s_Effects(project);
    s_Sound(project);
    return project;
}

} // namespace tarnel::tools

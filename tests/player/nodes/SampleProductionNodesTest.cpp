// The sample production shows every node type at work: for each registered type one node of
// that type is turned off and the production played again in fixed steps at 320x180; some
// frame of that node's clip must then differ from the production's own by far more than two
// plays of the unchanged production differ from each other. (The streamed-audio node shows in
// the voices that play instead of in the picture.)

#include "LauncherDriver.h"
#include "engine/platform/Platform.h"
#include "player/Standalone.h"
#include "runtime/data/ProjectFile.h"
#include "runtime/demo/NodeGraph.h"
#include "runtime/demo/Project.h"
#include "runtime/demo/nodes/SceneNodeLibrary.h"
#include "tools/sample-production/ProjectWriter.h"

#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace launcher_test;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;
using tarnel::demo::NodeType;

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 180;
constexpr const char* kTitle = "QVR - Sample production";
// How a play advances: production seconds per frame, and the last time compared.
struct Pace {
    double step;
    double until;
};
// Most nodes show in the first frame of their clip: long steps reach every clip in a few frames.
constexpr Pace kCoarse{1.5, 12.0};
// Particles advance a fixed sixtieth of a second per frame whatever the step, so the particle
// nodes are compared over more frames, in the first half of their clip.
constexpr Pace kFine{0.5, 8.0};
// A pixel has changed when one of its channels moved by more than this (of 255).
constexpr int kChannelTolerance = 4;
// A node shows when turning it off changes at least this many pixels of one frame of its clip
// (a quarter of a percent of the frame; 12 by 12 pixels) and at least this many times the
// most that two plays of the unchanged production ever differ in one frame.
constexpr int kClearPixels = 144;
constexpr int kNoiseFactor = 20;

const std::map<NodeType, const char*> kTypeNames = {
    {NodeType::Mesh, "Mesh"},
    {NodeType::Light, "Light"},
    {NodeType::Camera, "Camera"},
    {NodeType::Environment, "Environment"},
    {NodeType::Atmosphere, "Atmosphere"},
    {NodeType::Sky, "Sky"},
    {NodeType::Terrain, "Terrain"},
    {NodeType::Empty3D, "Empty3D"},
    {NodeType::MaterialOverride, "MaterialOverride"},
    {NodeType::MeshArray, "MeshArray"},
    {NodeType::MeshTarnel, "MeshTarnel"},
    {NodeType::MeshScatter, "MeshScatter"},
    {NodeType::MeshArc, "MeshArc"},
    {NodeType::Shape2D, "Shape2D"},
    {NodeType::Text2D, "Text2D"},
    {NodeType::ParticleSystem, "ParticleSystem"},
    {NodeType::ParticleEmitter_Point, "ParticleEmitter_Point"},
    {NodeType::ParticleEmitter_Primitive, "ParticleEmitter_Primitive"},
    {NodeType::ParticleAffector_ConstantForce, "ParticleAffector_ConstantForce"},
    {NodeType::ParticleAffector_Dampen, "ParticleAffector_Dampen"},
    {NodeType::ParticleAffector_CurlNoise, "ParticleAffector_CurlNoise"},
    {NodeType::ParticleRenderer, "ParticleRenderer"},
    {NodeType::SDFShape, "SDFShape"},
    {NodeType::SDFPrim_Sphere, "SDFPrim_Sphere"},
    {NodeType::SDFPrim_Box, "SDFPrim_Box"},
    {NodeType::SDFOp_Union, "SDFOp_Union"},
    {NodeType::SDFOp_Intersection, "SDFOp_Intersection"},
    {NodeType::SDFOp_Difference, "SDFOp_Difference"},
    {NodeType::FXGrayscale, "FXGrayscale"},
    {NodeType::FXBloom, "FXBloom"},
    {NodeType::FXTonemap, "FXTonemap"},
    {NodeType::FXColorGrading, "FXColorGrading"},
    {NodeType::FXVignette, "FXVignette"},
    {NodeType::FXTonemapAGX, "FXTonemapAGX"},
    {NodeType::FXAnisotropicFlare, "FXAnisotropicFlare"},
    {NodeType::FXDepthOfField, "FXDepthOfField"},
    {NodeType::FXMotionBlur, "FXMotionBlur"},
    {NodeType::FXFXAA, "FXFXAA"},
    {NodeType::StreamedAudio, "StreamedAudio"},
    {NodeType::Root2D, "Root2D"},
};

std::string s_ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Pixels of two captures of one size whose colours differ by more than the tolerance.
int s_ChangedPixels(const Capture& a, const Capture& b)
{
    if (a.width != b.width || a.height != b.height) {
        return std::max(a.width * a.height, b.width * b.height);
    }
    int changed = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        const Rgb p = a.pixels[i];
        const Rgb q = b.pixels[i];
        const int most = std::max({std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
        changed += most > kChannelTolerance ? 1 : 0;
    }
    return changed;
}

// The frame just presented: captures until two in a row agree.
Capture s_SettledGrab()
{
    const unsigned long window = WaitForWindow(kTitle, 10s);
    EXPECT_NE(window, 0u);
    Capture previous;
    return GrabUntil(
        window,
        [&](const Capture& next) {
            const bool same = next.width == previous.width && next.pixels == previous.pixels;
            previous = next;
            return same;
        },
        5s);
}

// One frame of a play: its picture (when captured) and the voices playing after it.
struct Frame {
    std::optional<Capture> picture;
    std::int32_t voices = 0;
};

// Plays the archive in fixed steps, capturing the frames `capture` asks for, until `stop`
// says so after a frame (or the production ends). Frames by index.
std::vector<Frame> s_Play(const fs::path& archive, double step, const std::function<bool(double time)>& capture,
                          const std::function<bool(double time, const Frame&)>& stop)
{
    std::vector<Frame> frames;
    const auto start = std::chrono::steady_clock::now();
    auto warm = start;
    StandaloneHooks hooks;
    hooks.fixedStep = step;
    hooks.warmedUp = [&](double) { warm = std::chrono::steady_clock::now(); };
    hooks.framePresented = [&](orv::platform::Platform& platform, const StandaloneFrameStats& stats) {
        Frame& frame = frames.emplace_back();
        frame.voices = stats.voices;
        if (capture(stats.time)) {
            frame.picture = s_SettledGrab();
        }
        if (stop(stats.time, frame)) {
            glfwSetWindowShouldClose(platform.GetWindow(), GLFW_TRUE);
        }
    };
    RunDemoStandaloneWithHooks(archive.c_str(), kWidth, kHeight, false, hooks);
    const auto end = std::chrono::steady_clock::now();
    std::printf("  (start-up %.1f s, %zu frames in %.1f s)\n", std::chrono::duration<double>(warm - start).count(),
                frames.size(), std::chrono::duration<double>(end - warm).count());
    return frames;
}

// The production's own frames at one pace: two plays up to the pace's last time, and the most
// pixels a frame of one differs by from the same frame of the other.
struct Baseline {
    std::vector<Frame> frames;
    int noise = 0;
};

Baseline s_Baseline(const fs::path& archive, const Pace& pace)
{
    const auto compared = [&](double time) { return time <= pace.until; };
    const auto last = [&](double time, const Frame&) { return time + pace.step > pace.until; };
    Baseline baseline{s_Play(archive, pace.step, compared, last), 0};
    const std::vector<Frame> again = s_Play(archive, pace.step, compared, last);
    EXPECT_EQ(baseline.frames.size(), again.size());
    for (std::size_t i = 0; i < std::min(baseline.frames.size(), again.size()); ++i) {
        const Frame& frame = baseline.frames[i];
        EXPECT_TRUE(frame.picture && again[i].picture && frame.picture->width == static_cast<int>(kWidth));
        if (frame.picture && again[i].picture) {
            baseline.noise = std::max(baseline.noise, s_ChangedPixels(*frame.picture, *again[i].picture));
        }
        EXPECT_EQ(frame.voices, again[i].voices) << "at " << static_cast<double>(i) * pace.step << " s";
    }
    return baseline;
}

// One node of each type: the first in the file's order.
struct NodeChoice {
    NodeType type;
    std::size_t track = 0;
    std::size_t node = 0;
};

bool s_IsParticleNode(NodeType type)
{
    const auto code = static_cast<std::uint32_t>(type);
    return code >= static_cast<std::uint32_t>(NodeType::ParticleSystem) &&
           code <= static_cast<std::uint32_t>(NodeType::ParticleRenderer);
}

bool s_InClip(const tarnel::demo::Track& track, double time)
{
    return std::any_of(track.clips.begin(), track.clips.end(),
                       [&](const tarnel::demo::Clip& clip) { return clip.start <= time && time < clip.end; });
}

class SampleProductionNodes : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(UsePrivateDisplay(why)) << why;
        tarnel::demo::RegisterSceneNodeLibrary();
        m_Scratch = fs::temp_directory_path() / fmt::format("tarnel-nodes-{}", getpid());
        fs::remove_all(m_Scratch);
        fs::create_directories(m_Scratch / "project");
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(m_Scratch, ignored);
    }

    // The archive root as the build wrote it, with `project` in place of its project file.
    fs::path Pack(const tarnel::demo::Project& project)
    {
        const fs::path archive = m_Scratch / "production.zip";
        if (!fs::exists(archive)) {
            const std::string all =
                fmt::format("cd '{}' && '{}' -qr '{}' .", ORV_TEST_DATA_DIR, ORV_ZIP, archive.string());
            EXPECT_EQ(std::system(all.c_str()), 0) << all;
        }
        std::ofstream(m_Scratch / "project/project.ovp", std::ios::binary | std::ios::trunc)
            << tarnel::tools::WriteProjectText(project);
        const std::string one = fmt::format("cd '{}' && '{}' -q '{}' project.ovp", (m_Scratch / "project").string(),
                                            ORV_ZIP, archive.string());
        EXPECT_EQ(std::system(one.c_str()), 0) << one;
        return archive;
    }

    fs::path m_Scratch;
};

TEST_F(SampleProductionNodes, ShowsEveryNodeTypeWhenOneNodeOfItIsTurnedOff)
{
    const auto started = std::chrono::steady_clock::now();
    const std::string text = s_ReadFile(fs::path(ORV_TEST_DATA_DIR) / "project.ovp");
    tarnel::demo::Project production;
    tarnel::data::ReadProjectText(production, text, "/project.ovp");
    const std::vector<tarnel::demo::Track>& tracks = production.timelines.front().tracks;

    std::vector<NodeChoice> choices;
    for (const std::uint32_t code : tarnel::demo::NodeGraph::NodeFactoryTypes()) {
        const auto type = static_cast<NodeType>(code);
        ASSERT_TRUE(kTypeNames.contains(type)) << code;
        std::optional<NodeChoice> best;
        for (std::size_t t = 0; t < tracks.size() && !best; ++t) {
            for (std::size_t n = 0; n < tracks[t].graph.nodes.size() && !best; ++n) {
                if (tracks[t].graph.nodes[n].type == code) {
                    best = NodeChoice{type, t, n};
                }
            }
        }
        ASSERT_TRUE(best.has_value()) << kTypeNames.at(type) << " is not used";
        choices.push_back(*best);
    }

    // Two plays of the production itself at each pace, every compared frame captured.
    const fs::path archive = Pack(production);
    const Baseline coarse = s_Baseline(archive, kCoarse);
    const Baseline fine = s_Baseline(archive, kFine);
    const int noise = std::max(coarse.noise, fine.noise);
    const int clear = std::max(kClearPixels, kNoiseFactor * noise);
    std::printf("two plays of the production differ by at most %d pixels in a frame; a node shows at %d\n", noise,
                clear);

    for (const NodeChoice& choice : choices) {
        const char* name = kTypeNames.at(choice.type);
        const tarnel::demo::Track& track = tracks[choice.track];
        const std::string trackName = track.name.value_or("");
        tarnel::demo::Project changed;
        tarnel::data::ReadProjectText(changed, text, "/project.ovp");
        changed.timelines.front().tracks[choice.track].graph.nodes[choice.node].enabled = false;
        const bool sound = choice.type == NodeType::StreamedAudio;
        const Pace& pace = s_IsParticleNode(choice.type) ? kFine : kCoarse;
        const std::vector<Frame>& reference = (&pace == &kFine ? fine : coarse).frames;
        double lastEnd = 0.0;
        for (const tarnel::demo::Clip& clip : track.clips) {
            lastEnd = std::max(lastEnd, clip.end);
        }

        // Frames of the node's clip are compared until one shows the node.
        int most = 0;
        double mostAt = -1.0;
        bool shown = false;
        const std::vector<Frame> frames = s_Play(
            Pack(changed), pace.step, [&](double time) { return !sound && s_InClip(track, time); },
            [&](double time, const Frame& frame) {
                const auto index = static_cast<std::size_t>(std::lround(time / pace.step));
                if (s_InClip(track, time) && index < reference.size()) {
                    const int difference = sound ? (frame.voices < reference[index].voices ? clear : 0)
                                                 : s_ChangedPixels(*frame.picture, *reference[index].picture);
                    if (difference > most) {
                        most = difference;
                        mostAt = time;
                    }
                    shown = difference >= clear;
                }
                return shown || time + pace.step >= lastEnd || time + pace.step > pace.until;
            });
        std::printf("%-31s %-13s at %5.2f s %6d %s (%zu frames played)\n", name, trackName.c_str(), mostAt,
                    sound ? most / clear : most, sound ? "voice fewer" : "pixels changed", frames.size());
        EXPECT_TRUE(shown) << name << " on track '" << trackName << "': at most " << most << " pixels changed (at "
                           << mostAt << " s) where " << clear << " are wanted";
    }
    std::printf("the test took %.0f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

} // namespace

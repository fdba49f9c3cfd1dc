// The player run in this process on productions the tests pack, in a small window on a
// private X server: the splash, the window title, the end of playback, the warm-up pass.

#include "LauncherDriver.h"
#include "PlayerTestSupport.h"

#include "player/Standalone.h"
#include "runtime/demo/Evaluation.h"
#include "runtime/demo/NodeGraph.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace launcher_test;
using namespace player_test;
using namespace std::chrono_literals;

namespace {

constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kBlack{0, 0, 0};

// Stands for any colour of the picture: not the black the frame is cleared to.
constexpr Rgb kCovered{-1, -1, -1};

bool Near(Rgb seen, Rgb expected)
{
    if (expected == kCovered) {
        return seen.r + seen.g > 200 && seen.b <= 3;
    }
    return std::abs(seen.r - expected.r) <= 3 && std::abs(seen.g - expected.g) <= 3 &&
           std::abs(seen.b - expected.b) <= 3;
}

std::string Describe(Rgb c)
{
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

struct Probe {
    int x, y;
    Rgb expected;
};

// The corners (where the sampler's wrap-around blends the two halves) and texel centres of
// each half, away from the edges and the middle.
std::vector<Probe> SplashProbes(int width, int height)
{
    return {{0, 0, kCovered},
            {width - 1, 0, kCovered},
            {0, height - 1, kCovered},
            {width - 1, height - 1, kCovered},
            {width * 3 / 32, height / 2, kRed},
            {width * 11 / 32, 1, kRed},
            {width * 11 / 32, height - 2, kRed},
            {width * 21 / 32, 1, kGreen},
            {width * 21 / 32, height - 2, kGreen},
            {width * 29 / 32, height / 2, kGreen}};
}

std::vector<Probe> BlackProbes(int width, int height)
{
    std::vector<Probe> probes = SplashProbes(width, height);
    for (Probe& probe : probes) {
        probe.expected = kBlack;
    }
    return probes;
}

bool Matches(const Capture& shot, const std::vector<Probe>& probes)
{
    for (const Probe& probe : probes) {
        if (shot.width <= probe.x || shot.height <= probe.y || !Near(shot.At(probe.x, probe.y), probe.expected)) {
            return false;
        }
    }
    return true;
}

void ExpectMatches(const Capture& shot, const std::vector<Probe>& probes, const std::string& what)
{
    for (const Probe& probe : probes) {
        ASSERT_TRUE(probe.x < shot.width && probe.y < shot.height) << what << ": capture too small";
        const Rgb seen = shot.At(probe.x, probe.y);
        EXPECT_TRUE(Near(seen, probe.expected)) << what << " at (" << probe.x << ", " << probe.y
                                                << "): " << Describe(seen) << ", expected " << Describe(probe.expected);
    }
}

class Standalone : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(UsePrivateDisplay(why)) << why;
    }

    // Packs the production and plays it; returns every frame's statistics.
    std::vector<StandaloneFrameStats> Play(const ProductionFiles& files, StandaloneHooks hooks = {},
                                           std::uint32_t width = kWidth, std::uint32_t height = kHeight)
    {
        const fs::path archive = PackProduction(m_Scratch.Path(), files);
        std::vector<StandaloneFrameStats> frames;
        auto watch = hooks.framePresented;
        hooks.framePresented = [&](orv::platform::Platform& platform, const StandaloneFrameStats& stats) {
            frames.push_back(stats);
            if (watch) {
                watch(platform, stats);
            }
        };
        RunDemoStandaloneWithHooks(archive.c_str(), width, height, false, hooks);
        return frames;
    }

    ScratchDirectory m_Scratch;
};

// The splash is the first picture, stretched over the window whatever its shape, alpha
// dropped; the first frame of the loop covers it with the (black) production, and by then the
// window carries the project's author and name.
TEST_F(Standalone, SplashFillsTheWindowThenTheFirstFrameReplacesItUnderTheProjectsTitle)
{
    struct Size {
        int width, height;
    };
    for (const Size size : {Size{320, 180}, Size{144, 192}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        unsigned long window = 0;
        std::string splashTitle;
        StandaloneHooks hooks;
        hooks.splashShown = [&](orv::platform::Platform&) {
            window = WaitForWindow(kStartTitle, 10s);
            ASSERT_NE(window, 0u) << "no window titled " << kStartTitle;
            splashTitle = GetTitle(window);
            const auto probes = SplashProbes(size.width, size.height);
            ExpectMatches(GrabUntil(
                              window, [&](const Capture& c) { return Matches(c, probes); }, 10s),
                          probes, "splash");
        };
        std::string frameTitle;
        hooks.framePresented = [&](orv::platform::Platform&, const StandaloneFrameStats& stats) {
            if (stats.index != 0 || !window) {
                return;
            }
            frameTitle = GetTitle(window);
            const auto probes = BlackProbes(size.width, size.height);
            ExpectMatches(GrabUntil(
                              window, [&](const Capture& c) { return Matches(c, probes); }, 10s),
                          probes, "first frame");
        };
        const auto frames = Play({TinyProject(0.2, "Tiny production", "Test crew")}, hooks,
                                 static_cast<std::uint32_t>(size.width), static_cast<std::uint32_t>(size.height));
        EXPECT_FALSE(frames.empty());
        EXPECT_EQ(splashTitle, kStartTitle);
        EXPECT_EQ(frameTitle, "Test crew - Tiny production");
    }
}

// The loop ends after the first frame at or past the latest clip end; a project without
// clips plays exactly one frame.
TEST_F(Standalone, PlaysUntilTheFirstFrameAtOrPastTheLastClipsEnd)
{
    struct Case {
        const char* name;
        std::string project;
        double length;
    };
    const Case cases[] = {
        {"no clip", ProjectText("Empty", "Test crew", {TrackRecord{}}), 0.0},
        {"one clip", TinyProject(0.4), 0.4},
        {"latest of several", ProjectText("Two", "Test crew", {{{}, {{0.0, 0.1}}}, {{}, {{0.1, 0.3}, {0.2, 0.25}}}}),
         0.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frames = Play({c.project});
        ASSERT_FALSE(frames.empty());
        EXPECT_GE(frames.back().time, c.length);
        for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
            EXPECT_LT(frames[i].time, c.length) << "frame " << i << " should have been the last";
            EXPECT_EQ(frames[i].index, i);
        }
        if (c.length == 0.0) {
            EXPECT_EQ(frames.size(), 1u);
        }
    }
}

// The post-effect nodes without pins (grayscale, tonemap, FXAA) are node types of project
// files like any other: a production using them reads and plays.
TEST_F(Standalone, ProductionsWithPostEffectNodesPlay)
{
    const TrackRecord effects{{{0x10000, 1}, {0x30000, 2}, {0x100000, 3}}, {{0.0, 0.2}}};
    const auto frames = Play({ProjectText("Effects", "Test crew", {effects})});
    ASSERT_FALSE(frames.empty());
    EXPECT_GE(frames.back().time, 0.2);
}

// Escape (its press) or a close request ends a long production after the frame that saw it.
TEST_F(Standalone, EscapeOrACloseRequestEndsPlaybackEarly)
{
    struct Case {
        const char* name;
        std::function<void(unsigned long window)> act;
    };
    const Case cases[] = {
        {"Escape",
         [](unsigned long window) { launcher_test::Run(fmt::format("xdotool key --window {} Escape", window)); }},
        {"close request", [](unsigned long window) { RequestClose(window); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t actedAt = 0;
        StandaloneHooks hooks;
        hooks.framePresented = [&](orv::platform::Platform&, const StandaloneFrameStats& stats) {
            if (stats.index != 2) {
                return;
            }
            const unsigned long window = WaitForWindow("Test crew - Long production", 5s);
            ASSERT_NE(window, 0u);
            c.act(window);
            actedAt = stats.index;
        };
        const auto frames = Play({TinyProject(600.0, "Long production")}, hooks);
        ASSERT_EQ(actedAt, 2u);
        EXPECT_LE(frames.size(), actedAt + 1 + 5) << "playback went on after the " << c.name;
        EXPECT_LT(frames.back().time, 60.0);
    }
}

// What a graph's command saw when it ran.
struct CommandRun {
    char track = 0;
    double time = -1.0;
    std::size_t framesBefore = 0;
    bool project = false, device = false, assets = false, postFX = false, dummyContext = false;
    float aspectRatio = 0.0f;
};

std::vector<CommandRun>* g_runs = nullptr;
std::size_t g_frames = 0;

// A pinless node that appends one command per evaluation, recording its track and time.
tarnel::demo::Node RecordingNode(std::uint32_t type, char track)
{
    tarnel::demo::Node node;
    node.type = type;
    node.evaluate = [track](tarnel::demo::Node&, tarnel::demo::NodeGraph&, double time, tarnel::demo::NodeContext&,
                            tarnel::demo::CommandList& commands) {
        commands.push_back(
            [track, time](tarnel::demo::EvaluationBackend& backend, tarnel::demo::EvaluationContextBase& context) {
                if (!g_runs) {
                    return;
                }
                g_runs->push_back({track, time, g_frames, backend.project != nullptr, backend.device != nullptr,
                                   backend.assets != nullptr, backend.postFX != nullptr,
                                   dynamic_cast<tarnel::demo::DummyEvaluationContext*>(&context) != nullptr,
                                   backend.aspectRatio});
            });
        return true;
    };
    return node;
}

// Every track with clips is evaluated once at time 0 before the clock starts; its commands run
// twice, without sound: first with only the post-effect chain (the effects any clip names are
// made before the clock starts), then with only the device and the asset manager. Playback then
// evaluates active clips only, with every service the player has.
TEST_F(Standalone, WarmUpRunsEveryTrackWithClipsOnceAtTimeZeroBeforePlayback)
{
    constexpr std::uint32_t kTypeA = 0x7E570001, kTypeB = 0x7E570002;
    using tarnel::demo::NodeGraph;
    const auto previousA = NodeGraph::RegisterNodeFactory(kTypeA, [] { return RecordingNode(kTypeA, 'A'); });
    const auto previousB = NodeGraph::RegisterNodeFactory(kTypeB, [] { return RecordingNode(kTypeB, 'B'); });
    std::vector<CommandRun> runs;
    g_runs = &runs;
    g_frames = 0;

    // Track B's clip is empty: it never plays, but its graph is loaded.
    const std::string project = ProjectText(
        "Warm", "Test crew", {{{{kTypeA, 1}}, {{0.0, 0.3}}}, {{{kTypeB, 1}}, {{0.2, 0.2}}}, {{{kTypeB, 1}}, {}}});
    StandaloneHooks hooks;
    hooks.framePresented = [](orv::platform::Platform&, const StandaloneFrameStats&) { ++g_frames; };
    const auto frames = Play({project}, hooks);
    g_runs = nullptr;
    NodeGraph::RegisterNodeFactory(kTypeA, previousA);
    NodeGraph::RegisterNodeFactory(kTypeB, previousB);

    constexpr std::size_t kWarmUpRuns = 4; // two tracks, two passes
    ASSERT_GE(runs.size(), kWarmUpRuns + 1);
    for (std::size_t i = 0; i < kWarmUpRuns; ++i) {
        SCOPED_TRACE("warm-up run " + std::to_string(i));
        const bool effectsPass = i < 2;
        EXPECT_EQ(runs[i].track, i % 2 == 0 ? 'A' : 'B');
        EXPECT_EQ(runs[i].time, 0.0);
        EXPECT_EQ(runs[i].framesBefore, 0u);
        EXPECT_TRUE(runs[i].dummyContext);
        EXPECT_EQ(runs[i].postFX, effectsPass);
        EXPECT_EQ(runs[i].device, !effectsPass);
        EXPECT_EQ(runs[i].assets, !effectsPass);
        EXPECT_FALSE(runs[i].project);
        EXPECT_FLOAT_EQ(runs[i].aspectRatio, 16.0f / 9.0f);
    }
    double lastTime = -1.0;
    for (std::size_t i = kWarmUpRuns; i < runs.size(); ++i) {
        SCOPED_TRACE("playback run " + std::to_string(i));
        EXPECT_EQ(runs[i].track, 'A');
        EXPECT_EQ(runs[i].framesBefore, i - kWarmUpRuns) << "one evaluation per frame";
        EXPECT_TRUE(runs[i].project && runs[i].device && runs[i].assets && runs[i].postFX);
        EXPECT_FALSE(runs[i].dummyContext);
        EXPECT_FLOAT_EQ(runs[i].aspectRatio, 16.0f / 9.0f);
        EXPECT_GE(runs[i].time, lastTime);
        EXPECT_LT(runs[i].time, 0.3);
        lastTime = runs[i].time;
    }
    // The last frame (at or past the end) has no active clip.
    EXPECT_EQ(runs.size() - kWarmUpRuns, frames.size() - 1);
}

} // namespace

namespace {

// A component failing in the middle of playback ends the run with its own exception, once the
// GPU has finished the frames in flight (under the validation layer, destroying their images
// earlier is reported).
TEST_F(Standalone, AFailureDuringPlaybackLeavesWithTheComponentsException)
{
    constexpr std::uint32_t kType = 0x7E570003;
    using tarnel::demo::NodeGraph;
    const auto previous = NodeGraph::RegisterNodeFactory(kType, [] {
        return tarnel::demo::MakeCommandNode(
            kType, [](tarnel::demo::EvaluationBackend&, tarnel::demo::EvaluationContextBase& context) {
                if (!dynamic_cast<tarnel::demo::DummyEvaluationContext*>(&context) && g_frames == 3) {
                    throw std::runtime_error("TestNode: failed on purpose");
                }
            });
    });
    g_frames = 0;
    StandaloneHooks hooks;
    hooks.framePresented = [](orv::platform::Platform&, const StandaloneFrameStats&) { ++g_frames; };
    try {
        Play({ProjectText("Failing", "Test crew", {{{{kType, 1}}, {{0.0, 600.0}}}})}, hooks);
        ADD_FAILURE() << "the run did not fail";
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(), "TestNode: failed on purpose");
    }
    NodeGraph::RegisterNodeFactory(kType, previous);
    EXPECT_EQ(g_frames, 3u);
}

} // namespace

// The packed sample production end to end: the standalone file's own archive plays from
// start to end at 320x180 in fixed steps of production time; frames captured from the window
// at fixed times (the black end frame among them) pass pixel probes, the soundtrack's voice
// lives exactly while its clip runs, and a second run gives the same probes.

#include "LauncherDriver.h"
#include "PlayerTestSupport.h"
#include "player/Standalone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

using namespace launcher_test;
using namespace player_test;
using namespace std::chrono_literals;

namespace {

constexpr const char* kTitle = "QVR - Sample production";
constexpr double kLength = 12.0;
// Production seconds per frame: 49 frames from 0 to 12 s.
constexpr double kStep = 0.25;

struct Rect {
    int x0, y0, x1, y1; // inclusive
};

// What a region must show.
enum class Look {
    White,      // every channel's mean at least 245 (the 2D layer is drawn after the effects)
    BrightText, // at least 12 pixels with every channel at least 200 (glyphs on a dark ground)
    RedLit,     // red mean at least 80 and 40 above green and blue (the sunlit crate)
    DarkCorner, // luminance at most 85% of the middle of the top edge (the vignette)
    BlueSky,    // blue mean 20 above red
    // At least 10 pixels with red at least 190 and 25 above blue: sparks that add warm light
    // to the grey floor (particles covering it with their own colour stay darker).
    BrightSparks,
    Black, // no pixel with a channel above 3
};

struct Probe {
    const char* what;
    double time;
    Rect region;
    Look look;
    bool enabled;
};

// Regions in the 320x180 window (the canvas is 1920x1080, six times larger).
const std::vector<Probe> kProbes = {
    {"2D box", 2.0, {40, 140, 60, 155}, Look::White, true},
    {"text", 2.0, {185, 135, 318, 178}, Look::BrightText, true},
    {"lit mesh", 2.0, {155, 85, 165, 95}, Look::RedLit, true},
    {"vignette, top left corner", 2.0, {0, 0, 5, 5}, Look::DarkCorner, true},
    {"vignette, top right corner", 2.0, {314, 0, 319, 5}, Look::DarkCorner, true},
    // At 6 s the sky's atmosphere over the stage, the sparks right of the crate.
    {"sky", 6.0, {140, 2, 180, 12}, Look::BlueSky, true},
    {"particles", 6.0, {215, 55, 260, 110}, Look::BrightSparks, true},
    // The end frame, at or past every clip: no scene, no effect but the gamma fix, no 2D.
    {"end frame", kLength, {0, 0, 319, 179}, Look::Black, true},
};

struct Mean {
    double r = 0, g = 0, b = 0;
    double Luminance() const { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }
};

Mean s_Mean(const Capture& shot, Rect a)
{
    Mean mean;
    int n = 0;
    for (int y = a.y0; y <= a.y1; ++y) {
        for (int x = a.x0; x <= a.x1; ++x) {
            const Rgb c = shot.At(x, y);
            mean.r += c.r;
            mean.g += c.g;
            mean.b += c.b;
            ++n;
        }
    }
    mean.r /= n;
    mean.g /= n;
    mean.b /= n;
    return mean;
}

template <typename Test>
int s_Count(const Capture& shot, Rect a, Test test)
{
    int count = 0;
    for (int y = a.y0; y <= a.y1; ++y) {
        for (int x = a.x0; x <= a.x1; ++x) {
            count += test(shot.At(x, y)) ? 1 : 0;
        }
    }
    return count;
}

// The probe's measure, and whether it passes.
std::pair<double, bool> s_Measure(const Capture& shot, const Probe& probe)
{
    const Mean m = s_Mean(shot, probe.region);
    switch (probe.look) {
    case Look::White:
        return {std::min({m.r, m.g, m.b}), std::min({m.r, m.g, m.b}) >= 245};
    case Look::BrightText: {
        const int n = s_Count(shot, probe.region, [](Rgb c) { return std::min({c.r, c.g, c.b}) >= 200; });
        return {n, n >= 12};
    }
    case Look::RedLit:
        return {m.r - std::max(m.g, m.b), m.r >= 80 && m.r - std::max(m.g, m.b) >= 40};
    case Look::DarkCorner: {
        const double reference = s_Mean(shot, {150, 0, 169, 5}).Luminance();
        const double ratio = m.Luminance() / std::max(reference, 1.0);
        return {ratio, reference >= 40 && ratio <= 0.85};
    }
    case Look::BlueSky:
        return {m.b - m.r, m.b - m.r >= 20};
    case Look::BrightSparks: {
        const int n = s_Count(shot, probe.region, [](Rgb c) { return c.r >= 190 && c.r >= c.b + 25; });
        return {n, n >= 10};
    }
    case Look::Black: {
        const int n = s_Count(shot, probe.region, [](Rgb c) { return std::max({c.r, c.g, c.b}) > 3; });
        return {n, n == 0};
    }
    }
    return {0, false};
}

// Captures until two grabs in a row agree: the frame just presented, whatever the window
// system still had in flight.
Capture s_SettledGrab(unsigned long window)
{
    Capture previous = Grab(window);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        Capture next = Grab(window);
        if (next.width == previous.width && next.pixels == previous.pixels) {
            return next;
        }
        previous = std::move(next);
    }
    return previous;
}

// With TARNEL_SAMPLE_SHOTS naming a folder, every probed frame is also written there as
// "sample_<seconds>s.png", to look at what the probes measured, and so are the frames at the
// times TARNEL_SAMPLE_SHOT_TIMES lists (seconds on the play's steps, separated by commas).
const char* s_ShotFolder()
{
    return std::getenv("TARNEL_SAMPLE_SHOTS");
}

std::vector<double> s_ExtraShotTimes()
{
    std::vector<double> times;
    const char* list = std::getenv("TARNEL_SAMPLE_SHOT_TIMES");
    if (s_ShotFolder() == nullptr || list == nullptr) {
        return times;
    }
    std::istringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) {
        times.push_back(std::stod(item));
    }
    return times;
}

void s_Keep(const Capture& shot, double time)
{
    const char* folder = s_ShotFolder();
    if (folder == nullptr || shot.width == 0) {
        return;
    }
    std::vector<unsigned char> rgb;
    rgb.reserve(shot.pixels.size() * 3);
    for (const Rgb& c : shot.pixels) {
        for (int channel : {c.r, c.g, c.b}) {
            rgb.push_back(static_cast<unsigned char>(channel));
        }
    }
    const std::filesystem::path path = std::filesystem::path(folder) / fmt::format("sample_{}s.png", time);
    EXPECT_NE(stbi_write_png(path.c_str(), shot.width, shot.height, 3, rgb.data(), shot.width * 3), 0) << path;
}

struct PlayedRun {
    std::vector<StandaloneFrameStats> frames;
    std::map<double, Capture> shots;
    std::int32_t voicesAfter = -1;
};

PlayedRun s_Play()
{
    PlayedRun run;
    std::vector<double> times;
    for (const Probe& probe : kProbes) {
        times.push_back(probe.time);
    }
    const std::vector<double> extra = s_ExtraShotTimes();
    times.insert(times.end(), extra.begin(), extra.end());
    StandaloneHooks hooks;
    hooks.fixedStep = kStep;
    hooks.framePresented = [&](orv::platform::Platform&, const StandaloneFrameStats& stats) {
        run.frames.push_back(stats);
        if (std::find(times.begin(), times.end(), stats.time) != times.end() && !run.shots.contains(stats.time)) {
            const unsigned long window = WaitForWindow(kTitle, 10s);
            ASSERT_NE(window, 0u);
            run.shots[stats.time] = s_SettledGrab(window);
            s_Keep(run.shots[stats.time], stats.time);
        }
    };
    hooks.playbackEnded = [&](std::int32_t voices) { run.voicesAfter = voices; };
    RunDemoStandaloneWithHooks(ORV_STANDALONE, kWidth, kHeight, false, hooks);
    return run;
}

class SampleProductionPlay : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(UsePrivateDisplay(why)) << why;
    }
};

TEST_F(SampleProductionPlay, PlaysToTheEndPassesTheProbesTwiceAndKeepsItsSoundtrackWhileItsClipRuns)
{
    std::vector<std::vector<double>> measures;
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt == 0 ? "first run" : "second run");
        const PlayedRun run = s_Play();

        // Start to end, frame by frame.
        ASSERT_EQ(run.frames.size(), static_cast<std::size_t>(kLength / kStep) + 1);
        EXPECT_DOUBLE_EQ(run.frames.back().time, kLength);
        for (const StandaloneFrameStats& frame : run.frames) {
            if (frame.time < kLength) {
                EXPECT_GE(frame.voices, 1) << "no soundtrack at " << frame.time << " s";
            } else {
                EXPECT_EQ(frame.voices, 0) << "sound after the end";
            }
        }
        EXPECT_EQ(run.voicesAfter, 0);

        std::vector<double> values;
        for (const Probe& probe : kProbes) {
            const auto shot = run.shots.find(probe.time);
            ASSERT_NE(shot, run.shots.end()) << probe.what;
            ASSERT_EQ(shot->second.width, static_cast<int>(kWidth));
            ASSERT_EQ(shot->second.height, static_cast<int>(kHeight));
            const auto [value, passes] = s_Measure(shot->second, probe);
            values.push_back(value);
            if (probe.enabled) {
                EXPECT_TRUE(passes) << probe.what << " at " << probe.time << " s: measured " << value;
            }
        }
        measures.push_back(values);
    }
    // The same frames give the same pictures: every measure within a hair of the first run's.
    for (std::size_t i = 0; i < kProbes.size(); ++i) {
        if (kProbes[i].enabled) {
            EXPECT_NEAR(measures[0][i], measures[1][i], std::max(2.0, std::abs(measures[0][i]) * 0.05))
                << kProbes[i].what;
        }
    }
}

} // namespace

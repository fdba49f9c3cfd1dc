// The soundtrack in the player, on whatever output the audio library finds (its null backend
// on a machine without a sound card): a streamed-audio node plays its WAV, packed into the
// archive, as one voice while its clip runs and none after; a run ended early stops it too.

#include "LauncherDriver.h"
#include "PlayerTestSupport.h"
#include "audio/AudioTestSupport.h"
#include "data/TokenWriter.h"

#include "player/Standalone.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using namespace launcher_test;
using namespace player_test;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kGraphRoot = 0xFFFFFFFFFFFFFFFEull;
constexpr std::uint32_t kStreamedAudio = 0x1000001;

// Four seconds of a quiet 16-bit mono square wave: longer than any clip of these tests, so
// the voice never reaches the sound's end while its clip runs.
std::string s_ToneWav()
{
    std::vector<std::int16_t> samples(4 * audio_test::kRate);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>((i / 50) % 2 == 0 ? 2000 : -2000);
    }
    return audio_test::PcmWav(1, audio_test::kRate, samples);
}

// Two tracks: the soundtrack, a streamed-audio node over [0, soundEnd), and an empty track
// whose clip makes the production last until `end`.
std::string s_SoundtrackProject(double soundEnd, double end)
{
    tarnel::test::TokenWriter w;
    w.S("- BEGIN PROJECT -").S("Soundtrack").S("Test crew").F(120).U(1);
    w.S("- BEGIN TIMELINE -").S("Master").U(2);

    w.S("- BEGIN TRACK -").B(false).S("- BEGIN NODEGRAPH -").U(2).U(0).U(1);
    w.NodeRecord(kStreamedAudio, 1, kGraphRoot).U(2);
    w.StaticString("assetPath", "/music/tone.wav").AnimatedFloat("volume", 0.5f);
    w.Links({});
    w.U(0).U(0).S("- END NODEGRAPH -");
    w.U(1).S("- BEGIN CLIP -").F(0).F(static_cast<float>(soundEnd)).F(1).U(0).S("- END CLIP -");
    w.S("- END TRACK -");

    w.S("- BEGIN TRACK -").B(false).S("- BEGIN NODEGRAPH -").U(1).U(0).U(0).U(0).U(0).S("- END NODEGRAPH -");
    w.U(1).S("- BEGIN CLIP -").F(0).F(static_cast<float>(end)).F(1).U(0).S("- END CLIP -");
    w.S("- END TRACK -");

    w.S("- END TIMELINE -").S("- END PROJECT -");
    return w.Text();
}

class Soundtrack : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(UsePrivateDisplay(why)) << why;
    }

    // Packs the production with the tone at "/music/tone.wav" and plays it, closing the window
    // after frame `closeAfter` when given; returns every frame's statistics and sets
    // `m_VoicesAfter`.
    std::vector<StandaloneFrameStats> Play(const std::string& project, std::optional<std::uint64_t> closeAfter = {})
    {
        const fs::path archive = PackProduction(m_Scratch.Path(), {project});
        const fs::path extra = m_Scratch.Path() / "extra";
        WriteFile(extra / "music/tone.wav", s_ToneWav());
        const std::string add = "cd '" + extra.string() + "' && '" + ORV_ZIP + "' -qr '" + archive.string() + "' .";
        EXPECT_EQ(std::system(add.c_str()), 0) << add;

        std::vector<StandaloneFrameStats> frames;
        StandaloneHooks hooks;
        hooks.framePresented = [&](orv::platform::Platform&, const StandaloneFrameStats& stats) {
            frames.push_back(stats);
            if (stats.index == closeAfter) {
                const unsigned long window = WaitForWindow("Test crew - Soundtrack", 5s);
                ASSERT_NE(window, 0u);
                RequestClose(window);
            }
        };
        hooks.playbackEnded = [this](std::int32_t voices) { m_VoicesAfter = voices; };
        RunDemoStandaloneWithHooks(archive.c_str(), kWidth, kHeight, false, hooks);
        return frames;
    }

    ScratchDirectory m_Scratch;
    std::optional<std::int32_t> m_VoicesAfter;
};

TEST_F(Soundtrack, OneVoicePlaysWhileItsClipRunsAndNoneAfter)
{
    constexpr double kSoundEnd = 0.5;
    const auto frames = Play(s_SoundtrackProject(kSoundEnd, 1.0));
    std::size_t during = 0, after = 0;
    for (const StandaloneFrameStats& frame : frames) {
        const bool clipRuns = frame.time < kSoundEnd;
        EXPECT_EQ(frame.voices, clipRuns ? 1 : 0) << "frame " << frame.index << " at " << frame.time << " s";
        (clipRuns ? during : after) += 1;
    }
    EXPECT_GT(during, 0u);
    EXPECT_GT(after, 0u);
    EXPECT_EQ(m_VoicesAfter, 0);
}

// Closing the window in the middle of the soundtrack stops its voice with the pictures,
// before the audio system and its device go.
TEST_F(Soundtrack, EndingPlaybackEarlyStopsTheSoundtrack)
{
    const auto frames = Play(s_SoundtrackProject(600.0, 600.0), 2);
    ASSERT_GE(frames.size(), 3u);
    EXPECT_LT(frames.back().time, 60.0) << "the close request ended the run";
    EXPECT_EQ(frames.back().voices, 1);
    EXPECT_EQ(m_VoicesAfter, 0);
}

} // namespace

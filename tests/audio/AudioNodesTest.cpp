// The streamed-audio node in a track, as the player runs it: the track's commands, then the
// evaluation context's commit into the voices of an audio system without a device, mixed by
// hand. Clip starts, jumps in time, clip ends, sounds that end (and are asked for again) or fail.

#include "AudioTestSupport.h"

#include "engine/assets/AssetManager.h"
#include "runtime/demo/EvaluationContext.h"
#include "runtime/demo/Project.h"
#include "runtime/demo/VoiceControl.h"
#include "runtime/demo/nodes/SceneNodeLibrary.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace audio_test;
using namespace tarnel::demo;
using orv::audio::AudioSystem;

namespace {

constexpr std::uint32_t kSoundFrames = 2 * kRate; // two seconds

// Frame i: left (i + 1) / 2^17 (exact in a float, below 1 for two seconds), right 0.
std::vector<float> Ramp(std::uint32_t frames = kSoundFrames)
{
    std::vector<float> samples(frames * 2, 0.0f);
    for (std::uint32_t i = 0; i < frames; ++i) {
        samples[i * 2] = static_cast<float>(i + 1) / 131072.0f;
    }
    return samples;
}

// The ramp's left sample at a time of the sound.
float RampAt(double seconds)
{
    return static_cast<float>(static_cast<std::uint32_t>(seconds * kRate) + 1) / 131072.0f;
}

std::uint64_t Frames(double seconds)
{
    return static_cast<std::uint64_t>(seconds * kRate);
}

class StreamedAudioTest : public testing::Test {
protected:
    static void SetUpTestSuite() { RegisterSceneNodeLibrary(); }

    TestFiles files;
    AudioSystem audio{HandPulled(files.vfs)};
    orv::assets::AssetManager assets{files.vfs, orv::assets::AssetManagerDesc{.audio = &audio}};
    VoicesOf<AudioSystem> voices{audio};
    EvaluationBackend backend{.assets = &assets, .audio = &audio, .voices = &voices};
    EvaluationContext context;
    Track track;
    const std::string music = files.Add("music.wav", FloatWav(2, kRate, Ramp()));

    // A streamed-audio node at the graph's root naming path at the volume.
    void AddNode(const std::string& path, float volume = 1.0f)
    {
        track.graph.CreateNode(static_cast<std::uint32_t>(NodeType::StreamedAudio), kNoId, kRootId);
        Node& node = track.graph.nodes.back();
        ASSERT_EQ(node.properties.size(), 2u);
        ASSERT_EQ(node.properties[0].GetInfo().name, "assetPath");
        ASSERT_EQ(node.properties[1].GetInfo().name, "volume");
        node.properties[0] = MakeStaticProperty(node.properties[0].GetInfo(), path);
        node.properties[1] = MakeAnimatedProperty(node.properties[1].GetInfo(), volume);
    }

    // The track's commands at production time t, run against the context.
    void RunCommands(double t, EvaluationContextBase& frameContext)
    {
        CommandList commands;
        track.Evaluate(t, commands);
        for (Command& command : commands) {
            command(backend, frameContext);
        }
    }
    // One frame of the player at production time t: the audio update, the commands, the commit.
    void Frame(double t)
    {
        audio.Update();
        RunCommands(t, context);
        context.Commit(true, backend);
    }

    // The one voice's position in frames; empty unless exactly one voice plays.
    std::optional<std::uint64_t> OnlyCursor()
    {
        if (context.GetPlayingSounds().size() != 1 || audio.GetActiveVoiceCount() != 1) {
            return std::nullopt;
        }
        return audio.GetVoiceCursor(context.GetPlayingSounds().begin()->second.voice);
    }
    void Pull(std::uint64_t frames)
    {
        std::vector<float> out(frames * 2);
        audio.ReadFrames(out);
    }
    float PullLeft()
    {
        std::vector<float> frame(2);
        audio.ReadFrames(frame);
        return frame[0];
    }
};

TEST_F(StreamedAudioTest, SoundFollowsItsClipFromStartThroughJumpsToItsEnd)
{
    AddNode(music);
    track.clips.push_back(Clip{.start = 1.0, .end = 3.0});

    Frame(0.5);
    EXPECT_EQ(audio.GetActiveVoiceCount(), 0) << "before the clip";

    Frame(1.0);
    EXPECT_EQ(OnlyCursor(), 0u) << "the clip's start plays the sound's start";
    EXPECT_EQ(PullLeft(), RampAt(0.0));
    Pull(Frames(0.5) - 1);

    // The voice is 0.5 s in, the request 0.0625 s: the commit compares the request with the
    // previous request, not with the voice, and leaves the voice playing on.
    Frame(1.0625);
    EXPECT_EQ(OnlyCursor(), Frames(0.5)) << "a step under 0.1 s between requests is left alone";
    Frame(1.125);
    EXPECT_EQ(OnlyCursor(), Frames(0.5));

    Frame(1.75);
    EXPECT_EQ(OnlyCursor(), Frames(0.75)) << "a jump of 0.1 s or more re-seeks";
    EXPECT_EQ(PullLeft(), RampAt(0.75));
    Frame(1.25);
    EXPECT_EQ(OnlyCursor(), Frames(0.25)) << "backwards too";

    Frame(3.0);
    EXPECT_EQ(audio.GetActiveVoiceCount(), 0) << "the clip's end stops the voice";
    EXPECT_TRUE(context.GetPlayingSounds().empty());
    EXPECT_EQ(PullLeft(), 0.0f);

    Frame(1.375);
    EXPECT_EQ(OnlyCursor(), Frames(0.375)) << "a clip entered again starts a new voice at its time";
}

TEST_F(StreamedAudioTest, EachClipStartsTheSoundFromItsBeginning)
{
    AddNode(music);
    track.clips.push_back(Clip{.start = 0.0, .end = 1.0});
    track.clips.push_back(Clip{.start = 1.0, .end = 2.0});
    Frame(0.875);
    const auto first = context.GetPlayingSounds().at(0).voice;
    EXPECT_EQ(OnlyCursor(), Frames(0.875));
    Frame(1.0);
    EXPECT_EQ(OnlyCursor(), 0u) << "the second clip's local time starts at 0";
    EXPECT_EQ(context.GetPlayingSounds().at(0).voice, first) << "one voice throughout";

    // A clip played backwards asks for times before the sound's start: it plays from 0.
    Pull(Frames(0.25));
    track.clips = {Clip{.start = 5.0, .end = 6.0, .rate = -1.0}};
    Frame(5.5);
    EXPECT_EQ(OnlyCursor(), 0u);
    EXPECT_EQ(PullLeft(), RampAt(0.0));
}

TEST_F(StreamedAudioTest, ASoundThatEndsBeforeItsClipStaysEnded)
{
    AddNode(music);
    track.clips.push_back(Clip{.start = 0.0, .end = 10.0});
    Frame(0.0);
    Pull(kSoundFrames + 1);
    EXPECT_EQ(PullLeft(), 0.0f);
    Frame(2.01);
    EXPECT_EQ(audio.GetActiveVoiceCount(), 0) << "the sound reached its end";
    Frame(2.02);
    EXPECT_EQ(audio.GetActiveVoiceCount(), 0) << "still requested, not started again";
    ASSERT_EQ(context.GetPlayingSounds().size(), 1u);
    EXPECT_EQ(audio.GetVoiceState(context.GetPlayingSounds().at(0).voice), orv::audio::VoiceEnded);
    EXPECT_EQ(PullLeft(), 0.0f);
}

TEST_F(StreamedAudioTest, AnEndedSoundStartsAgainWhenLaterRequestedInsideIt)
{
    AddNode(files.Add("blip.wav", FloatWav(2, kRate, Ramp(kRate / 4)))); // a quarter second
    track.clips.push_back(Clip{.start = 0.0, .end = 1.0});
    track.clips.push_back(Clip{.start = 1.0, .end = 2.0});
    Frame(0.0);
    ASSERT_EQ(context.GetPlayingSounds().size(), 1u);
    const auto voice = context.GetPlayingSounds().at(0).voice;
    Pull(Frames(0.25) + 1);
    Frame(0.5);
    EXPECT_EQ(audio.GetVoiceState(voice), orv::audio::VoiceEnded) << "played to its end inside the first clip";

    Frame(1.0625);
    EXPECT_EQ(OnlyCursor(), Frames(0.0625)) << "the second clip starts it again at its time";
    EXPECT_EQ(context.GetPlayingSounds().at(0).voice, voice);
    EXPECT_EQ(PullLeft(), RampAt(0.0625));
    Pull(Frames(0.03125) - 1);
    Frame(1.09375);
    EXPECT_EQ(OnlyCursor(), Frames(0.09375)) << "playing again: neither restarted nor re-seeked";

    Pull(Frames(0.25));
    Frame(1.5);
    EXPECT_EQ(audio.GetVoiceState(voice), orv::audio::VoiceEnded);
    Frame(1.125);
    EXPECT_EQ(OnlyCursor(), Frames(0.125)) << "a seek back starts it again too";
    EXPECT_EQ(PullLeft(), RampAt(0.125));
}

TEST_F(StreamedAudioTest, FirstNodeOfASoundDecidesItsTimeAndGain)
{
    AddNode(music, 2.5f); // above unity: passed on unchanged
    AddNode(music, 0.5f);
    track.clips.push_back(Clip{.start = 0.0, .end = 2.0});
    Frame(0.25);
    EXPECT_EQ(audio.GetActiveVoiceCount(), 1);
    EXPECT_EQ(PullLeft(), 2.5f * RampAt(0.25));
}

TEST_F(StreamedAudioTest, LoadsWithoutRequestingWhenSoundIsNotWanted)
{
    AddNode(""); // no path: no command
    AddNode(music);
    track.clips.push_back(Clip{.start = 0.0, .end = 2.0});

    // The load pass: the sound is decoded, nothing is asked of the audio system.
    DummyEvaluationContext preload;
    RunCommands(0.0, preload);
    EXPECT_TRUE(assets.Contains(music));
    EXPECT_EQ(audio.GetActiveVoiceCount(), 0);

    // Without the audio category: loaded too, never requested.
    orv::assets::AssetManager fresh{files.vfs, orv::assets::AssetManagerDesc{.audio = &audio}};
    backend.assets = &fresh;
    context.categoryMask = ~std::uint32_t{CategoryAudio};
    RunCommands(0.5, context);
    EXPECT_TRUE(fresh.Contains(music));
    EXPECT_TRUE(context.GetRequests().empty());
    context.Commit(true, backend);
    EXPECT_EQ(audio.GetActiveVoiceCount(), 0);
}

// A loader that gives the "no sound" handle.
class NoSoundLoader final : public orv::assets::IAssetLoader<orv::audio::SoundHandle> {
public:
    bool CanLoad(std::string_view extension) const override { return extension == ".wav"; }
    std::shared_ptr<orv::audio::SoundHandle> Load(std::string_view, std::span<const std::byte>,
                                                  orv::assets::AssetManager&) override
    {
        return std::make_shared<orv::audio::SoundHandle>();
    }
};

TEST_F(StreamedAudioTest, AFailedSoundIsNeverRequested)
{
    // A sound without an id (-1): no request, so no voice.
    orv::assets::AssetManager noSounds{files.vfs, orv::assets::AssetManagerDesc{}};
    noSounds.RegisterLoader<orv::audio::SoundHandle>(std::make_unique<NoSoundLoader>());
    backend.assets = &noSounds;
    AddNode(music);
    track.clips.push_back(Clip{.start = 0.0, .end = 2.0});
    RunCommands(0.5, context);
    EXPECT_TRUE(context.GetRequests().empty());
    context.Commit(true, backend);
    EXPECT_EQ(audio.GetActiveVoiceCount(), 0);

    // A file that does not decode ends playback with an error naming it.
    backend.assets = &assets;
    track.graph.nodes.clear();
    AddNode(files.Add("broken.wav", "RIFF, but not a sound"));
    try {
        RunCommands(0.5, context);
        ADD_FAILURE() << "the broken sound loaded";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("broken.wav"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(context.GetRequests().empty());
}

} // namespace

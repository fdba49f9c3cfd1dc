// The audio system on an engine without a device, mixed by hand, so that every sample of the
// output is known.

#include "AudioTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

using namespace audio_test;
using orv::audio::AudioSystem;
using orv::audio::VoiceHandle;
using orv::audio::VoiceState;

namespace {

// Ten milliseconds at the 48000 Hz rate of HandPulled, so one pull of kFrames after a voice starts
// always reaches past the end of the 480-frame ramp.
constexpr std::uint32_t kFrames = 480; // 10 ms

// Frame i of the ramp: left (i + 1) / 1024, right half of that; no two frames alike.
float RampLeft(std::uint64_t frame)
{
    return static_cast<float>(frame + 1) / 1024.0f;
}

// Interleaved stereo: sample 2i is frame i's left, 2i + 1 its right, which is half of the left.
std::vector<float> Ramp()
{
    std::vector<float> samples;
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        samples.push_back(RampLeft(i));
        samples.push_back(RampLeft(i) / 2.0f);
    }
    return samples;
}

class AudioSystemTest : public testing::Test {
protected:
    // The members are initialised in declaration order, so the file system exists before the
    // engine that reads through it, and the engine exists before the ramp is loaded into it.
    TestFiles files;
    AudioSystem audio{HandPulled(files.vfs)};
    // The first sound loaded gets id 0, which the first test asserts.
    std::int32_t ramp = audio.LoadSound(files.Add("ramp.wav", FloatWav(2, kRate, Ramp())));

    // The next frames of the mix, interleaved stereo.
    std::vector<float> Pull(std::uint64_t frames)
    {
        // Two floats a frame, because the engine is made with two channels.
        std::vector<float> out(frames * 2);
        EXPECT_EQ(audio.ReadFrames(out), frames);
        return out;
    }
    // The left sample of the next frame.
    float PullLeft() { return Pull(1)[0]; }

    // The third argument is the volume (the volume test shows 0.5 halving the output) and the last
    // is looping; a bus of -1 plays on master.
    VoiceHandle Started(std::int32_t sound, std::int32_t bus = -1)
    {
        const VoiceHandle voice = audio.CreateVoice(sound, bus, 1.0f, 1.0f, false);
        audio.Play(voice);
        return voice;
    }
};

TEST_F(AudioSystemTest, VoiceRunsThroughItsStatesAndStartsAgainFromTheBeginning)
{
    ASSERT_EQ(ramp, 0);
    const VoiceHandle voice = audio.CreateVoice(ramp, -1, 1.0f, 1.0f, false);
    EXPECT_EQ(audio.GetVoiceState(voice), orv::audio::VoiceCreated);
    EXPECT_EQ(audio.GetActiveVoiceCount(), 0);
    // Pulling a frame does not advance a voice that has not been played; its cursor stays unset
    // until Play.
    EXPECT_EQ(PullLeft(), 0.0f) << "a created voice is silent";

    audio.Play(voice);
    EXPECT_EQ(audio.GetVoiceState(voice), orv::audio::VoicePlaying);
    EXPECT_EQ(audio.GetActiveVoiceCount(), 1);
    const std::vector<float> first = Pull(3);
    EXPECT_EQ(first, (std::vector<float>{RampLeft(0), RampLeft(0) / 2, RampLeft(1), RampLeft(1) / 2, RampLeft(2),
                                         RampLeft(2) / 2}));
    audio.Play(voice); // playing: nothing changes
    EXPECT_EQ(PullLeft(), RampLeft(3));

    // Four frames have been read, so 476 remain and the rest of this pull is silence; the state
    // only turns to ended at the following Update.
    Pull(kFrames);
    audio.Update();
    EXPECT_EQ(audio.GetVoiceState(voice), orv::audio::VoiceEnded);
    EXPECT_EQ(audio.GetActiveVoiceCount(), 0);
    EXPECT_EQ(PullLeft(), 0.0f);

    audio.Play(voice);
    EXPECT_EQ(audio.GetVoiceState(voice), orv::audio::VoicePlaying);
    EXPECT_EQ(PullLeft(), RampLeft(0)) << "an ended voice plays again from its first frame";
}

TEST_F(AudioSystemTest, VoicesOfOneSoundKeepTheirOwnPositions)
{
    const VoiceHandle a = Started(ramp);
    Pull(100);
    const VoiceHandle b = Started(ramp);
    // Voice a has read 100 frames, so this frame mixes a's frame 100 with b's frame 0 by plain
    // addition, leaving the cursors at 101 and 1.
    EXPECT_EQ(PullLeft(), RampLeft(100) + RampLeft(0));
    EXPECT_EQ(audio.GetVoiceCursor(a), 101u);
    EXPECT_EQ(audio.GetVoiceCursor(b), 1u);

    // A voice that ended and is played again does not take over a position either.
    audio.Stop(a);
    // Voice b stood at frame 1, so 480 more frames carry it past its end.
    Pull(kFrames);
    audio.Update();
    ASSERT_EQ(audio.GetVoiceState(b), orv::audio::VoiceEnded);
    const VoiceHandle c = Started(ramp);
    Pull(50);
    audio.Play(b);
    // After 50 pulls voice c is at frame 50, while the replayed voice b starts again at 0 and does
    // not take c's position.
    EXPECT_EQ(PullLeft(), RampLeft(50) + RampLeft(0));
    (void)c;
}

TEST_F(AudioSystemTest, SeekPositionsTheVoiceOrWaitsForItsStart)
{
    const VoiceHandle voice = audio.CreateVoice(ramp, -1, 1.0f, 1.0f, false);
    // 200 / 48000 s is exactly frame 200.
    audio.Seek(voice, 200.0 / kRate);
    // Only a playing voice has a cursor; the seek time is kept and applied when the voice starts.
    EXPECT_EQ(audio.GetVoiceCursor(voice), std::nullopt) << "in the created state the time is only stored";
    EXPECT_EQ(PullLeft(), 0.0f);
    audio.Play(voice);
    EXPECT_EQ(PullLeft(), RampLeft(200));

    audio.Seek(voice, 10.0 / kRate);
    EXPECT_EQ(PullLeft(), RampLeft(10));
    // A time before the start counts as the start (never a wrapped-around frame number).
    audio.Seek(voice, -2.5);
    EXPECT_EQ(PullLeft(), RampLeft(0));
}

TEST_F(AudioSystemTest, VolumeScalesTheVoiceAtOnceAndBeforeItStarts)
{
    const VoiceHandle voice = audio.CreateVoice(ramp, -1, 0.5f, 1.0f, false);
    audio.Play(voice);
    EXPECT_EQ(PullLeft(), RampLeft(0) * 0.5f);
    audio.SetVolume(voice, 2.0f);
    EXPECT_EQ(PullLeft(), RampLeft(1) * 2.0f);
}

TEST_F(AudioSystemTest, ThirtyThreeVoicesPlayOnlyThirtyTwoUntilOneStops)
{
    std::vector<VoiceHandle> voices;
    for (int i = 0; i < AudioSystem::kMaxVoices; ++i) {
        voices.push_back(Started(ramp));
    }
    const VoiceHandle extra = audio.CreateVoice(ramp, -1, 1.0f, 1.0f, false);
    // kMaxVoices is 32; the refused Play leaves the voice in the created state instead of dropping
    // it.
    EXPECT_EQ(StdoutOf([&] { audio.Play(extra); }), "AudioSystem: voice limit (32) reached\n");
    EXPECT_EQ(audio.GetVoiceState(extra), orv::audio::VoiceCreated);
    EXPECT_EQ(audio.GetActiveVoiceCount(), 32);

    audio.Stop(voices.front());
    // Stopping a voice frees its slot, so the count goes back to 32 with the extra voice playing.
    EXPECT_EQ(StdoutOf([&] { audio.Play(extra); }), "");
    EXPECT_EQ(audio.GetVoiceState(extra), orv::audio::VoicePlaying);
    EXPECT_EQ(audio.GetActiveVoiceCount(), 32);
}

TEST_F(AudioSystemTest, HandlesNameOneVoiceOfOneGeneration)
{
    const VoiceHandle first = audio.CreateVoice(ramp, -1, 1.0f, 1.0f, false);
    const VoiceHandle second = audio.CreateVoice(ramp, -1, 1.0f, 1.0f, false);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 1u);
    // The upper 32 bits of a handle carry a generation, and this one does not match voice 0's, so
    // the handle names no voice and Play ignores it.
    const VoiceHandle laterGeneration = first | (VoiceHandle{1} << 32);
    EXPECT_EQ(audio.GetVoiceState(laterGeneration), std::nullopt);
    audio.Play(laterGeneration);
    EXPECT_EQ(audio.GetVoiceState(first), orv::audio::VoiceCreated);
    // The id 0xFFFFFFFF was never handed out, so the lookup finds nothing.
    EXPECT_EQ(audio.GetVoiceState(VoiceHandle{0xFFFFFFFFu}), std::nullopt);

    audio.Play(first);
    audio.Stop(first);
    // Stop removes the voice entirely, so its handle stops resolving instead of showing an ended
    // state.
    EXPECT_EQ(audio.GetVoiceState(first), std::nullopt);
    EXPECT_EQ(audio.GetActiveVoiceCount(), 0);
    audio.Stop(first); // the second stop finds nothing
    EXPECT_EQ(audio.GetVoiceState(second), orv::audio::VoiceCreated);
    EXPECT_EQ(audio.CreateVoice(ramp, -1, 1.0f, 1.0f, false), 2u) << "ids are never reused";
}

TEST_F(AudioSystemTest, LoopingVoiceNeverEnds)
{
    const VoiceHandle voice = audio.CreateVoice(ramp, -1, 1.0f, 1.0f, true);
    audio.Play(voice);
    // 1447 frames wrap the 480-frame sound three times (1440) with 7 over, so the next frame read
    // is frame 7.
    Pull(kFrames * 3 + 7);
    audio.Update();
    EXPECT_EQ(audio.GetVoiceState(voice), orv::audio::VoicePlaying);
    EXPECT_EQ(PullLeft(), RampLeft(7));
}

TEST_F(AudioSystemTest, VoicesThatCannotStartKeepTheirStateAndSaySo)
{
    // Sound -1 and sound 42 were never loaded; creating the voice succeeds and the failure only
    // shows when Play is called.
    const VoiceHandle none = audio.CreateVoice(-1, -1, 1.0f, 1.0f, false);
    const VoiceHandle unknown = audio.CreateVoice(42, -1, 1.0f, 1.0f, false);
    for (const VoiceHandle voice : {none, unknown}) {
        EXPECT_EQ(StdoutOf([&] { audio.Play(voice); }), "AudioSystem: sound not found\n");
        EXPECT_EQ(audio.GetVoiceState(voice), orv::audio::VoiceCreated);
    }

    // An unloaded sound plays on in the voices it has and starts no new one.
    const VoiceHandle playing = Started(ramp);
    // Unloading blocks new starts, but voices that are already playing keep their samples.
    audio.UnloadSound(ramp);
    const VoiceHandle late = audio.CreateVoice(ramp, -1, 1.0f, 1.0f, false);
    EXPECT_EQ(StdoutOf([&] { audio.Play(late); }), "AudioSystem: sound not found\n");
    EXPECT_EQ(PullLeft(), RampLeft(0));
    EXPECT_EQ(audio.GetVoiceState(playing), orv::audio::VoicePlaying);
}

// A sound whose left channel reaches -0.8 at frame 10 and whose right stays at 0.25.
std::vector<float> Peaked()
{
    std::vector<float> samples(kFrames * 2, 0.0f);
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        samples[i * 2 + 1] = 0.25f;
    }
    // Index 20 is frame 10's left; index 22 sets frame 11's left to 0.5, lower in magnitude, so
    // the meter has to keep the larger absolute peak and not the latest sample.
    samples[20] = -0.8f;
    samples[22] = 0.5f;
    return samples;
}

TEST_F(AudioSystemTest, MeterHoldsThePeakSinceTheLastUpdate)
{
    const std::int32_t master = audio.GetMasterBus();
    Pull(64);
    audio.Update();
    EXPECT_EQ(audio.GetBusMeter(master), (std::array<float, 2>{0.0f, 0.0f})) << "silence";

    const std::int32_t peaked = audio.LoadSound(files.Add("peaked.wav", FloatWav(2, kRate, Peaked())));
    Started(peaked);
    Pull(64);
    audio.Update();
    // The 64 pulled frames include frames 10 and 11; the left peak is the magnitude of -0.8 and
    // the right is the steady 0.25.
    EXPECT_EQ(audio.GetBusMeter(master), (std::array<float, 2>{0.8f, 0.25f}));
    // Each Update resets the peak, so with no frames pulled since the last one the meter reads
    // zero.
    audio.Update();
    EXPECT_EQ(audio.GetBusMeter(master), (std::array<float, 2>{0.0f, 0.0f})) << "nothing played since";
}

TEST(AudioSystemMono, OneChannelEngineMetersOnlyTheLeft)
{
    TestFiles files;
    AudioSystem audio(HandPulled(files.vfs, 1));
    EXPECT_EQ(audio.GetChannelCount(), 1u);
    const VoiceHandle voice = audio.CreateVoice(audio.LoadSound(files.Add("peaked.wav", FloatWav(2, kRate, Peaked()))),
                                                -1, 1.0f, 1.0f, false);
    audio.Play(voice);
    std::vector<float> out(64);
    // With one channel, 64 floats hold 64 frames.
    audio.ReadFrames(out);
    audio.Update();
    const std::array<float, 2> meter = audio.GetBusMeter(audio.GetMasterBus());
    EXPECT_GT(meter[0], 0.0f);
    EXPECT_EQ(meter[1], 0.0f);
}

TEST_F(AudioSystemTest, MuteAndSoloDecideEachBussGain)
{
    const std::int32_t master = audio.GetMasterBus();
    // The master bus takes id 0, so the first created bus is 1.
    const std::int32_t music = audio.CreateBus("MUSIC");
    EXPECT_EQ(music, 1);
    audio.SetBusVolume(music, 0.5f);
    // The gains are only recomputed on Update: a solo bus keeps its own volume, and every bus that
    // is not soloed drops to 0.
    audio.SetBusSolo(music, true);
    audio.Update();
    EXPECT_EQ(audio.GetBusGain(master), 0.0f);
    EXPECT_EQ(audio.GetBusGain(music), 0.5f);

    Started(ramp, master);
    Started(ramp, music);
    EXPECT_EQ(PullLeft(), RampLeft(0) * 0.5f) << "only the solo bus is heard";

    audio.SetBusMute(music, true);
    audio.Update();
    EXPECT_EQ(audio.GetBusGain(music), 0.0f) << "a muted solo bus is silent too";
    EXPECT_EQ(audio.GetBusGain(master), 0.0f);
    EXPECT_EQ(PullLeft(), 0.0f);

    audio.SetBusSolo(music, false);
    audio.SetBusMute(music, false);
    audio.Update();
    EXPECT_EQ(audio.GetBusGain(master), 1.0f);
    // Both voices are at frame 2, so master's gain of 1 plus music's 0.5 gives 1.5 times the
    // sample.
    EXPECT_EQ(PullLeft(), RampLeft(2) * 1.5f);
}

TEST_F(AudioSystemTest, VoicesWithoutABusOrWhoseBusWentPlayOnMaster)
{
    const std::int32_t master = audio.GetMasterBus();
    const std::int32_t effects = audio.CreateBus("FX");
    const VoiceHandle onEffects = audio.CreateVoice(ramp, effects, 1.0f, 1.0f, false);
    // A voice whose bus is destroyed falls back to master, and so does a voice created with bus
    // -1.
    audio.DestroyBus(effects);
    EXPECT_EQ(audio.GetBusGain(effects), std::nullopt);
    audio.DestroyBus(effects); // gone: nothing
    audio.DestroyBus(-1);
    audio.Play(onEffects);
    Started(ramp, -1);
    Pull(8);
    audio.Update();
    // Both voices read frames 0 to 7 of a rising ramp on master, so the left peak is their sum at
    // the last frame, frame 7.
    EXPECT_EQ(audio.GetBusMeter(master)[0], RampLeft(7) * 2.0f);
}

TEST(AudioSystemOnDevice, PlayingVoicesPositionIsReadWhileTheDeviceThreadMixes)
{
    // The machine's default device (the library's silent one where there is no sound card)
    // mixes on its own thread while this one reads the voice's position and stops it.
    TestFiles files;
    AudioSystem audio{orv::audio::AudioSystemDesc{.vfs = &files.vfs}};
    const std::uint32_t rate = audio.GetSampleRate();
    ASSERT_GT(rate, 0u);
    // rate * 2 floats is one second of stereo silence, which is long enough that the voice cannot
    // end during the loop.
    const std::int32_t second =
        audio.LoadSound(files.Add("second.wav", FloatWav(2, rate, std::vector<float>(rate * 2))));
    const VoiceHandle voice = audio.CreateVoice(second, -1, 1.0f, 1.0f, false);
    audio.Play(voice);
    std::uint64_t last = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The loop waits for 50 ms of playback or gives up at the ten-second deadline, checking on
    // each pass that the cursor read from this thread never goes backwards.
    while (last < rate / 20 && std::chrono::steady_clock::now() < deadline) {
        const std::optional<std::uint64_t> cursor = audio.GetVoiceCursor(voice);
        ASSERT_TRUE(cursor.has_value());
        EXPECT_GE(*cursor, last) << "the position runs backwards";
        last = *cursor;
        std::this_thread::yield();
    }
    EXPECT_GE(last, rate / 20) << "the device did not play the voice";
    // Staying under one second shows the voice has not run off its end.
    EXPECT_LT(last, rate);
    audio.Stop(voice);
    EXPECT_EQ(audio.GetVoiceState(voice), std::nullopt);
}

TEST(AudioSystemLog, StartsWithItsRateAndMasterBus)
{
    TestFiles files;
    std::unique_ptr<AudioSystem> audio;
    // Construction itself prints the ready line and creates the master bus, so the capture has to
    // wrap make_unique.
    const std::string log = StdoutOf([&] { audio = std::make_unique<AudioSystem>(HandPulled(files.vfs)); });
    EXPECT_EQ(log, "AudioSystem: ready (48000Hz, 2 ch)\nAudioSystem: bus [0] 'MASTER' created\n");
    EXPECT_EQ(audio->GetMasterBus(), 0);
}

} // namespace

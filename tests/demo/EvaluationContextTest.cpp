/*
 * Drives EvaluationContext::Commit with a recording VoiceControl and checks the voice calls it
 * makes for each frame's sound requests. Each Frame call queues requests, commits, checks that the
 * request list was emptied and returns only that frame's calls. Voices persist in the context
 * across frames, keyed by sound id, so consecutive Frame calls show how a playing sound is
 * levelled, moved, restarted or stopped. The last test covers the dummy context and the backend's
 * defaults.
 */
#include "runtime/demo/EvaluationContext.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace tarnel::demo;

// Records every voice operation as text.
class RecordingVoices final : public VoiceControl {
public:
    std::vector<std::string> calls;

    // This is why every expected create line shows "bus 0".
    std::int32_t GetMasterBus() override { return 0; }
    VoiceHandle CreateVoice(std::int32_t soundId, std::int32_t busId, float volume, float pitch, bool loop) override
    {
        // Pre-incremented, so the first voice is v1; a fresh RecordingVoices starts again at v1.
        const VoiceHandle voice = ++m_Next;
        calls.push_back(
            fmt::format("create {} bus {} vol {} pitch {} loop {} -> v{}", soundId, busId, volume, pitch, loop, voice));
        return voice;
    }
    void Play(VoiceHandle voice) override { calls.push_back(fmt::format("play v{}", voice)); }
    void SetVolume(VoiceHandle voice, float volume) override
    {
        calls.push_back(fmt::format("volume v{} {}", voice, volume));
    }
    void Seek(VoiceHandle voice, double seconds) override
    {
        calls.push_back(fmt::format("seek v{} {}", voice, seconds));
    }
    void Stop(VoiceHandle voice) override { calls.push_back(fmt::format("stop v{}", voice)); }
    bool HasEnded(VoiceHandle voice) override { return ended.contains(voice); }
    // A sound with no recorded length counts as 0 seconds long.
    double GetSoundSeconds(std::int32_t soundId) override
    {
        const auto length = soundSeconds.find(soundId);
        return length == soundSeconds.end() ? 0.0 : length->second;
    }

    // The voices that played their sound to the end, and the lengths of the sounds held.
    std::set<VoiceHandle> ended;
    std::map<std::int32_t, double> soundSeconds;

    // Returns the calls and leaves the list empty, so each frame sees only its own.
    std::vector<std::string> Take() { return std::exchange(calls, {}); }

private:
    VoiceHandle m_Next = 0;
};

using Calls = std::vector<std::string>;

class Commit : public testing::Test {
protected:
    RecordingVoices voices;
    EvaluationBackend backend;
    EvaluationContext context;

    void SetUp() override { backend.voices = &voices; }

    // SoundRequest initialisers are {gain, time, soundId}, as the expected calls show: {0.5f, 2.0,
    // 5} gives sound 5, volume 0.5 and a seek to 2.
    Calls Frame(std::initializer_list<SoundRequest> requests, bool play = true)
    {
        for (const SoundRequest& r : requests) {
            context.RequestSound(r.soundId, r.time, r.gain);
        }
        context.Commit(play, backend);
        EXPECT_TRUE(context.GetRequests().empty());
        return voices.Take();
    }
};

TEST_F(Commit, NewSoundIsCreatedLevelledStartedAndPositioned)
{
    // A new voice is created at volume 1, pitch 1 without looping, then set to the requested gain,
    // started, and only then moved to the requested time.
    EXPECT_EQ(Frame({{0.5f, 2.0, 5}}),
              (Calls{"create 5 bus 0 vol 1 pitch 1 loop false -> v1", "volume v1 0.5", "play v1", "seek v1 2"}));
    ASSERT_EQ(context.GetPlayingSounds().size(), 1u);
    EXPECT_EQ(context.GetPlayingSounds().at(5).voice, 1u);
}

TEST_F(Commit, SmoothTimeNeverSeeksAndAJumpDoes)
{
    Frame({{1.0f, 10.0, 5}});
    // Steps of 0.016 and 0.017 seconds don't seek; the 0.167-second step to 10.2 does, and the
    // seek comes before the volume.
    EXPECT_EQ(Frame({{1.0f, 10.016, 5}}), (Calls{"volume v1 1"}));
    EXPECT_EQ(Frame({{1.0f, 10.033, 5}}), (Calls{"volume v1 1"}));
    EXPECT_EQ(Frame({{1.0f, 10.2, 5}}), (Calls{"seek v1 10.2", "volume v1 1"}));
    // A change of gain alone never seeks.
    EXPECT_EQ(Frame({{0.25f, 10.21, 5}}), (Calls{"volume v1 0.25"}));
}

TEST_F(Commit, EndedVoiceStartsAgainAtARequestInsideItsSound)
{
    struct Case {
        const char* what;
        double previous; // the time requested while the voice played
        double time;     // the time requested after it ended
        Calls calls;
    };
    // The sound is 2 s long. 2.5 lies past it, so the voice is moved but not played, and -1.0 is
    // clamped to 0. Both 1.98 and 0.51 are small steps, yet only 0.51 restarts, so nearness to the
    // end also decides.
    const Case cases[] = {
        {"a later clip", 2.9, 0.25, {"seek v1 0.25", "volume v1 1", "play v1"}},
        {"a jump before the start", 2.9, -1.0, {"seek v1 0", "volume v1 1", "play v1"}},
        {"a jump into the last moments", 2.5, 1.95, {"seek v1 1.95", "volume v1 1", "play v1"}},
        {"a jump past the end", 0.5, 2.5, {"seek v1 2.5", "volume v1 1"}},
        {"ran ahead of its requests", 1.97, 1.98, {"volume v1 1"}},
        {"past the end", 2.1, 2.11, {"volume v1 1"}},
        // The sound ended while the previous frame's jump was being made: started one frame late.
        {"well inside, no jump", 0.5, 0.51, {"seek v1 0.51", "volume v1 1", "play v1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both objects are reset so every case starts from voice v1 and a 2-second sound.
        context = EvaluationContext();
        voices = RecordingVoices();
        voices.soundSeconds[5] = 2.0;
        Frame({{1.0f, c.previous, 5}});
        // The voice is marked ended only after the first frame has started it.
        voices.ended.insert(1);
        EXPECT_EQ(Frame({{1.0f, c.time, 5}}), c.calls);
        EXPECT_EQ(context.GetPlayingSounds().at(5).voice, 1u) << "the voice is kept";
    }
}

TEST_F(Commit, UnrequestedSoundStopsAndALaterRequestStartsAfresh)
{
    Frame({{1.0f, 1.0, 3}});
    // A frame with no request stops the voice and drops it; the next request creates v2 because
    // handles keep counting.
    EXPECT_EQ(Frame({}), (Calls{"stop v1"}));
    EXPECT_TRUE(context.GetPlayingSounds().empty());
    EXPECT_EQ(Frame({{1.0f, 4.0, 3}}),
              (Calls{"create 3 bus 0 vol 1 pitch 1 loop false -> v2", "volume v2 1", "play v2", "seek v2 4"}));
}

TEST_F(Commit, OnlyTheFirstRequestOfASoundCounts)
{
    EXPECT_EQ(Frame({{0.5f, 1.0, 7}, {0.9f, 3.0, 7}}),
              (Calls{"create 7 bus 0 vol 1 pitch 1 loop false -> v1", "volume v1 0.5", "play v1", "seek v1 1"}));
    // Only 0.6 at 1.05 counts: a small step from 1.0, so no seek, and the 9.0 request is ignored.
    EXPECT_EQ(Frame({{0.6f, 1.05, 7}, {0.9f, 9.0, 7}}), (Calls{"volume v1 0.6"}));
}

TEST_F(Commit, PlayFalseStopsEveryVoice)
{
    Frame({{1.0f, 0.0, 1}, {1.0f, 0.0, 2}});
    Calls stops = Frame({{1.0f, 0.0, 1}}, false);
    // Sorted because only the set of stops is checked, not their order.
    std::sort(stops.begin(), stops.end());
    EXPECT_EQ(stops, (Calls{"stop v1", "stop v2"}));
    EXPECT_TRUE(context.GetPlayingSounds().empty());
}

TEST_F(Commit, NegativeTimeSeeksToTheStart)
{
    EXPECT_EQ(Frame({{1.0f, -0.5, 2}}).back(), "seek v1 0");
}

TEST_F(Commit, SoundThatFailedToLoadGetsNoVoice)
{
    // Sound id -1 gets no voice; in the next frame only -1 is requested, so sound 3 counts as
    // unrequested and is stopped.
    EXPECT_EQ(Frame({{1.0f, 0.0, -1}, {0.5f, 0.0, 3}}),
              (Calls{"create 3 bus 0 vol 1 pitch 1 loop false -> v1", "volume v1 0.5", "play v1", "seek v1 0"}));
    EXPECT_EQ(Frame({{1.0f, 0.0, -1}}), (Calls{"stop v1"}));
}

TEST_F(Commit, WithoutVoicesOnlyClearsRequests)
{
    // With no voice control, Commit must still drain the requests and start nothing.
    backend.voices = nullptr;
    context.RequestSound(1, 0.0, 1.0f);
    context.Commit(true, backend);
    EXPECT_TRUE(context.GetRequests().empty());
    EXPECT_TRUE(context.GetPlayingSounds().empty());
}

TEST(DummyContext, IgnoresRequestsAndHasEveryCategory)
{
    RecordingVoices voices;
    EvaluationBackend backend;
    backend.voices = &voices;
    DummyEvaluationContext dummy;
    EvaluationContextBase& base = dummy;
    base.RequestSound(1, 0.0, 1.0f);
    base.Commit(true, backend);
    EXPECT_TRUE(voices.calls.empty());
    // Both the dummy and a default EvaluationContext enable every category bit, and a default
    // backend has a 16:9 aspect ratio.
    EXPECT_EQ(base.categoryMask, 0xFFFFFFFFu);
    EXPECT_EQ(EvaluationContext().categoryMask, 0xFFFFFFFFu);
    EXPECT_FLOAT_EQ(backend.aspectRatio, 16.0f / 9.0f);
}

} // namespace

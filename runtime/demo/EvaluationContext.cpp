#include "runtime/demo/EvaluationContext.h"

#include <algorithm>
#include <cmath>

namespace tarnel::demo {

namespace {

// Sounds have no position before their start.
double SoundTime(double time)
{
    return std::max(0.0, time);
}

// Whether a kept voice that played its sound to the end starts again for a request at
// soundTime: after a jump (a later clip, a seek back) at any time inside the sound, else
// only at a time more than the seek threshold before the sound's end, so that a voice which
// ran a little ahead of its requests to the end does not play its last moments twice.
bool StartsAgain(VoiceControl& voices, VoiceControl::VoiceHandle voice, std::int32_t soundId, double soundTime,
                 bool jumped)
{
    if (!voices.HasEnded(voice)) {
        return false;
    }
    const double margin = jumped ? 0.0 : EvaluationContext::kSeekThreshold;
    return soundTime + margin < voices.GetSoundSeconds(soundId);
}

} // namespace

void EvaluationContext::RequestSound(std::int32_t soundId, double time, float gain)
{
    if (soundId < 0) {
        return; // a sound that failed to load gets no voice
    }
    m_Requests.push_back(SoundRequest{gain, time, soundId});
}

void EvaluationContext::ClearRequests()
{
    m_Requests.clear();
}

void EvaluationContext::Commit(bool play, EvaluationBackend& backend)
{
    VoiceControl* voices = backend.voices;
    if (voices == nullptr) {
        ClearRequests();
        return;
    }
    if (!play) {
        for (const auto& [soundId, playing] : m_Playing) {
            voices->Stop(playing.voice);
        }
        m_Playing.clear();
        ClearRequests();
        return;
    }

    // The map is brought up to date in place (the same effects, in the same order, as building
    // a new map from the requests): a frame whose sounds keep playing allocates nothing.
    for (auto it = m_Playing.begin(); it != m_Playing.end();) {
        const std::int32_t soundId = it->first;
        PlayingSound& playing = it->second;
        const auto request = std::find_if(m_Requests.begin(), m_Requests.end(),
                                          [soundId](const SoundRequest& r) { return r.soundId == soundId; });
        if (request == m_Requests.end()) {
            voices->Stop(playing.voice);
            it = m_Playing.erase(it);
            continue;
        }
        const bool jumped = std::abs(request->time - playing.time) >= kSeekThreshold;
        const bool restart = StartsAgain(*voices, playing.voice, soundId, SoundTime(request->time), jumped);
        if (restart || jumped) {
            voices->Seek(playing.voice, SoundTime(request->time));
        }
        voices->SetVolume(playing.voice, request->gain);
        if (restart) {
            voices->Play(playing.voice); // from where the seek put it
        }
        playing.gain = request->gain;
        playing.time = request->time;
        ++it;
    }
    for (const SoundRequest& request : m_Requests) {
        if (m_Playing.contains(request.soundId)) {
            continue; // kept above, or an earlier request of this frame counted
        }
        const auto voice = voices->CreateVoice(request.soundId, voices->GetMasterBus(), 1.0f, 1.0f, false);
        m_Playing.emplace(request.soundId, PlayingSound{request.gain, request.time, voice});
        voices->SetVolume(voice, request.gain);
        voices->Play(voice);
        voices->Seek(voice, SoundTime(request.time));
    }
    ClearRequests();
}

} // namespace tarnel::demo

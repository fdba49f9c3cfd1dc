#pragma once

#include "runtime/demo/Evaluation.h"
#include "runtime/demo/VoiceControl.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace tarnel::demo {

struct SoundRequest {
    float gain = 1.0f;
    double time = 0.0; // seconds into the sound at which it should be playing now
    std::int32_t soundId = -1;
};

struct PlayingSound {
    float gain = 1.0f;
    double time = 0.0;
    VoiceControl::VoiceHandle voice = 0;
};

// Turns the sound requests of one frame into voices: a sound keeps its voice while it is
// requested every frame, is re-positioned only when its requested time jumps by 0.1 s or
// more (a voice that has played its sound to the end is started again when a later request
// lies inside the sound), and stops in the first frame nobody requests it.
class EvaluationContext final : public EvaluationContextBase {
public:
    static constexpr double kSeekThreshold = 0.1;

    // A negative sound id (a sound that failed to load) is not requested.
    void RequestSound(std::int32_t soundId, double time, float gain) override;
    void ClearRequests() override;
    // With play false every voice is stopped. Needs the backend's voices; without them the
    // commit only clears the requests.
    void Commit(bool play, EvaluationBackend& backend) override;

    const std::unordered_map<std::int32_t, PlayingSound>& GetPlayingSounds() const { return m_Playing; }
    const std::vector<SoundRequest>& GetRequests() const { return m_Requests; }

private:
    std::unordered_map<std::int32_t, PlayingSound> m_Playing;
    std::vector<SoundRequest> m_Requests;
};

} // namespace tarnel::demo

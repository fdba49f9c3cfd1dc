#pragma once

#include <miniaudio.h>

#include <atomic>

namespace orv::audio {

// A voice's data source: a decoded sound's interleaved stereo samples, read in place from the
// voice's own position. The device thread moves the position (reads, seeks, loops) and
// publishes it after each move, so the main thread may read it while the voice plays.
struct VoiceSamples {
    ma_data_source_base base{}; // first: the library sees a VoiceSamples as a data source
    const float* samples = nullptr;
    ma_uint64 frames = 0;
    ma_uint32 sampleRate = 0;
    std::atomic<ma_uint64> cursor{0};
};

// `samples` (frames x 2 floats at `sampleRate`) must outlive the source. Cannot fail.
void InitVoiceSamples(VoiceSamples& source, const float* samples, ma_uint64 frames, ma_uint32 sampleRate);
void UninitVoiceSamples(VoiceSamples& source);

} // namespace orv::audio

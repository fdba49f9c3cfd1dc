#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace orv::platform {
class Platform;
}

// Plays the production in the archive appended to executablePath (UTF-8) in a window of
// width x height, fullscreen on the primary monitor when asked. Runs on the main thread
// and returns when playback ends: after the first frame at or past the production's end,
// after a frame in which the window was asked to close or Escape was pressed. Failures
// leave as exceptions, once the GPU has finished the work already submitted.
void RunDemoStandalone(const char* executablePath, std::uint32_t width, std::uint32_t height, bool fullscreen);

// What one frame of the loop cost on the main thread.
struct StandaloneFrameStats {
    std::uint64_t index = 0;        // 0 for the first frame
    double time = 0.0;              // production time the frame was evaluated at, seconds
    double frameSeconds = 0.0;      // wall time from the start of the frame to after its present
    double beginFrameSeconds = 0.0; // wall time waiting in BeginFrame (frame slot, acquire)
    double presentSeconds = 0.0;    // wall time in Present
    // CPU time of the main thread in the frame outside BeginFrame and Present.
    double loopCpuSeconds = 0.0;
    // The parts of it: evaluating the timeline and running its commands (with the sound
    // commit and the material upload), and recording and submitting the command buffer.
    double evaluateCpuSeconds = 0.0;
    double recordCpuSeconds = 0.0;
    // Voices of the audio system with their sound brought up, after the frame's commit.
    std::int32_t voices = 0;
};

// Points at which a caller watches a run (tests and measurements); each is optional and
// runs on the main thread. Without them the loop measures nothing.
struct StandaloneHooks {
    // After each step of start-up, with its name and its wall time in seconds: where the time
    // to the first frame goes.
    std::function<void(std::string_view step, double seconds)> startUpStep;
    // After the splash frame was presented and the GPU is idle.
    std::function<void(orv::platform::Platform&)> splashShown;
    // After the warm-up loaded what the graphs reference, with its wall time in seconds.
    std::function<void(double seconds)> warmedUp;
    // After each frame was presented, before the end test.
    std::function<void(orv::platform::Platform&, const StandaloneFrameStats&)> framePresented;
    // After the last frame, once playback stopped its sounds: the voices still brought up.
    std::function<void(std::int32_t voices)> playbackEnded;
    // Above zero: frame i is evaluated at i x fixedStep seconds of production time instead
    // of the timer's, so that runs repeat frame for frame whatever the machine's speed.
    double fixedStep = 0.0;
};

void RunDemoStandaloneWithHooks(const char* executablePath, std::uint32_t width, std::uint32_t height, bool fullscreen,
                                const StandaloneHooks& hooks);

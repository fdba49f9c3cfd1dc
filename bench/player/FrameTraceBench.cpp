// The sample production frame by frame at fixed steps of production time (frame i at i x 0.1 s,
// so that every run evaluates the same frames, the clip starts at 2.5, 4, 6, 8, 8.5 and 10.5 s
// among them), at 320x180: what each frame costs the main thread outside its GPU waits.
// Reported after frame 0 (which builds what the first frame needs): the median, p95 and max,
// the max over the median, every frame above three times the median and the five worst
// frames, each with its time and the split of its cost between evaluating the timeline
// (commands included) and recording.
//
// With ORV_FRAME_TRACE_CLOCK set, each frame's start and end on CLOCK_MONOTONIC go to stderr
// ("frame INDEX START END CPU_MS"), to line frames up with a profile of the main thread taken
// on the same clock (perf record -k CLOCK_MONOTONIC -t PID).

#include "player/Standalone.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr double kStep = 0.1;
constexpr double kHitchFactor = 3.0;
constexpr std::size_t kWorstShown = 5;

double s_Quantile(std::vector<double> values, double fraction)
{
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5)];
}

double s_MonotonicSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void s_PrintFrame(const StandaloneFrameStats& f)
{
    std::printf("  frame %3llu  t = %5.2f s  %7.2f ms (evaluate %.2f, record %.2f)\n",
                static_cast<unsigned long long>(f.index), f.time, f.loopCpuSeconds * 1e3, f.evaluateCpuSeconds * 1e3,
                f.recordCpuSeconds * 1e3);
}

void s_PrintFrames(const std::vector<StandaloneFrameStats>& frames, double median)
{
    std::printf("frames after frame 0 above %.0fx the median (%.2f ms):\n", kHitchFactor, median * 1e3);
    for (std::size_t i = 1; i < frames.size(); ++i) {
        if (frames[i].loopCpuSeconds > kHitchFactor * median) {
            s_PrintFrame(frames[i]);
        }
    }
    std::vector<StandaloneFrameStats> worst(frames.begin() + (frames.empty() ? 0 : 1), frames.end());
    const std::size_t shown = std::min(kWorstShown, worst.size());
    std::partial_sort(worst.begin(), worst.begin() + static_cast<std::ptrdiff_t>(shown), worst.end(),
                      [](const auto& a, const auto& b) { return a.loopCpuSeconds > b.loopCpuSeconds; });
    std::printf("the %zu worst frames after frame 0:\n", shown);
    for (std::size_t i = 0; i < shown; ++i) {
        s_PrintFrame(worst[i]);
    }
    std::fflush(stdout);
}

void FrameTrace(benchmark::State& state)
{
    const bool printClock = std::getenv("ORV_FRAME_TRACE_CLOCK") != nullptr;
    std::vector<StandaloneFrameStats> frames;
    for (auto _ : state) {
        frames.clear();
        StandaloneHooks hooks;
        hooks.fixedStep = kStep;
        hooks.framePresented = [&](orv::platform::Platform&, const StandaloneFrameStats& stats) {
            frames.push_back(stats);
            if (printClock) {
                const double end = s_MonotonicSeconds();
                std::fprintf(stderr, "frame %llu %.6f %.6f %.3f\n", static_cast<unsigned long long>(stats.index),
                             end - stats.frameSeconds, end, stats.loopCpuSeconds * 1e3);
            }
        };
        RunDemoStandaloneWithHooks(ORV_STANDALONE, 320, 180, false, hooks);
    }
    std::vector<double> cpu;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        cpu.push_back(frames[i].loopCpuSeconds);
    }
    const double median = s_Quantile(cpu, 0.5);
    const double maximum = cpu.empty() ? 0.0 : *std::max_element(cpu.begin(), cpu.end());
    state.counters["frames"] = static_cast<double>(frames.size());
    state.counters["frame0_cpu_ms"] = frames.empty() ? 0.0 : frames[0].loopCpuSeconds * 1e3;
    state.counters["cpu_ms_median"] = median * 1e3;
    state.counters["cpu_ms_p95"] = s_Quantile(cpu, 0.95) * 1e3;
    state.counters["cpu_ms_max"] = maximum * 1e3;
    state.counters["max_over_median"] = median > 0.0 ? maximum / median : 0.0;
    s_PrintFrames(frames, median);
}
BENCHMARK(FrameTrace)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

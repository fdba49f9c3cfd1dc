// The player on the sample production (12 s, every node type, every asset kind) at 320x180:
// - StartUp: from the call to the splash on screen and to the first presented frame, and the
//   warm-up that loads every asset the graphs name in between. The first run also reports
//   both from the start of this process (cold: the program and the Vulkan driver loaded for
//   the first time).
// - FrameLoop: what one frame of the loop costs the main thread outside its GPU waits
//   (BeginFrame and Present), the waits themselves, and the whole frame on this device.

#include "engine/platform/Platform.h"
#include "player/Standalone.h"

#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 180;

using Clock = std::chrono::steady_clock;

double s_Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds since this process started (the kernel's start time, in clock ticks since boot).
double s_SinceProcessStart()
{
    std::ifstream stat("/proc/self/stat");
    std::string line;
    std::getline(stat, line);
    // Fields after the parenthesised command name; the start time is field 22.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i) {
        fields >> field;
    }
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double started = std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9 - started;
}

void StartUp(benchmark::State& state)
{
    static bool cold = true;
    double splashTotal = 0.0, firstFrameTotal = 0.0, warmUpTotal = 0.0;
    for (auto _ : state) {
        const auto start = Clock::now();
        double splash = 0.0, firstFrame = 0.0;
        StandaloneHooks hooks;
        hooks.warmedUp = [&](double seconds) { warmUpTotal += seconds; };
        hooks.splashShown = [&](orv::platform::Platform&) {
            splash = s_Since(start);
            if (cold) {
                state.counters["cold_process_to_splash_ms"] = s_SinceProcessStart() * 1e3;
            }
        };
        hooks.framePresented = [&](orv::platform::Platform& platform, const StandaloneFrameStats& stats) {
            if (stats.index != 0) {
                return;
            }
            firstFrame = s_Since(start);
            if (cold) {
                state.counters["cold_process_to_first_frame_ms"] = s_SinceProcessStart() * 1e3;
            }
            cold = false;
            glfwSetWindowShouldClose(platform.GetWindow(), GLFW_TRUE); // one frame is enough
        };
        RunDemoStandaloneWithHooks(ORV_STANDALONE, kWidth, kHeight, false, hooks);
        state.SetIterationTime(firstFrame);
        splashTotal += splash;
        firstFrameTotal += firstFrame;
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["call_to_splash_ms"] = splashTotal / runs * 1e3;
    state.counters["call_to_first_frame_ms"] = firstFrameTotal / runs * 1e3;
    state.counters["warm_up_loads_ms"] = warmUpTotal / runs * 1e3;
}
BENCHMARK(StartUp)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

double s_Mean(const std::vector<double>& values)
{
    if (values.empty()) {
        return 0.0;
    }
    return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

double s_Percentile(std::vector<double> values, double fraction)
{
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

void FrameLoop(benchmark::State& state)
{
    std::vector<double> cpu, frame, beginFrame, present;
    for (auto _ : state) {
        StandaloneHooks hooks;
        hooks.framePresented = [&](orv::platform::Platform&, const StandaloneFrameStats& stats) {
            cpu.push_back(stats.loopCpuSeconds);
            frame.push_back(stats.frameSeconds);
            beginFrame.push_back(stats.beginFrameSeconds);
            present.push_back(stats.presentSeconds);
        };
        RunDemoStandaloneWithHooks(ORV_STANDALONE, kWidth, kHeight, false, hooks);
        state.SetIterationTime(s_Mean(cpu));
    }
    state.counters["frames"] = static_cast<double>(cpu.size());
    state.counters["loop_cpu_us_mean"] = s_Mean(cpu) * 1e6;
    state.counters["loop_cpu_us_median"] = s_Percentile(cpu, 0.5) * 1e6;
    state.counters["loop_cpu_us_p95"] = s_Percentile(cpu, 0.95) * 1e6;
    state.counters["frame_ms_mean"] = s_Mean(frame) * 1e3;
    state.counters["begin_frame_ms_mean"] = s_Mean(beginFrame) * 1e3;
    state.counters["present_ms_mean"] = s_Mean(present) * 1e3;
}
BENCHMARK(FrameLoop)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

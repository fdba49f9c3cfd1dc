// The player on the sample production (12 s, every node type, every asset kind) at 320x180:
// - ExecToFirstFrame: from exec to the first presented frame of a fresh player process (this
//   program run with --first-frame, which stops after the second frame), beside vkcube drawing one
//   frame at the same size, both held to CPUs 0 and 1 (taskset -c 0,1), in alternating rounds.
//   Also the start-up trace of the player processes: each step's wall time, the CPU time of
//   all of the process's threads in it and the pages it touched for the first time (minor page
//   faults: device memory and everything else the process maps and writes).
// - FirstFrameShaderCache/WIDTH/HEIGHT/CPUS: exec to the first presented frame of fresh player
//   processes at that size on that many CPUs, first with the driver's on-disk shader cache empty
//   (a machine's first start, or its first after a driver update: every pipeline is compiled
//   anew), then with the cache that start filled (every later start).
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

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 180;
constexpr int kReportFd = 3; // where a --first-frame child writes its report
constexpr int kRounds = 7;

using Clock = std::chrono::steady_clock;

double s_Monotonic()
{
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

double s_Median(std::vector<double> values)
{
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

double s_LoadAverage()
{
    std::ifstream file("/proc/loadavg");
    double load = 0.0;
    file >> load;
    return load;
}

// Child mode: one player process that stops after its second presented frame, reporting on
// kReportFd each start-up step (name, wall seconds, CPU seconds of all threads, minor faults),
// the steady-clock time of the first frame, and the second frame as a step of its own (what the
// first frame does once shows beside it).
int s_RunFirstFrameChild(std::uint32_t width, std::uint32_t height)
{
    FILE* report = fdopen(kReportFd, "w");
    if (!report) {
        return 3;
    }
    const auto usage = [] {
        rusage now{};
        getrusage(RUSAGE_SELF, &now);
        const double cpu = static_cast<double>(now.ru_utime.tv_sec + now.ru_stime.tv_sec) +
                           static_cast<double>(now.ru_utime.tv_usec + now.ru_stime.tv_usec) * 1e-6;
        return std::pair(cpu, static_cast<double>(now.ru_minflt));
    };
    auto last = usage();
    StandaloneHooks hooks;
    hooks.startUpStep = [&](std::string_view step, double seconds) {
        const auto now = usage();
        std::fprintf(report, "step\t%.*s\t%.6f\t%.6f\t%.0f\n", static_cast<int>(step.size()), step.data(), seconds,
                     now.first - last.first, now.second - last.second);
        last = usage();
    };
    double frameStart = 0.0;
    hooks.warmedUp = [&](double) { frameStart = s_Monotonic(); };
    hooks.framePresented = [&](orv::platform::Platform& platform, const StandaloneFrameStats& stats) {
        const double now = s_Monotonic();
        const auto used = usage();
        std::fprintf(report, "step\t%s frame\t%.6f\t%.6f\t%.0f\n", stats.index == 0 ? "first" : "second",
                     now - frameStart, used.first - last.first, used.second - last.second);
        last = usage();
        frameStart = s_Monotonic();
        if (stats.index == 0) {
            std::fprintf(report, "first_frame\t%.6f\n", now);
        } else {
            glfwSetWindowShouldClose(platform.GetWindow(), GLFW_TRUE);
        }
        std::fflush(report);
    };
    RunDemoStandaloneWithHooks(ORV_STANDALONE, width, height, false, hooks);
    std::fclose(report);
    return 0;
}

struct ChildRun {
    double firstFrame = -1.0; // exec to the first presented frame, seconds (player only)
    double exit = 0.0;        // exec to the process's end (the player's after two frames), seconds
    std::vector<std::pair<std::string, std::vector<double>>> steps; // wall, cpu, faults
};

// Runs `args` under taskset -c CPUS (0,1 unless given) with standard output and error sent to
// /dev/null, the write end of a pipe as kReportFd and `extraEnv` added to the environment; parses
// what the child reports there.
ChildRun s_Spawn(const std::vector<std::string>& args, const std::string& cpus = "0,1",
                 const std::vector<std::string>& extraEnv = {})
{
    std::vector<std::string> command = {"taskset", "-c", cpus};
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : command) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> envStrings(extraEnv);
    std::vector<char*> envp;
    for (std::string& entry : envStrings) {
        envp.push_back(entry.data());
    }
    for (char** entry = environ; *entry; ++entry) {
        envp.push_back(*entry);
    }
    envp.push_back(nullptr);

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], kReportFd);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ChildRun run;
    const double start = s_Monotonic();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "taskset", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        throw std::runtime_error(std::string("cannot run ") + args.front());
    }
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof(buffer))) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.exit = s_Monotonic() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(args.front() + " failed");
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string kind, name;
        std::getline(fields, kind, '\t');
        if (kind == "first_frame") {
            double at = 0.0;
            fields >> at;
            run.firstFrame = at - start;
        } else if (kind == "step") {
            std::getline(fields, name, '\t');
            std::vector<double> values(3, 0.0);
            fields >> values[0] >> values[1] >> values[2];
            run.steps.emplace_back(name, values);
        }
    }
    return run;
}

std::string s_SelfPath()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

void ExecToFirstFrame(benchmark::State& state)
{
    const std::vector<std::string> vkcube = {
        "vkcube",           "--c", "1", "--width", std::to_string(kWidth), "--height", std::to_string(kHeight),
        "--suppress_popups"};
    const std::vector<std::string> player = {s_SelfPath(), "--first-frame"};
    std::vector<double> cube, first, exit, ratios;
    std::vector<std::string> order;
    std::map<std::string, std::vector<std::vector<double>>> steps;
    const double loadBefore = s_LoadAverage();
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            // Alternating which goes first, so that neither always follows the other.
            ChildRun c, p;
            if (round % 2 == 0) {
                c = s_Spawn(vkcube);
                p = s_Spawn(player);
            } else {
                p = s_Spawn(player);
                c = s_Spawn(vkcube);
            }
            cube.push_back(c.exit);
            first.push_back(p.firstFrame);
            exit.push_back(p.exit);
            ratios.push_back(p.firstFrame / c.exit);
            for (const auto& [name, values] : p.steps) {
                if (!steps.contains(name)) {
                    order.push_back(name);
                }
                steps[name].push_back(values);
            }
        }
        state.SetIterationTime(s_Median(first));
    }
    state.counters["vkcube_exec_to_exit_ms"] = s_Median(cube) * 1e3;
    state.counters["player_exec_to_first_frame_ms"] = s_Median(first) * 1e3;
    state.counters["player_exec_to_exit_ms"] = s_Median(exit) * 1e3;
    state.counters["ratio_first_frame_to_vkcube"] = s_Median(ratios);
    state.counters["load_before"] = loadBefore;
    state.counters["load_after"] = s_LoadAverage();
    // The trace, as medians over the rounds: one line per step.
    std::printf("start-up trace of the player (medians of %zu runs, 2 CPUs):\n", first.size());
    std::printf("  %-40s %9s %9s %9s\n", "step", "wall ms", "cpu ms", "faults");
    for (const std::string& name : order) {
        std::vector<double> wall, cpu, faults;
        for (const auto& values : steps[name]) {
            wall.push_back(values[0]);
            cpu.push_back(values[1]);
            faults.push_back(values[2]);
        }
        std::printf("  %-40s %9.1f %9.1f %9.0f\n", name.c_str(), s_Median(wall) * 1e3, s_Median(cpu) * 1e3,
                    s_Median(faults));
    }
    std::fflush(stdout);
}
BENCHMARK(ExecToFirstFrame)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A directory of its own for the driver's shader cache, removed with everything in it.
struct ShaderCacheDir {
    std::string path;
    ShaderCacheDir()
    {
        std::string pattern = "/tmp/orv-shader-cache-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            throw std::runtime_error("mkdtemp failed");
        }
        path = pattern;
    }
    ~ShaderCacheDir() { std::filesystem::remove_all(path); }
    ShaderCacheDir(const ShaderCacheDir&) = delete;
    ShaderCacheDir& operator=(const ShaderCacheDir&) = delete;
};

void FirstFrameShaderCache(benchmark::State& state)
{
    const std::string width = std::to_string(state.range(0));
    const std::string height = std::to_string(state.range(1));
    const std::string cpus = "0-" + std::to_string(state.range(2) - 1);
    const std::vector<std::string> player = {s_SelfPath(), "--first-frame", width, height};
    if (static_cast<long>(std::thread::hardware_concurrency()) < state.range(2)) {
        state.SkipWithError("fewer CPUs than asked for");
        return;
    }
    constexpr int kColdRounds = 3;
    std::vector<double> empty, filled;
    for (auto _ : state) {
        for (int round = 0; round < kColdRounds; ++round) {
            const ShaderCacheDir cache;
            // Mesa reads the cache's place from the environment; the first start fills it.
            const std::vector<std::string> env = {"MESA_SHADER_CACHE_DIR=" + cache.path};
            empty.push_back(s_Spawn(player, cpus, env).firstFrame);
            filled.push_back(s_Spawn(player, cpus, env).firstFrame);
        }
        state.SetIterationTime(s_Median(empty));
    }
    state.counters["empty_cache_first_frame_s"] = s_Median(empty);
    state.counters["filled_cache_first_frame_s"] = s_Median(filled);
    state.counters["load_after"] = s_LoadAverage();
}
BENCHMARK(FirstFrameShaderCache)
    ->Args({320, 180, 2})
    ->Args({1920, 1080, 2})
    ->Args({320, 180, 8})
    ->Args({1920, 1080, 8})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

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

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--first-frame") == 0) {
        if (argc == 4) {
            return s_RunFirstFrameChild(static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)),
                                        static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)));
        }
        return s_RunFirstFrameChild(kWidth, kHeight);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Start-up cost of reading the project file: a graph of many constant value nodes, each with
// one static pin, read from text into a project, beside the floor of splitting the same text
// into tokens. Warm: repeated in one process. Cold: the first read of a fresh process (the
// player reads its project once, into a heap that has not grown yet), each measured in a new
// process of this program, the reader's and the floor's in alternating rounds.
#include "data/TokenWriter.h"
#include "runtime/data/ProjectFile.h"
#include "runtime/demo/Project.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string MakeProjectText(std::uint64_t valueNodes)
{
    tarnel::test::TokenWriter w;
    w.S("- BEGIN PROJECT -").S("Reader benchmark").S("QVR").F(120.0f).U(1);
    w.S("- BEGIN TIMELINE -").S("Master").U(1);
    w.S("- BEGIN TRACK -").B(true).S("Values");
    w.S("- BEGIN NODEGRAPH -").U(0).U(valueNodes).U(0).U(valueNodes);
    for (std::uint64_t id = 0; id < valueNodes; ++id) {
        w.DataNodeRecord(3, 2, id, static_cast<float>(id), 0.0f);
        w.U(1).StaticFloat("value", static_cast<float>(id) * 0.5f);
        w.Links({~0ull});
    }
    w.U(0).S("- END NODEGRAPH -");
    w.U(1).S("- BEGIN CLIP -").F(0.0f).F(10.0f).F(1.0f).U(0).S("- END CLIP -");
    w.S("- END TRACK -").S("- END TIMELINE -").S("- END PROJECT -");
    return w.Text();
}

void BM_ReadProject(benchmark::State& state)
{
    const std::string text = MakeProjectText(static_cast<std::uint64_t>(state.range(0)));
    for (auto _ : state) {
        tarnel::demo::Project project;
        tarnel::data::ReadProjectText(project, text, "/project.ovp");
        benchmark::DoNotOptimize(project);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["file_bytes"] = static_cast<double>(text.size());
}

// The floor: the text split into its tokens (a string up to its closing quote, any other
// token up to the next white space), every token parsed as a number with std::from_chars,
// nothing stored.
void SplitTokens(const std::string& text)
{
    float sum = 0.0f;
    std::size_t strings = 0;
    const char* at = text.data();
    const char* const end = at + text.size();
    while (at < end) {
        if (*at == '"') {
            for (++at; at < end && *at != '"'; ++at) {
                at += *at == '\\' ? 1 : 0;
            }
            ++at;
            ++strings;
        } else {
            const char* start = at;
            while (at < end && *at != '\n' && *at != ' ') {
                ++at;
            }
            float value = 0.0f;
            std::from_chars(start, at, value);
            sum += value;
        }
        ++at; // the separator
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(strings);
}

void BM_SplitTokensFloor(benchmark::State& state)
{
    const std::string text = MakeProjectText(static_cast<std::uint64_t>(state.range(0)));
    for (auto _ : state) {
        SplitTokens(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// --- Cold: one measurement per fresh process ---

constexpr const char* kChildFlag = "--cold-child";

// The file read whole into a string of its size, as the player reads it from the archive.
std::string ReadFileText(const char* path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string text(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    return text;
}

long MinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// In a child: reads the file (untimed), then times one read of it ("read") or one split of
// it ("split") and prints the seconds and the page faults taken meanwhile (first touches of
// memory the process had not used yet).
int RunChild(const char* what, const char* path)
{
    const std::string text = ReadFileText(path);
    const long faults = MinorFaults();
    const auto start = std::chrono::steady_clock::now();
    if (std::strcmp(what, "read") == 0) {
        tarnel::demo::Project project;
        tarnel::data::ReadProjectText(project, text, "/project.ovp");
        benchmark::DoNotOptimize(project);
    } else {
        SplitTokens(text);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.9f %ld\n", seconds, MinorFaults() - faults);
    return 0;
}

struct ColdRun {
    double seconds = -1.0; // negative when the child failed
    double faults = 0.0;
};

// Runs this program as a child measuring `what` on the file.
ColdRun RunColdChild(const char* what, const std::string& path)
{
    int out[2];
    if (pipe(out) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<char*> argv{self.data(), const_cast<char*>(kChildFlag), const_cast<char*>(what),
                            const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string printed;
    char buffer[64];
    for (ssize_t n; (n = read(out[0], buffer, sizeof(buffer))) > 0;) {
        printed.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    ColdRun run;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(printed.c_str(), "%lf %lf", &run.seconds, &run.faults) != 2) {
        return {};
    }
    return run;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Each iteration: a fresh process reads the project once, another splits it once (the order
// alternating between iterations). Reports both medians, their ratio and the page faults each
// took while timed.
void BM_ReadProjectColdProcess(benchmark::State& state)
{
    const std::string path =
        (std::filesystem::temp_directory_path() / ("orv-reader-bench-" + std::to_string(getpid()) + ".ovp")).string();
    std::ofstream(path, std::ios::binary) << MakeProjectText(static_cast<std::uint64_t>(state.range(0)));
    std::vector<double> reads, splits, readFaults, splitFaults;
    for (auto _ : state) {
        const bool readFirst = reads.size() % 2 == 0;
        const ColdRun first = RunColdChild(readFirst ? "read" : "split", path);
        const ColdRun second = RunColdChild(readFirst ? "split" : "read", path);
        const ColdRun& read = readFirst ? first : second;
        const ColdRun& split = readFirst ? second : first;
        if (read.seconds < 0.0 || split.seconds < 0.0) {
            state.SkipWithError("a measuring process failed");
            break;
        }
        reads.push_back(read.seconds);
        splits.push_back(split.seconds);
        readFaults.push_back(read.faults);
        splitFaults.push_back(split.faults);
        state.SetIterationTime(read.seconds);
    }
    std::filesystem::remove(path);
    state.counters["cold_read_ms"] = Median(reads) * 1e3;
    state.counters["cold_split_ms"] = Median(splits) * 1e3;
    state.counters["cold_ratio"] = Median(splits) > 0.0 ? Median(reads) / Median(splits) : 0.0;
    state.counters["read_faults"] = Median(readFaults);
    state.counters["split_faults"] = Median(splitFaults);
}

} // namespace

BENCHMARK(BM_ReadProject)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitTokensFloor)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadProjectColdProcess)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(9)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], kChildFlag) == 0) {
        return RunChild(argv[2], argv[3]);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

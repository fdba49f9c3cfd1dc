// Start-up cost of reading the project file: a graph of many constant value nodes, each with
// one static pin, read from text into a project, beside the floor of splitting the same text
// into tokens. Warm: repeated in one process. Cold: the first read of a fresh process (the
// player reads its project once, into a heap that has not grown yet), each measured in a new
// process of this program, the reader's and the floor's in alternating rounds.
#include "data/TokenWriter.h"
#include "runtime/data/ProjectFile.h"
#include "runtime/demo/Project.h"

#include "bench/SelfProcess.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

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
    const std::string text = orv::bench::ReadFileText(path);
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

// Each iteration: a fresh process reads the project once, another splits it once (the order
// alternating between iterations). Reports both medians, their ratio and the page faults each
// took while timed.
void BM_ReadProjectColdProcess(benchmark::State& state)
{
    using orv::bench::ChildMeasure;
    using orv::bench::Median;
    const std::string path =
        (std::filesystem::temp_directory_path() / ("orv-reader-bench-" + std::to_string(getpid()) + ".ovp")).string();
    std::ofstream(path, std::ios::binary) << MakeProjectText(static_cast<std::uint64_t>(state.range(0)));
    const auto [reads, splits] =
        orv::bench::RunSelfInTurns(state, {{{kChildFlag, "read", path}, {kChildFlag, "split", path}}});
    std::filesystem::remove(path);
    const double split = Median(splits, &ChildMeasure::seconds);
    state.counters["cold_read_ms"] = Median(reads, &ChildMeasure::seconds) * 1e3;
    state.counters["cold_split_ms"] = split * 1e3;
    state.counters["cold_ratio"] = split > 0.0 ? Median(reads, &ChildMeasure::seconds) / split : 0.0;
    state.counters["read_faults"] = Median(reads, &ChildMeasure::faults);
    state.counters["split_faults"] = Median(splits, &ChildMeasure::faults);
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

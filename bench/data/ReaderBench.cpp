// Start-up cost of reading the project file: a graph of many constant value nodes, each with
// one static pin, read from text into a project.
#include "data/TokenWriter.h"
#include "runtime/data/ProjectFile.h"
#include "runtime/demo/Project.h"

#include <benchmark/benchmark.h>

#include <charconv>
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

} // namespace

BENCHMARK(BM_ReadProject)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

// The floor: the same text split into its tokens (a string up to its closing quote, any other
// token up to the next white space), every token parsed as a number with std::from_chars,
// nothing stored.
void BM_SplitTokensFloor(benchmark::State& state)
{
    const std::string text = MakeProjectText(static_cast<std::uint64_t>(state.range(0)));
    for (auto _ : state) {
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
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SplitTokensFloor)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

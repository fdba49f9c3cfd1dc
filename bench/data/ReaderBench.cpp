// Start-up cost of reading the project file: a graph of many constant value nodes, each with
// one static pin, read from text into a project.
#include "data/TokenWriter.h"
#include "runtime/data/ProjectFile.h"
#include "runtime/demo/Project.h"

#include <benchmark/benchmark.h>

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

// Loading a font on the CPU (the loader's Build: table checks, glyph generation, packing,
// kerning) for DejaVu Sans and for the slowest font of Debian's font packages found here, EB
// Garamond Initials (large decorative capitals of cubic curves): the glyphs generated on the
// calling thread alone, as before, and shared among one thread per CPU the process may use
// (threads: 0). The atlas is the same either way. And fonts written by fontTools at a tenth of
// the loader's work budget, which take about a tenth of the longest time a font within the
// budget may take on one core: one whose glyph is thin contours side by side that every line
// across it crosses, and one of six glyphs of 52,000 small triangles in cells of 6 x 6 texels,
// shown in turn by all the characters (one such glyph shown by all takes a sixth of that).

#include "assets/FileBytes.h"
#include "engine/assets/fonts/TtfFontLoader.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using orv::assets::loaders::TtfFontLoader;

void s_Build(benchmark::State& state, const char* path)
{
    const std::vector<std::byte> bytes = orv::assets::test::ReadFileBytes(path);
    const auto threads = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(TtfFontLoader::Build(path, bytes, threads));
    }
}

// One thread, then one per CPU.
void s_Threads(benchmark::internal::Benchmark* bench)
{
    bench->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
}

} // namespace

// A font of make_detailed_font.py, built on one thread: its work as a fraction of the budget,
// and the CPU time of one unit of it.
void s_MadeFont(benchmark::State& state, const char* arguments)
{
    const std::vector<std::byte> bytes = orv::assets::test::ScriptFontBytes(
        ORV_BENCH_SOURCE_DIR, std::filesystem::temp_directory_path(), "make_detailed_font.py", arguments);
    const auto work = static_cast<double>(TtfFontLoader::FieldWork("made.ttf", bytes));
    for (auto _ : state) {
        benchmark::DoNotOptimize(TtfFontLoader::Build("made.ttf", bytes, 1));
    }
    state.counters["budget"] = work / static_cast<double>(TtfFontLoader::kFieldWorkBudget);
    state.counters["per_unit"] =
        benchmark::Counter(work, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(s_Build, DejaVuSans, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")->Apply(s_Threads);
BENCHMARK_CAPTURE(s_Build, EBGaramondInitials, "/usr/share/fonts/opentype/ebgaramond/EBGaramond-Initials.otf")
    ->Apply(s_Threads)
    ->Iterations(2);
BENCHMARK_CAPTURE(s_MadeFont, StripesTenthOfTheBudget, "stripes 1520")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(s_MadeFont, CrowdedTenthOfTheBudget, "crowded 6500 8 6")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(s_MadeFont, CrowdedOneGlyph, "crowded 6500 8 1")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->MeasureProcessCPUTime();

// Loading a font on the CPU (the loader's Build: table checks, glyph generation, packing,
// kerning) for DejaVu Sans and for the slowest font of Debian's font packages found here, EB
// Garamond Initials (large decorative capitals of cubic curves): the glyphs generated on the
// calling thread alone, as before, and shared among one thread per CPU the process may use
// (threads: 0). The atlas is the same either way.

#include "assets/FileBytes.h"
#include "engine/assets/loaders/TtfFontLoader.h"

#include <benchmark/benchmark.h>

#include <cstddef>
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

BENCHMARK_CAPTURE(s_Build, DejaVuSans, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")->Apply(s_Threads);
BENCHMARK_CAPTURE(s_Build, EBGaramondInitials, "/usr/share/fonts/opentype/ebgaramond/EBGaramond-Initials.otf")
    ->Apply(s_Threads)
    ->Iterations(2);

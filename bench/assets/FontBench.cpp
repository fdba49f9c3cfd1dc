// Loading a font on the CPU (the loader's Build: table checks, glyph generation, packing,
// kerning) for DejaVu Sans and for the slowest font of Debian's font packages found here, EB
// Garamond Initials (large decorative capitals of cubic curves): the glyphs generated on the
// calling thread alone, as before, and shared among one thread per CPU the process may use
// (threads: 0). The atlas is the same either way.

#include "engine/assets/loaders/TtfFontLoader.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using orv::assets::loaders::TtfFontLoader;

std::vector<std::byte> s_ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot open " + path + " (scripts/install-deps.sh installs it)");
    }
    const std::vector<char> chars((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::byte> bytes(chars.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
        bytes[i] = static_cast<std::byte>(chars[i]);
    }
    return bytes;
}

void s_Build(benchmark::State& state, const char* path)
{
    const std::vector<std::byte> bytes = s_ReadFile(path);
    const auto threads = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(TtfFontLoader::Build(path, bytes, threads));
    }
}

} // namespace

BENCHMARK_CAPTURE(s_Build, DejaVuSans, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(s_Build, EBGaramondInitials, "/usr/share/fonts/opentype/ebgaramond/EBGaramond-Initials.otf")
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(2);

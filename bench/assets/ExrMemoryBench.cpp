// What decoding EXR files at the image loader's memory limit holds at once. Each file is
// decoded once in a child process, beside "counted_MiB", what the loader counts for the file
// before decoding it (which may not pass 1024 MiB):
// - "heap_MiB": the most the decode held at once from malloc, each block as the chunk malloc
//   takes for it (this binary replaces malloc, over glibc's own, to follow every block: the
//   decoder's, zlib's, operator new's); "uncounted_KiB" is how far it passed the count
//   (negative while the count holds);
// - "rss_MiB": how far the process's resident memory rose above what it held before (the
//   file's bytes already read). The kernel keeps that count per CPU and reads it roughly, so
//   the figure is good to about 0.5 MiB (Small64x64FloatNone, which holds 0.05 MiB).
// The time is the decode's. The files are written by
// tests/assets/images/fixtures/exr/make_exr_limit_files.py into the folder named first:
//   make_exr_limit_files.py DIR && bench_exr_memory DIR [benchmark options]

#include "engine/assets/images/exr/ExrLayoutCheck.h"
#include "engine/assets/images/ImageLoaders.h"

#include "HeapCount.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace {

namespace loaders = orv::assets::loaders;

std::filesystem::path g_Folder;

// A line of /proc/self/status ("VmRSS", "VmHWM") in bytes.
long long s_Status(const char* field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field) && line[std::strlen(field)] == ':') {
            return std::stoll(line.substr(std::strlen(field) + 1)) * 1024;
        }
    }
    return -1;
}

struct Measure {
    double seconds = 0;
    long long heapBytes = 0; // the most held from malloc at once during the decode
    long long rssBytes = 0;  // resident memory's rise during the decode
    bool constant = false;   // every texel holds the file's one value
    char error[512] = {};    // what the decode threw, or why the child gave no measure
};

// Decodes in a child process, whose peak resident memory starts from what it holds.
Measure s_DecodeInChild(const std::vector<std::byte>& bytes)
{
    int channel[2];
    if (pipe(channel) != 0) {
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        malloc_trim(0); // what the parent's malloc keeps of freed blocks goes before the start
        std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from here
        const long long before = s_Status("VmRSS");
        const long long heldBefore = orv::bench::StartHeapPeak();
        const auto start = std::chrono::steady_clock::now();
        orv::assets::DecodedImage image;
        Measure measure;
        try {
            image = loaders::ExrImageLoader::Decode("/limit.exr", bytes);
        } catch (const std::exception& error) {
            std::strncpy(measure.error, error.what(), sizeof(measure.error) - 1);
        }
        measure.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        measure.heapBytes = orv::bench::HeapPeak() - heldBefore;
        measure.rssBytes = s_Status("VmHWM") - before;
        const auto* texels = reinterpret_cast<const float*>(image.texels.data());
        const std::size_t count = image.texels.size() / sizeof(float);
        measure.constant = count > 0;
        for (std::size_t i = 1; i < count; ++i) {
            measure.constant = measure.constant && texels[i] == texels[0];
        }
        _exit(write(channel[1], &measure, sizeof(measure)) == sizeof(measure) ? 0 : 1);
    }
    close(channel[1]);
    Measure measure;
    const bool read = ::read(channel[0], &measure, sizeof(measure)) == sizeof(measure);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        measure = {};
        std::snprintf(measure.error, sizeof(measure.error), "the child ended with status %d", status);
    }
    return measure;
}

// Decodes a small file of each layout and compression first, so that the code the decodes
// run is resident before any child measures its memory.
void s_WarmUp()
{
    static const bool warm = [] {
        for (const char* name :
             {"scanline-float-none.exr", "scanline-half-rle.exr", "scanline-half-zip1-alpha.exr",
              "scanline-float-zip16.exr", "order-decreasing-piz.exr", "tiled-float-none-64x64.exr",
              "tiled-half-zip-4x4.exr", "tiled-half-piz-mipmap-down.exr", "tiled-float-rle-ripmap-up.exr"}) {
            std::ifstream in(std::filesystem::path(ORV_BENCH_SOURCE_DIR) / "tests/assets/images/fixtures/exr" / name,
                             std::ios::binary);
            const std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            (void)loaders::ExrImageLoader::Decode(name, std::as_bytes(std::span(chars)));
        }
        return true;
    }();
    (void)warm;
}

// `name` in the folder of the large files, or the tests' fixtures when `fixture`.
void s_Decode(benchmark::State& state, const char* name, bool fixture)
{
    s_WarmUp();
    const std::filesystem::path folder =
        fixture ? std::filesystem::path(ORV_BENCH_SOURCE_DIR) / "tests/assets/images/fixtures/exr" : g_Folder;
    std::ifstream in(folder / name, std::ios::binary);
    const std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (chars.empty()) {
        state.SkipWithError("no file: run tests/assets/images/fixtures/exr/make_exr_limit_files.py FOLDER first");
        return;
    }
    std::vector<std::byte> bytes(chars.size());
    std::memcpy(bytes.data(), chars.data(), chars.size());
    const auto layout = loaders::ReadExrLayout(bytes);
    if (!layout) {
        state.SkipWithError(layout.error().c_str());
        return;
    }
    constexpr double kMiB = 1024.0 * 1024.0;
    for (auto _ : state) {
        const Measure measure = s_DecodeInChild(bytes);
        if (measure.error[0] != '\0') {
            state.SkipWithError(measure.error);
            return;
        }
        if (!measure.constant && !fixture) {
            state.SkipWithError("the texels are not the file's one value");
            return;
        }
        state.SetIterationTime(measure.seconds);
        state.counters["heap_MiB"] = static_cast<double>(measure.heapBytes) / kMiB;
        state.counters["rss_MiB"] = static_cast<double>(measure.rssBytes) / kMiB;
    }
    const auto counted =
        static_cast<double>(loaders::PeakLoadBytes(layout->memory, layout->width * layout->height * 16));
    state.counters["counted_MiB"] = counted / kMiB;
    state.counters["uncounted_KiB"] = (state.counters["heap_MiB"] * kMiB - counted) / 1024;
    state.counters["file_MiB"] = static_cast<double>(bytes.size()) / kMiB;
}

void s_Options(benchmark::internal::Benchmark* bench)
{
    bench->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
}

// The measure's own noise: a 64x64 file of the tests.
BENCHMARK_CAPTURE(s_Decode, Small64x64FloatNone, "tiled-float-none-64x64.exr", true)->Apply(s_Options);
BENCHMARK_CAPTURE(s_Decode, Tile16FloatNone3663, "tile16-none.exr", false)->Apply(s_Options);
BENCHMARK_CAPTURE(s_Decode, Tile16FloatRle2364, "tile16-rle.exr", false)->Apply(s_Options);
BENCHMARK_CAPTURE(s_Decode, Tile16FloatZips2364, "tile16-zips.exr", false)->Apply(s_Options);
BENCHMARK_CAPTURE(s_Decode, Tile16FloatZip2364, "tile16-zip.exr", false)->Apply(s_Options);
BENCHMARK_CAPTURE(s_Decode, Tile16FloatPiz2362, "tile16-piz.exr", false)->Apply(s_Options);
BENCHMARK_CAPTURE(s_Decode, Tiles64x64Of16FloatZip3648, "tiles64-16-zip.exr", false)->Apply(s_Options);
BENCHMARK_CAPTURE(s_Decode, RipmapFloatRgbaZip3457, "ripmap-float-zip.exr", false)->Apply(s_Options);
BENCHMARK_CAPTURE(s_Decode, Scanline16FloatZip8192x1638, "scanline16-zip.exr", false)->Apply(s_Options);
BENCHMARK_CAPTURE(s_Decode, ScanlineHalfRgbaZip8192x5461, "scanline-half-zip.exr", false)->Apply(s_Options);
BENCHMARK_CAPTURE(s_Decode, TileFloatRgbaZip8192x2730, "tile-float-zip.exr", false)->Apply(s_Options);

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: %s FOLDER [benchmark options]\n", argv[0]);
        return 2;
    }
    g_Folder = argv[1];
    argv[1] = argv[0];
    int count = argc - 1;
    benchmark::Initialize(&count, argv + 1);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

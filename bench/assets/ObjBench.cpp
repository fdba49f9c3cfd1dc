// Splitting OBJ faces into triangles, where it costs most:
// - ObjParse: the OBJ parser's bare parse of each file, the floor for any import;
// - ObjImport: the loader's CPU half (parse, face lines, triangulation, welding, tangents).
// Files: one face of a million corners walking 100,000 places strewn over a square in shuffled
// rounds, each written once or twice a round (no ear anywhere, every step a read of far
// memory), refused once the file's triangulation work is spent; a circle of a million corners;
// one comb-shaped face of 10,000 corners, which the parser splits unsoundly and which is split
// anew by ear clipping; 2,000 circles of 500 corners each, a large but ordinary file; a grid of
// 250,000 quads; a noisy outline of 100,000 corners (a coastline); 200 round pads of 2,000
// corners; two such coastlines side by side; a square of side 10,000 with a 20,000-corner hole
// of radius 0.05 joined to it by a seam (small detail in a large face); a pinwheel of 4,000
// petals about one hub, passed through again and again; a square walked round 250,000 times as
// one face; and a disc of radius 0.05 whose 50,000 corners are jittered by a fifth of it, with
// an arm out to x = 10,000 (detail far finer than the largest coordinate's rounding).
// "refused" counts the imports that ended in the loader's error.
// - ObjModel: a model of ordinary faces (0: a bumpy torus of 32,768 quads; 1: a bumpy sphere of
//   65,024 triangles, both written as modelling programs write them; 2: the file named by
//   ORV_OBJ_MODEL, skipped without it), parsed by the OBJ parser with its own split into
//   triangles and imported by the loader, taking turns; the counters give the processor time of
//   each and "ratio", the import's over the parser's.
// - ObjModelFreshProcess: the same models loaded as the player loads a file, once in a fresh
//   process: each round loads it in a new process of this program by the loader and in another by
//   the parser (from the same bytes in memory), taking turns; the counters give the median
//   processor time (user and system, with the page faults' work) and page faults of each load,
//   and "ratio", the import's median over the parser's. bench/assets/pair_obj_triangles.py pairs
//   a model's triangles into quads, as a modelling program writes them.

#include "engine/assets/meshes/ObjMeshLoader.h"

#include "assets/meshes/ObjParse.h"
#include "bench/SelfProcess.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <numeric>
#include <random>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <time.h>

namespace {

using orv::assets::loaders::ObjMeshLoader;

enum File {
    kShuffledWalk,
    kMillionCircle,
    kComb,
    kManyCircles,
    kQuadGrid,
    kCoastline,
    kPads,
    kTwoCoastlines,
    kSmallHole,
    kPinwheel,
    kSquareWalkedRound,
    kDiscWithFarArm,
    kFiles
};

void s_Circle(std::ostringstream& text, int corners, double x)
{
    for (int k = 0; k < corners; ++k) {
        const double angle = 2.0 * std::numbers::pi * k / corners;
        text << "v " << x + std::cos(angle) << ' ' << std::sin(angle) << " 0\n";
    }
}

// A closed outline about a circle of radius 1,000 around (x, 0), its radius off by up to 10% at
// each corner.
void s_Coastline(std::ostringstream& text, int corners, unsigned seed, double x)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> noise(900.0, 1100.0);
    for (int k = 0; k < corners; ++k) {
        const double angle = 2.0 * std::numbers::pi * k / corners;
        const double radius = noise(random);
        text << "v " << x + radius * std::cos(angle) << ' ' << radius * std::sin(angle) << " 0\n";
    }
}

// A square of side 10,000 around the origin, then a hole of radius 0.05 at its centre walked
// clockwise from the corner nearest the square's first corner: corners 1 to 4 and 5 to 4 + `hole`.
void s_SquareWithHole(std::ostringstream& text, int hole)
{
    text << "v -5000 -5000 0\nv 5000 -5000 0\nv 5000 5000 0\nv -5000 5000 0\n";
    for (int k = 0; k < hole; ++k) {
        const double angle = 1.25 * std::numbers::pi - 2.0 * std::numbers::pi * k / hole;
        text << "v " << 0.05 * std::cos(angle) << ' ' << 0.05 * std::sin(angle) << " 0\n";
    }
    text << "f 1 2 3 4 1";
    for (int k = 0; k < hole; ++k) {
        text << ' ' << 5 + k;
    }
    text << " 5\n";
}

// 100,000 places strewn over the unit square, then one face of a million corners that walks
// them in shuffled rounds, each place written once or twice a round.
void s_ShuffledWalk(std::ostringstream& text)
{
    constexpr int kPlaces = 100000;
    std::mt19937 random(1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int k = 0; k < kPlaces; ++k) {
        text << "v " << unit(random) << ' ' << unit(random) << " 0\n";
    }
    std::vector<int> round(kPlaces);
    std::iota(round.begin(), round.end(), 1);
    text << 'f';
    for (int written = 0; written < 1000000;) {
        std::shuffle(round.begin(), round.end(), random);
        for (std::size_t k = 0; k < round.size() && written < 1000000; ++k) {
            for (unsigned times = 1 + random() % 2; times > 0 && written < 1000000; --times, ++written) {
                text << ' ' << round[k];
            }
        }
    }
    text << '\n';
}

// A hub at the origin and `petals` petals about it on a circle of radius 1: f 1 2 3 1 4 5 ...
void s_Pinwheel(std::ostringstream& text, int petals)
{
    text << "v 0 0 0\n";
    for (int k = 0; k < petals; ++k) {
        for (const double part : {0.1, 0.9}) {
            const double angle = 2.0 * std::numbers::pi * (k + part) / petals;
            text << "v " << std::cos(angle) << ' ' << std::sin(angle) << " 0\n";
        }
    }
    text << 'f';
    for (int k = 0; k < petals; ++k) {
        text << " 1 " << 2 + 2 * k << ' ' << 3 + 2 * k;
    }
    text << '\n';
}

// A disc of radius 0.05 about (0.5, 0.5), its `corners` jittered by up to a fifth of its radius,
// with an arm of width 0.000002 out to x = 10,000 along y = 0.5.
void s_DiscWithFarArm(std::ostringstream& text, int corners)
{
    std::mt19937 random(1);
    std::uniform_real_distribution<double> jitter(0.8, 1.2);
    const double start = std::asin(1e-6 / 0.05);
    text << "v 10000 0.499999 0\nv 10000 0.500001 0\n";
    for (int k = 0; k < corners; ++k) {
        const double angle = start + k * (2.0 * std::numbers::pi - 2.0 * start) / (corners - 1);
        const double radius = k == 0 || k == corners - 1 ? 0.05 : 0.05 * jitter(random);
        text << "v " << 0.5 + radius * std::cos(angle) << ' ' << 0.5 + radius * std::sin(angle) << " 0\n";
    }
}

void s_Face(std::ostringstream& text, int first, int corners)
{
    text << 'f';
    for (int k = 0; k < corners; ++k) {
        text << ' ' << first + k;
    }
    text << '\n';
}

std::string s_Write(File file)
{
    std::ostringstream text;
    text.precision(9);
    switch (file) {
    case kShuffledWalk:
        s_ShuffledWalk(text);
        break;
    case kSquareWalkedRound:
        text << "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf";
        for (int k = 0; k < 250000; ++k) {
            text << " 1 2 3 4";
        }
        text << '\n';
        break;
    case kPinwheel:
        s_Pinwheel(text, 4000);
        break;
    case kDiscWithFarArm:
        s_DiscWithFarArm(text, 50000);
        s_Face(text, 1, 50002);
        break;
    case kMillionCircle:
        s_Circle(text, 1000000, 0.0);
        s_Face(text, 1, 1000000);
        break;
    case kComb: // teeth 10 high along x, closed along the bottom
        for (int k = 0; k < 4999; ++k) {
            text << "v " << k << " 0 0\nv " << k + 0.5 << " 10 0\n";
        }
        text << "v 4999 0 0\nv 4999 -1 0\nv 0 -1 0\n";
        s_Face(text, 1, 10001);
        break;
    case kManyCircles:
        for (int c = 0; c < 2000; ++c) {
            s_Circle(text, 500, 3.0 * c);
        }
        for (int c = 0; c < 2000; ++c) {
            s_Face(text, 1 + 500 * c, 500);
        }
        break;
    case kCoastline:
        s_Coastline(text, 100000, 3, 0.0);
        s_Face(text, 1, 100000);
        break;
    case kTwoCoastlines:
        s_Coastline(text, 100000, 3, 0.0);
        s_Coastline(text, 100000, 4, 3000.0);
        s_Face(text, 1, 100000);
        s_Face(text, 100001, 100000);
        break;
    case kSmallHole:
        s_SquareWithHole(text, 20000);
        break;
    case kPads:
        for (int c = 0; c < 200; ++c) {
            s_Circle(text, 2000, 3.0 * c);
        }
        for (int c = 0; c < 200; ++c) {
            s_Face(text, 1 + 2000 * c, 2000);
        }
        break;
    case kQuadGrid:
        for (int y = 0; y <= 500; ++y) {
            for (int x = 0; x <= 500; ++x) {
                text << "v " << x << ' ' << 0.1 * std::sin(x * 0.1) << ' ' << y << '\n';
            }
        }
        for (int y = 0; y < 500; ++y) {
            for (int x = 0; x < 500; ++x) {
                const int i = 1 + y * 501 + x;
                text << "f " << i << ' ' << i + 501 << ' ' << i + 502 << ' ' << i + 1 << '\n';
            }
        }
        break;
    case kFiles:
        break;
    }
    return text.str();
}

const std::string& s_File(File file)
{
    static std::vector<std::string> files(kFiles);
    if (files[file].empty()) {
        files[file] = s_Write(file);
    }
    return files[file];
}

void BM_ObjParse(benchmark::State& state)
{
    const std::string& text = s_File(static_cast<File>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(orv::assets::test::ParseObj(text, false).parsed);
    }
    state.counters["file_MB"] = static_cast<double>(text.size()) / 1e6;
}

// Imports `text` at each iteration, counting the imports refused.
void s_ImportEach(benchmark::State& state, const std::string& text)
{
    int refused = 0;
    std::size_t triangles = 0;
    for (auto _ : state) {
        try {
            triangles = ObjMeshLoader::Import("/bench.obj", std::as_bytes(std::span(text.data(), text.size())), 0)
                            .indices.size() /
                        3;
        } catch (const std::runtime_error&) {
            ++refused;
        }
    }
    state.counters["file_MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["refused"] = refused;
    state.counters["triangles"] = static_cast<double>(triangles);
}

void BM_ObjImport(benchmark::State& state)
{
    s_ImportEach(state, s_File(static_cast<File>(state.range(0))));
}

void s_Files(benchmark::internal::Benchmark* bench)
{
    bench->ArgNames({"file"})
        ->Arg(kShuffledWalk)
        ->Arg(kMillionCircle)
        ->Arg(kComb)
        ->Arg(kManyCircles)
        ->Arg(kQuadGrid)
        ->Arg(kCoastline)
        ->Arg(kPads)
        ->Arg(kTwoCoastlines)
        ->Arg(kSmallHole)
        ->Arg(kPinwheel)
        ->Arg(kSquareWalkedRound)
        ->Arg(kDiscWithFarArm);
    bench->Unit(benchmark::kMillisecond)->Iterations(3);
}

BENCHMARK(BM_ObjParse)->Apply(s_Files);
BENCHMARK(BM_ObjImport)->Apply(s_Files);

// Long thin bands, one face each, whose ears lie at their ends and along their sides where they
// turn out (ObjBandImport): bands of width 0.5 between two spirals, out along r = 1 + t and
// back along r = 1.5 + t (angle t), of 25 turns in 100,000 corners, 50 turns in 200,000 and
// half a turn in 400,000; bands of width 0.5 along the wave y = sin(x * 2 pi / 8), 300 waves in
// 200,000 corners and 10 waves in 800,000; and a comb of 100 teeth 0.5 wide and 100 long, 500
// corners along each side, bowed by 0.1.
enum Band { kSpiralBand25, kSpiralBand50, kWavyBand, kLongTeeth, kHalfTurnBand, kTenWaves };

void s_SpiralBand(std::ostringstream& text, double turns, int corners)
{
    const int each = corners / 2;
    const double end = 2.0 * std::numbers::pi * turns;
    for (int k = 0; k < corners; ++k) {
        const double t = end * (k < each ? k : corners - 1 - k) / (each - 1);
        const double r = (k < each ? 1.0 : 1.5) + t;
        text << "v " << r * std::cos(t) << ' ' << r * std::sin(t) << " 0\n";
    }
    s_Face(text, 1, corners);
}

void s_WavyBand(std::ostringstream& text, int waves, int corners)
{
    const int each = corners / 2;
    for (int k = 0; k < corners; ++k) {
        const double x = 8.0 * waves * (k < each ? k : corners - 1 - k) / (each - 1);
        const double slope = std::numbers::pi / 4.0 * std::cos(x * std::numbers::pi / 4.0);
        const double offset = (k < each ? -0.25 : 0.25) / std::sqrt(1.0 + slope * slope);
        text << "v " << x - offset * slope << ' ' << std::sin(x * std::numbers::pi / 4.0) + offset << " 0\n";
    }
    s_Face(text, 1, corners);
}

// Teeth from right to left, each up its right side and down its left, then the bottom.
void s_LongTeeth(std::ostringstream& text, int teeth, int along)
{
    for (int k = teeth - 1; k >= 0; --k) {
        for (const double side : {0.5, 0.0}) {
            for (int j = 0; j < along; ++j) {
                const double y = 100.0 * (side > 0.0 ? j : along - 1 - j) / (along - 1);
                text << "v " << k + side + 0.1 * std::sin(std::numbers::pi * y / 100.0) << ' ' << y << " 0\n";
            }
        }
    }
    text << "v 0 -1 0\nv " << teeth - 0.5 << " -1 0\n";
    s_Face(text, 1, 2 * teeth * along + 2);
}

const std::string& s_BandFile(Band band)
{
    static std::string files[kTenWaves + 1];
    if (files[band].empty()) {
        std::ostringstream text;
        text.precision(9);
        switch (band) {
        case kSpiralBand25:
            s_SpiralBand(text, 25, 100000);
            break;
        case kSpiralBand50:
            s_SpiralBand(text, 50, 200000);
            break;
        case kWavyBand:
            s_WavyBand(text, 300, 200000);
            break;
        case kLongTeeth:
            s_LongTeeth(text, 100, 500);
            break;
        case kHalfTurnBand:
            s_SpiralBand(text, 0.5, 400000);
            break;
        case kTenWaves:
            s_WavyBand(text, 10, 800000);
            break;
        }
        files[band] = text.str();
    }
    return files[band];
}

void BM_ObjBandImport(benchmark::State& state)
{
    s_ImportEach(state, s_BandFile(static_cast<Band>(state.range(0))));
}

BENCHMARK(BM_ObjBandImport)
    ->ArgNames({"band"})
    ->Arg(kSpiralBand25)
    ->Arg(kSpiralBand50)
    ->Arg(kWavyBand)
    ->Arg(kLongTeeth)
    ->Arg(kHalfTurnBand)
    ->Arg(kTenWaves)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// A surface of `rows` x `columns` corners about the z axis, closed round both ways (a torus)
// or only round the axis (a sphere, pole to pole), its radius rippled; written with six
// decimals, as modelling programs write them, and as quads or split into triangles.
std::string s_Surface(bool torus, int rows, int columns, bool quads)
{
    std::ostringstream text;
    text.setf(std::ios::fixed);
    text.precision(6);
    text << "# " << (torus ? "torus" : "sphere") << "\no surface\n";
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const double u = 2.0 * std::numbers::pi * c / columns;
            const double v = torus ? 2.0 * std::numbers::pi * r / rows : std::numbers::pi * (r + 0.5) / rows;
            const double ripple = 1.0 + 0.05 * std::sin(7.0 * u) * std::sin(5.0 * v);
            const double radius = torus ? 1.0 + 0.4 * ripple * std::cos(v) : ripple * std::sin(v);
            const double z = torus ? 0.4 * ripple * std::sin(v) : ripple * std::cos(v);
            text << "v " << radius * std::cos(u) << ' ' << radius * std::sin(u) << ' ' << z << '\n';
        }
    }
    const int faceRows = torus ? rows : rows - 1;
    for (int r = 0; r < faceRows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const int a = 1 + r * columns + c;
            const int b = 1 + r * columns + (c + 1) % columns;
            const int d = 1 + ((r + 1) % rows) * columns + c;
            const int e = 1 + ((r + 1) % rows) * columns + (c + 1) % columns;
            if (quads) {
                text << "f " << a << ' ' << b << ' ' << e << ' ' << d << '\n';
            } else {
                text << "f " << a << ' ' << b << ' ' << e << "\nf " << a << ' ' << e << ' ' << d << '\n';
            }
        }
    }
    return text.str();
}

std::string s_Model(int model)
{
    if (model == 0) {
        return s_Surface(true, 128, 256, true);
    }
    if (model == 1) {
        return s_Surface(false, 128, 256, false);
    }
    const char* path = std::getenv("ORV_OBJ_MODEL");
    if (!path) {
        return {};
    }
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The processor time of the whole process, in milliseconds.
double s_ProcessMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

void BM_ObjModel(benchmark::State& state)
{
    const std::string text = s_Model(static_cast<int>(state.range(0)));
    if (text.empty()) {
        state.SkipWithError("ORV_OBJ_MODEL names no model file");
        return;
    }
    const auto bytes = std::as_bytes(std::span(text.data(), text.size()));
    double parser = 0.0;
    double import = 0.0;
    for (auto _ : state) {
        const double start = s_ProcessMilliseconds();
        benchmark::DoNotOptimize(orv::assets::test::ParseObj(text, true).parsed);
        const double parsed = s_ProcessMilliseconds();
        benchmark::DoNotOptimize(ObjMeshLoader::Import("/model.obj", bytes, 0).indices.size());
        parser += parsed - start;
        import += s_ProcessMilliseconds() - parsed;
    }
    const auto rounds = static_cast<double>(state.iterations());
    state.counters["file_MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["parser_ms"] = parser / rounds;
    state.counters["import_ms"] = import / rounds;
    state.counters["ratio"] = import / parser;
}

BENCHMARK(BM_ObjModel)->ArgNames({"model"})->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

constexpr const char* kLoadOnceFlag = "--load-once";

// The process's processor time (user and system), in seconds, and its page faults.
orv::bench::ChildMeasure s_Usage()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), static_cast<double>(usage.ru_minflt + usage.ru_majflt)};
}

// In a fresh process: reads the file (untimed), then loads it once, by the loader ("import") or
// by the parser with its own split into triangles ("parser", from the same bytes in memory),
// and prints the processor time and the page faults the load took.
int s_LoadOnce(const char* how, const char* path)
{
    const std::string text = orv::bench::ReadFileText(path);
    const auto bytes = std::as_bytes(std::span(text.data(), text.size()));
    const orv::bench::ChildMeasure before = s_Usage();
    if (std::strcmp(how, "import") == 0) {
        const orv::render::MeshData data = ObjMeshLoader::Import("/model.obj", bytes, 0);
        benchmark::DoNotOptimize(data.indices.data());
    } else {
        const orv::assets::test::ParsedObj parsed = orv::assets::test::ParseObj(text, true);
        benchmark::DoNotOptimize(parsed.parsed);
    }
    const orv::bench::ChildMeasure after = s_Usage();
    std::printf("%.9f %.0f\n", after.seconds - before.seconds, after.faults - before.faults);
    return 0;
}

// A model loaded as the player loads it, once in a fresh process: each iteration loads it in
// one new process by the loader and in another by the parser (which first alternating), and
// the counters give the median processor time and page faults of each and the ratio of the
// medians, the import's over the parser's.
void BM_ObjModelFreshProcess(benchmark::State& state)
{
    using orv::bench::ChildMeasure;
    using orv::bench::Median;
    const std::string text = s_Model(static_cast<int>(state.range(0)));
    if (text.empty()) {
        state.SkipWithError("ORV_OBJ_MODEL names no model file");
        return;
    }
    const std::string path =
        (std::filesystem::temp_directory_path() / ("orv-obj-bench-" + std::to_string(getpid()) + ".obj")).string();
    std::ofstream(path, std::ios::binary) << text;
    const auto [imports, parsers] =
        orv::bench::RunSelfInTurns(state, {{{kLoadOnceFlag, "import", path}, {kLoadOnceFlag, "parser", path}}});
    std::filesystem::remove(path);
    const double parser = Median(parsers, &ChildMeasure::seconds);
    state.counters["file_MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["parser_ms"] = parser * 1e3;
    state.counters["import_ms"] = Median(imports, &ChildMeasure::seconds) * 1e3;
    state.counters["ratio"] = parser > 0.0 ? Median(imports, &ChildMeasure::seconds) / parser : 0.0;
    state.counters["parser_faults"] = Median(parsers, &ChildMeasure::faults);
    state.counters["import_faults"] = Median(imports, &ChildMeasure::faults);
}

BENCHMARK(BM_ObjModelFreshProcess)
    ->ArgNames({"model"})
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], kLoadOnceFlag) == 0) {
        return s_LoadOnce(argv[2], argv[3]);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

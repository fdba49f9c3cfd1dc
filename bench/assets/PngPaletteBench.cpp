// What checking a palette PNG's indices before stb decodes it costs: a 4096x4096 8-bit palette
// image of 200 entries (whose data the loader inflates and unfilters once to check every index,
// then stb decodes it again) beside the same pixels with a full palette of 256 entries (whose
// indices need no check), and the check alone. Rows are filtered with none, sub and up in turn,
// the pixels a noisy gradient, so that zlib's share is about what a real picture's would be.
#include "engine/assets/images/ImageLoaders.h"
#include "engine/assets/images/StbInputCheck.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::byte>;

constexpr std::uint32_t kSide = 4096;

void Append(Bytes& out, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::byte*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

void AppendBigEndian(Bytes& out, std::uint32_t value)
{
    const std::array<std::uint8_t, 4> bytes = {static_cast<std::uint8_t>(value >> 24),
                                               static_cast<std::uint8_t>(value >> 16),
                                               static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    Append(out, bytes.data(), bytes.size());
}

void AppendChunk(Bytes& out, const char* type, const std::vector<std::uint8_t>& data)
{
    AppendBigEndian(out, static_cast<std::uint32_t>(data.size()));
    Append(out, type, 4);
    Append(out, data.data(), data.size());
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    AppendBigEndian(out, static_cast<std::uint32_t>(crc));
}

// The rows of indices below `entries`, filtered with none, sub and up in turn (their filter
// byte first), deflated.
std::vector<std::uint8_t> ImageData(unsigned entries)
{
    std::vector<std::uint8_t> raw;
    raw.reserve((kSide + 1) * kSide);
    std::vector<std::uint8_t> above(kSide, 0);
    std::vector<std::uint8_t> row(kSide);
    std::uint32_t noise = 12345;
    for (std::uint32_t y = 0; y < kSide; ++y) {
        for (std::uint32_t x = 0; x < kSide; ++x) {
            noise = noise * 1103515245 + 12345;
            row[x] = static_cast<std::uint8_t>(((x + y) / 41 + (noise >> 30)) % entries);
        }
        const std::uint8_t filter = y % 3 == 0 ? 0 : y % 3 == 1 ? 1 : 2;
        raw.push_back(filter);
        for (std::uint32_t x = 0; x < kSide; ++x) {
            const std::uint8_t predictor = filter == 1 ? (x > 0 ? row[x - 1] : 0) : filter == 2 ? above[x] : 0;
            raw.push_back(static_cast<std::uint8_t>(row[x] - predictor));
        }
        above = row;
    }
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> deflated(size);
    if (compress2(deflated.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK) {
        throw std::runtime_error("compress2 failed");
    }
    deflated.resize(size);
    return deflated;
}

Bytes PalettePng(unsigned entries)
{
    Bytes png;
    const std::array<std::uint8_t, 8> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Append(png, signature.data(), signature.size());
    std::vector<std::uint8_t> header(13, 0);
    for (int i = 0; i < 4; ++i) {
        header[i] = header[4 + i] = static_cast<std::uint8_t>(kSide >> (24 - 8 * i));
    }
    header[8] = 8; // bits
    header[9] = 3; // palette
    AppendChunk(png, "IHDR", header);
    std::vector<std::uint8_t> palette(3 * entries);
    for (unsigned i = 0; i < palette.size(); ++i) {
        palette[i] = static_cast<std::uint8_t>(i * 7);
    }
    AppendChunk(png, "PLTE", palette);
    AppendChunk(png, "IDAT", ImageData(200));
    AppendChunk(png, "IEND", {});
    return png;
}

const Bytes& File(unsigned entries)
{
    static const Bytes checked = PalettePng(200);
    static const Bytes full = PalettePng(256);
    return entries == 256 ? full : checked;
}

void BM_DecodePalettePng(benchmark::State& state)
{
    const Bytes& file = File(static_cast<unsigned>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(orv::assets::loaders::StbImageLoader::Decode("/bench.png", file));
    }
    state.counters["file_MiB"] = static_cast<double>(file.size()) / (1 << 20);
}
BENCHMARK(BM_DecodePalettePng)->Arg(200)->Arg(256)->Unit(benchmark::kMillisecond);

void BM_CheckPaletteIndices(benchmark::State& state)
{
    const Bytes& file = File(200);
    for (auto _ : state) {
        benchmark::DoNotOptimize(orv::assets::loaders::FindPngDataFault(file));
    }
}
BENCHMARK(BM_CheckPaletteIndices)->Unit(benchmark::kMillisecond);

} // namespace

// What checking a PNG's image data before stb decodes it costs (the loader inflates it with
// zlib once, then stb inflates it again): a 4096x4096 8-bit palette image of 200 entries, whose
// rows are also unfiltered to check every index, the same pixels with a full palette of 256
// entries, whose indices need no check, and a 4096x4096 RGBA image; each decoded whole
// (argument: the palette's entries, 0 for RGBA) and checked alone. Rows are filtered with
// none, sub and up in turn, the samples a noisy gradient, so that zlib's share is about what a
// real picture's would be.
#include "engine/assets/images/ImageLoaders.h"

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

// The rows of samples below `levels`, `channels` to a pixel, filtered with none, sub and up in
// turn (their filter byte first), deflated.
std::vector<std::uint8_t> ImageData(unsigned channels, unsigned levels)
{
    const std::size_t rowBytes = std::size_t{kSide} * channels;
    std::vector<std::uint8_t> raw;
    raw.reserve((rowBytes + 1) * kSide);
    std::vector<std::uint8_t> above(rowBytes, 0);
    std::vector<std::uint8_t> row(rowBytes);
    std::uint32_t noise = 12345;
    for (std::uint32_t y = 0; y < kSide; ++y) {
        for (std::size_t x = 0; x < rowBytes; ++x) {
            noise = noise * 1103515245 + 12345;
            row[x] = static_cast<std::uint8_t>(((x / channels + y) / 41 + x % channels * 50 + (noise >> 30)) % levels);
        }
        const std::uint8_t filter = y % 3;
        raw.push_back(filter);
        for (std::size_t x = 0; x < rowBytes; ++x) {
            const std::uint8_t left = x >= channels ? row[x - channels] : 0;
            const std::uint8_t predictor = filter == 1 ? left : filter == 2 ? above[x] : 0;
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

// A palette image of `entries` entries (its pixels use the first 200), or an RGBA image for 0.
Bytes Png(unsigned entries)
{
    Bytes png;
    const std::array<std::uint8_t, 8> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Append(png, signature.data(), signature.size());
    std::vector<std::uint8_t> header(13, 0);
    for (int i = 0; i < 4; ++i) {
        header[i] = header[4 + i] = static_cast<std::uint8_t>(kSide >> (24 - 8 * i));
    }
    header[8] = 8;                   // bits
    header[9] = entries > 0 ? 3 : 6; // palette or RGBA
    AppendChunk(png, "IHDR", header);
    if (entries > 0) {
        std::vector<std::uint8_t> palette(3 * entries);
        for (unsigned i = 0; i < palette.size(); ++i) {
            palette[i] = static_cast<std::uint8_t>(i * 7);
        }
        AppendChunk(png, "PLTE", palette);
    }
    AppendChunk(png, "IDAT", entries > 0 ? ImageData(1, 200) : ImageData(4, 256));
    AppendChunk(png, "IEND", {});
    return png;
}

// The benchmarks' argument: the palette's entries, 0 for RGBA.
const Bytes& File(benchmark::State& state)
{
    static const Bytes checked = Png(200);
    static const Bytes full = Png(256);
    static const Bytes rgba = Png(0);
    return state.range(0) == 200 ? checked : state.range(0) == 256 ? full : rgba;
}

void BM_DecodePng(benchmark::State& state)
{
    const Bytes& file = File(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(orv::assets::loaders::StbImageLoader::Decode("/bench.png", file));
    }
    state.counters["file_MiB"] = static_cast<double>(file.size()) / (1 << 20);
}
BENCHMARK(BM_DecodePng)->Arg(200)->Arg(256)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace

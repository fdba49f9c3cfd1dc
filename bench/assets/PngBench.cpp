// PNG decoding by the image loader beside libpng's own decode of the same file, in one run, and
// what the image loaders hold at once for each kind of file they take.
//
// BM_Png/KIND/SIDE: each iteration decodes the file four times, in turn: by the loader (to 8-bit
// RGBA texels); by libpng's png_read_image to 8-bit RGBA with libpng's own transformations
// (expand, strip 16, grey to RGB, add alpha), the same picture the loader gives; by
// png_read_image into rows of the file's own samples, unchanged (the least work libpng's decode
// does, 1 to 6 bytes a pixel); and by libpng's simplified API to 8-bit RGBA. Each decodes into
// texels of the loader's kind (huge pages where the kernel gives them). "loader_ms",
// "libpng_ms", "raw_ms" and "simplified_ms" are their median processor times (the loader and
// libpng's RGBA decode taking turns to go first), "ratio" is loader_ms / libpng_ms and
// "ratio_least" the same of their least times. "loader_MiB" and "libpng_MiB" are
// the most each held at once from malloc (its picture included), "counted_MiB" what the loader counts before it
// decodes. The kinds: a noisy gradient in RGB ("rgb"), RGBA and grey, full-range noise ("grain"), a palette of 200
// entries (its indices checked), 16-bit RGB and interlaced (Adam7) RGB; sides 4096 and 8192. The files are made first
// (about a minute), with libpng's default filters and zlib level 6, as most writers make them.
//
// BM_LoadMemory/KIND: the most the loader holds at once for large files of each kind it takes,
// beside what it counts ("held_MiB", "counted_MiB"): PNG (8-bit RGBA, 16-bit RGB, Adam7),
// JPEG (baseline 4:2:0 and 4:4:4, progressive 4:4:4, written by ImageMagick's convert), BMP,
// TGA, PNM, Radiance, a PNG and a JPEG under the .hdr name (converted to float), a PNG refused
// once all but its last row are read (its image data cut short), and Photoshop files of 8 and
// 16 bits, RGB and RGBA, raw and run-length (written by convert).
#include "engine/assets/images/ImageLoaders.h"
#include "engine/assets/images/stb/StbDecoderMemory.h"
#include "engine/assets/images/stb/StbRoute.h"
#include "engine/assets/images/png/PngDecoder.h"

#include "HeapCount.h"

#include <benchmark/benchmark.h>
#include <png.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <ctime>
#include <cstring>
#include <fmt/format.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::byte>;
constexpr double kMiB = 1024.0 * 1024.0;

struct Kind {
    const char* name;
    int colour; // libpng's colour type
    int depth;
    bool interlaced;
};

constexpr Kind kKinds[] = {
    {"rgb", PNG_COLOR_TYPE_RGB, 8, false},   {"grain", PNG_COLOR_TYPE_RGB, 8, false},
    {"rgba", PNG_COLOR_TYPE_RGBA, 8, false}, {"palette", PNG_COLOR_TYPE_PALETTE, 8, false},
    {"grey", PNG_COLOR_TYPE_GRAY, 8, false}, {"rgb16", PNG_COLOR_TYPE_RGB, 16, false},
    {"adam7", PNG_COLOR_TYPE_RGB, 8, true},
};

// A sample of channel `c` at (x, y): a gradient with a little noise, or full-range noise.
std::uint32_t Sample(const Kind& kind, std::uint32_t x, std::uint32_t y, unsigned c, std::uint32_t& noise)
{
    noise = noise * 1103515245 + 12345;
    if (std::string_view(kind.name) == "grain") {
        return noise >> 16;
    }
    const std::uint32_t smooth = (x * (3 + c) + y * (5 - c)) / 7 + (noise >> 29);
    if (kind.colour == PNG_COLOR_TYPE_PALETTE) {
        return smooth % 200;
    }
    return kind.depth == 16 ? (smooth * 97) & 0xFFFF : smooth & 0xFF;
}

void AppendToBytes(png_structp png, png_bytep data, std::size_t size)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    const auto* begin = reinterpret_cast<const std::byte*>(data);
    out->insert(out->end(), begin, begin + size);
}

// A side x side file of `kind`, written by libpng.
Bytes WritePng(const Kind& kind, std::uint32_t side)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Bytes out;
    if (setjmp(png_jmpbuf(png))) {
        throw std::runtime_error("libpng could not write the benchmark's file");
    }
    png_set_write_fn(png, &out, &AppendToBytes, nullptr);
    png_set_compression_level(png, 6);
    png_set_IHDR(png, info, side, side, kind.depth, kind.colour,
                 kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette(200);
    for (std::size_t i = 0; i < palette.size(); ++i) {
        palette[i] = {static_cast<png_byte>(i * 7), static_cast<png_byte>(255 - i), static_cast<png_byte>(i * 3)};
    }
    if (kind.colour == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    }
    png_write_info(png, info);
    const unsigned channels = png_get_channels(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<png_byte> pixels(rowBytes * side);
    std::vector<png_bytep> rows(side);
    std::uint32_t noise = 12345;
    for (std::uint32_t y = 0; y < side; ++y) {
        rows[y] = pixels.data() + rowBytes * y;
        for (std::uint32_t x = 0; x < side; ++x) {
            for (unsigned c = 0; c < channels; ++c) {
                const std::uint32_t value = Sample(kind, x, y, c, noise);
                if (kind.depth == 16) {
                    rows[y][(x * channels + c) * 2] = static_cast<png_byte>(value >> 8);
                    rows[y][(x * channels + c) * 2 + 1] = static_cast<png_byte>(value);
                } else {
                    rows[y][x * channels + c] = static_cast<png_byte>(value);
                }
            }
        }
    }
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

const Bytes& File(std::size_t kind, std::uint32_t side)
{
    static std::map<std::pair<std::size_t, std::uint32_t>, Bytes> files;
    auto [at, made] = files.try_emplace({kind, side});
    if (made) {
        at->second = WritePng(kKinds[kind], side);
    }
    return at->second;
}

struct Reading {
    const Bytes* file;
    std::size_t at = 0;
};

void ReadFromBytes(png_structp png, png_bytep out, std::size_t size)
{
    auto* reading = static_cast<Reading*>(png_get_io_ptr(png));
    if (size > reading->file->size() - reading->at) {
        png_error(png, "read past the end");
    }
    std::memcpy(out, reading->file->data() + reading->at, size);
    reading->at += size;
}

// libpng's decode by png_read_image into texels of the loader's kind (huge pages where the
// kernel gives them): 8-bit RGBA with libpng's own transformations (`rgba`), or the rows of the
// file's own samples unchanged.
void ReadImage(const Bytes& file, bool rgba)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Reading reading{&file};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw std::runtime_error("libpng could not read the benchmark's file");
    }
    png_set_read_fn(png, &reading, &ReadFromBytes);
    png_read_info(png, info);
    if (rgba) {
        png_set_expand(png);
        png_set_strip_16(png);
        png_set_gray_to_rgb(png);
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    orv::assets::TexelBuffer pixels = orv::assets::TexelBuffer::Uninitialised(rowBytes * height);
    std::vector<png_bytep> rows(height);
    for (png_uint_32 y = 0; y < height; ++y) {
        rows[y] = reinterpret_cast<png_bytep>(pixels.data()) + rowBytes * y;
    }
    png_read_image(png, rows.data());
    benchmark::DoNotOptimize(pixels.data());
    png_destroy_read_struct(&png, &info, nullptr);
}

// libpng's simplified API to 8-bit RGBA.
void ReadSimplified(const Bytes& file)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
        throw std::runtime_error(image.message);
    }
    image.format = PNG_FORMAT_RGBA;
    orv::assets::TexelBuffer rgba = orv::assets::TexelBuffer::Uninitialised(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        throw std::runtime_error(image.message);
    }
    benchmark::DoNotOptimize(rgba.data());
}

// The processor time the calling thread spends on `work`, in and out of the kernel (its page
// faults too): on a machine whose other work takes the processors in turn, wall time counts
// the waits.
double Seconds(auto&& work)
{
    const auto now = [] {
        timespec time{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
    };
    const double start = now();
    work();
    return now() - start;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.size() % 2 == 1 ? values[values.size() / 2]
                                  : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
}

// The most `work` holds from malloc at once, in MiB.
double HeldMiB(auto&& work)
{
    const long long before = orv::bench::StartHeapPeak();
    work();
    return static_cast<double>(orv::bench::HeapPeak() - before) / kMiB;
}

// What the loader counts for a PNG before decoding it: the texels and its decode's rows.
double CountedPngMiB(const Bytes& file, bool asFloat)
{
    orv::assets::loaders::png::PngDecoder decoder(file);
    if (!decoder.ReadHeader().empty()) {
        return -1;
    }
    const double texels = double(decoder.Width()) * decoder.Height();
    return (texels * (asFloat ? 20 : 4) + static_cast<double>(decoder.WorkingBytes())) / kMiB;
}

void BM_Png(benchmark::State& state)
{
    const auto kind = static_cast<std::size_t>(state.range(0));
    const auto side = static_cast<std::uint32_t>(state.range(1));
    const Bytes& file = File(kind, side);
    state.SetLabel(fmt::format("{} {}", kKinds[kind].name, side));
    const auto decode = [&] { benchmark::DoNotOptimize(orv::assets::loaders::StbImageLoader::Decode("/b.png", file)); };
    const auto libpng = [&] { ReadImage(file, true); };
    const auto raw = [&] { ReadImage(file, false); };
    // Each decode's times, the order turned round each iteration (what runs first meets memory
    // the one before freed); their medians, as the machine's other work wanders.
    std::vector<double> loader;
    std::vector<double> rgba;
    std::vector<double> samples;
    std::vector<double> simplified;
    for (auto _ : state) {
        if (loader.size() % 2 == 0) {
            loader.push_back(Seconds(decode));
            rgba.push_back(Seconds(libpng));
        } else {
            rgba.push_back(Seconds(libpng));
            loader.push_back(Seconds(decode));
        }
        samples.push_back(Seconds(raw));
        simplified.push_back(Seconds([&] { ReadSimplified(file); }));
    }
    state.counters["loader_ms"] = Median(loader) * 1e3;
    state.counters["libpng_ms"] = Median(rgba) * 1e3;
    state.counters["raw_ms"] = Median(samples) * 1e3;
    state.counters["simplified_ms"] = Median(simplified) * 1e3;
    state.counters["ratio"] = Median(loader) / Median(rgba);
    // The least each took, what it costs when the machine's other work leaves it alone.
    state.counters["ratio_least"] =
        *std::min_element(loader.begin(), loader.end()) / *std::min_element(rgba.begin(), rgba.end());
    state.counters["loader_MiB"] = HeldMiB(decode);
    state.counters["libpng_MiB"] = HeldMiB(libpng);
    state.counters["counted_MiB"] = CountedPngMiB(file, false);
    state.counters["file_MiB"] = static_cast<double>(file.size()) / kMiB;
}
BENCHMARK(BM_Png)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {4096, 8192}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15)
    ->UseRealTime();

// The files of BM_LoadMemory, made once: 8192x8192 8-bit pictures, 8192x4096 float ones (a
// float RGBA picture of 8192x8192 passes the memory limit) and those under the .hdr name.
struct LoadFile {
    const char* name;
    const char* path;
    Bytes bytes;
};

void AppendTo(void* context, void* data, int size)
{
    auto* out = static_cast<Bytes*>(context);
    const auto* begin = static_cast<const std::byte*>(data);
    out->insert(out->end(), begin, begin + size);
}

std::vector<std::uint8_t> RgbPicture(int width, int height)
{
    std::vector<std::uint8_t> rgb(std::size_t(width) * height * 3);
    std::uint32_t noise = 777;
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        noise = noise * 1103515245 + 12345;
        const std::size_t x = i / 3 % width;
        const std::size_t y = i / 3 / width;
        rgb[i] = static_cast<std::uint8_t>((x * (3 + i % 3) + y * 5) / 9 + (noise >> 29));
    }
    return rgb;
}

Bytes ReadWhole(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* begin = reinterpret_cast<const std::byte*>(text.data());
    return Bytes(begin, begin + text.size());
}

// The picture written by ImageMagick's convert with `options` as a file of `extension`.
Bytes Converted(const Bytes& ppm, std::string_view options, std::string_view extension)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    const std::filesystem::path in = folder / "bench_png_picture.ppm";
    const std::filesystem::path out = folder / fmt::format("bench_png_picture.{}", extension);
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(ppm.data()), std::streamsize(ppm.size()));
    const std::string command = fmt::format("convert '{}' {} '{}'", in.string(), options, out.string());
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error(fmt::format("convert could not write a file of {}", options));
    }
    Bytes written = ReadWhole(out);
    std::filesystem::remove(in);
    std::filesystem::remove(out);
    return written;
}

Bytes Ppm(const std::vector<std::uint8_t>& rgb, int side)
{
    Bytes ppm;
    const std::string header = fmt::format("P6\n{} {}\n255\n", side, side);
    AppendTo(&ppm, const_cast<char*>(header.data()), static_cast<int>(header.size()));
    AppendTo(&ppm, const_cast<std::uint8_t*>(rgb.data()), static_cast<int>(rgb.size()));
    return ppm;
}

// The PNG with the last `cut` bytes of its image data left out (its last data chunks shortened
// or gone), the end chunk after it: its zlib stream ends in its last rows, and it is refused once
// the rows before are read.
Bytes WithImageDataCut(Bytes png, std::uint32_t cut)
{
    const auto at32 = [&](std::size_t at) {
        return std::to_integer<std::uint32_t>(png[at]) << 24 | std::to_integer<std::uint32_t>(png[at + 1]) << 16 |
               std::to_integer<std::uint32_t>(png[at + 2]) << 8 | std::to_integer<std::uint32_t>(png[at + 3]);
    };
    while (cut > 0) {
        std::size_t last = 0;
        for (std::size_t at = 8; at + 8 <= png.size(); at += 12 + at32(at)) {
            if (std::memcmp(png.data() + at + 4, "IDAT", 4) == 0) {
                last = at;
            }
        }
        const std::uint32_t left = at32(last) - std::min(cut, at32(last));
        const std::uint32_t dropped = at32(last) - left;
        cut -= dropped;
        const auto at = static_cast<std::ptrdiff_t>(last);
        if (left == 0) {
            png.erase(png.begin() + at, png.begin() + at + 12 + dropped);
            continue;
        }
        for (int i = 0; i < 4; ++i) {
            png[last + i] = static_cast<std::byte>(left >> (24 - 8 * i));
        }
        png.erase(png.begin() + at + 8 + left, png.begin() + at + 8 + left + dropped);
    }
    return png;
}

const std::vector<LoadFile>& LoadFiles()
{
    static const std::vector<LoadFile> files = [] {
        constexpr int kSide = 8192;
        constexpr int kHalf = 4096;
        std::vector<LoadFile> made;
        const std::vector<std::uint8_t> rgb = RgbPicture(kSide, kSide);
        const auto write = [&](const char* name, const char* path, auto&& writer, int height) {
            Bytes out;
            if (writer(&AppendTo, &out, kSide, height, 3, rgb.data()) == 0) {
                throw std::runtime_error(fmt::format("stb could not write {}", name));
            }
            made.push_back({name, path, std::move(out)});
        };
        made.push_back({"png-rgba", "/b.png", File(2, kSide)});
        made.push_back({"png-rgb16", "/b.png", File(5, kSide)});
        made.push_back({"png-adam7", "/b.png", File(6, kSide)});
        write(
            "jpeg-420", "/b.jpg", [](auto... a) { return stbi_write_jpg_to_func(a..., 90); }, kSide);
        write(
            "jpeg-444", "/b.jpg", [](auto... a) { return stbi_write_jpg_to_func(a..., 95); }, kSide);
        write(
            "bmp", "/b.bmp", [](auto... a) { return stbi_write_bmp_to_func(a...); }, kSide);
        write(
            "tga", "/b.tga", [](auto... a) { return stbi_write_tga_to_func(a...); }, kSide);
        Bytes ppm = Ppm(rgb, kSide);
        made.push_back({"jpeg-progressive-444", "/b.jpg",
                        Converted(ppm, "-interlace JPEG -sampling-factor 1x1 -quality 90", "jpg")});
        made.push_back({"pnm", "/b.png", std::move(ppm)});
        std::vector<float> floats(std::size_t(kSide) * kHalf * 3);
        for (std::size_t i = 0; i < floats.size(); ++i) {
            floats[i] = static_cast<float>(rgb[i]) / 64.0f;
        }
        Bytes hdr;
        stbi_write_hdr_to_func(&AppendTo, &hdr, kSide, kHalf, 3, floats.data());
        made.push_back({"radiance", "/b.hdr", std::move(hdr)});
        write(
            "jpeg-as-hdr", "/b.hdr", [](auto... a) { return stbi_write_jpg_to_func(a..., 90); }, kHalf);
        made.push_back({"png-as-hdr", "/b.hdr", WritePng(kKinds[0], kHalf)});
        made.push_back({"png-rgba-cut-in-last-row", "/b.png", WithImageDataCut(File(2, kSide), 4000)});
        // Photoshop files of 4096x4096 (16-bit RGBA ones of 8192x8192 would take 512 MiB), 8-
        // and 16-bit, RGB and RGBA, raw and run-length.
        const Bytes quarter = Ppm(RgbPicture(kHalf, kHalf), kHalf);
        for (const auto& [name, options] : {
                 std::pair{"psd-8-rgb-rle", "-type TrueColor -depth 8"},
                 std::pair{"psd-8-rgba-raw", "-alpha set -type TrueColorAlpha -depth 8 -compress None"},
                 std::pair{"psd-16-rgb-raw", "-type TrueColor -depth 16 -compress None"},
                 std::pair{"psd-16-rgb-rle", "-type TrueColor -depth 16"},
                 std::pair{"psd-16-rgba-raw", "-alpha set -type TrueColorAlpha -depth 16 -compress None"},
                 std::pair{"psd-16-rgba-rle", "-alpha set -type TrueColorAlpha -depth 16"},
             }) {
            made.push_back({name, "/b.psd", Converted(quarter, options, "psd")});
        }
        return made;
    }();
    return files;
}

// What the loader counts for a file of the stb decoder before decoding it.
double CountedStbMiB(const LoadFile& file)
{
    int width = 0;
    int height = 0;
    int channels = 0;
    const auto* data = reinterpret_cast<const stbi_uc*>(file.bytes.data());
    const int size = static_cast<int>(file.bytes.size());
    stbi_info_from_memory(data, size, &width, &height, &channels);
    using namespace orv::assets::loaders;
    const StbFormat format = StbFormatOf(file.bytes);
    const bool asFloat = std::string_view(file.path).ends_with(".hdr");
    const StbDecode decode = !asFloat                        ? StbDecode::Rgba8
                             : format == StbFormat::Radiance ? StbDecode::Float
                                                             : StbDecode::Rgba8ThenFloat;
    const StbPicture picture{static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), channels, decode};
    return static_cast<double>(StbDecoderBytes(StbRouteOf(format).decoderBytes, file.bytes, picture)) / kMiB;
}

void BM_LoadMemory(benchmark::State& state)
{
    const LoadFile& file = LoadFiles()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(file.name);
    double held = 0;
    bool refused = false;
    for (auto _ : state) {
        held = HeldMiB([&] {
            try {
                benchmark::DoNotOptimize(orv::assets::loaders::StbImageLoader::Decode(file.path, file.bytes));
            } catch (const std::runtime_error&) {
                refused = true;
            }
        });
    }
    if (refused) {
        state.SetLabel(fmt::format("{} (refused)", file.name));
    }
    const bool png = std::string_view(file.name).starts_with("png");
    state.counters["held_MiB"] = held;
    state.counters["counted_MiB"] =
        png ? CountedPngMiB(file.bytes, std::string_view(file.path).ends_with(".hdr")) : CountedStbMiB(file);
}
BENCHMARK(BM_LoadMemory)->DenseRange(0, 18)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

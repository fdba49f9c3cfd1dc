#include "engine/assets/images/HalfFloat.h"
#include "engine/assets/images/ImageLoaders.h"

#include "assets/ErrorText.h"
#include "assets/images/ExrClaims.h"
#include "assets/FileBytes.h"
#include "assets/TestDirectory.h"
#include "assets/TestImages.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using orv::assets::DecodedImage;
using orv::assets::FloatToHalf;
using orv::assets::loaders::ExrImageLoader;
using orv::assets::loaders::StbImageLoader;
using orv::assets::loaders::TerrainTileLoader;
using namespace assets_test;

std::vector<float> Floats(const DecodedImage& image)
{
    std::vector<float> values(image.texels.size() / sizeof(float));
    std::memcpy(values.data(), image.texels.data(), image.texels.size());
    return values;
}

std::vector<std::uint16_t> Halves(const DecodedImage& image)
{
    std::vector<std::uint16_t> values(image.texels.size() / sizeof(std::uint16_t));
    std::memcpy(values.data(), image.texels.data(), image.texels.size());
    return values;
}

TEST(StbImageLoaderTest, RgbPngBecomesRgba8WithOpaqueAlpha)
{
    const std::vector<std::uint8_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 40, 50, 60, 70, 80, 90};
    const DecodedImage image = StbImageLoader::Decode("/img/a.png", Png(3, 2, 3, rgb));
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.height, 2u);
    EXPECT_EQ(image.format, orv::assets::kFormatR8G8B8A8Unorm);
    EXPECT_EQ(image.addressMode, orv::assets::kAddressRepeat);
    EXPECT_EQ(image.debugName, std::optional<std::string>("/img/a.png"));
    ASSERT_EQ(image.texels.size(), 3u * 2u * 4u);
    for (std::size_t i = 0; i < 6; ++i) { // rows in file order, nothing flipped
        for (std::size_t c = 0; c < 3; ++c) {
            EXPECT_EQ(std::to_integer<std::uint8_t>(image.texels[i * 4 + c]), rgb[i * 3 + c]) << i;
        }
        EXPECT_EQ(std::to_integer<std::uint8_t>(image.texels[i * 4 + 3]), 255);
    }
}

TEST(StbImageLoaderTest, RadianceHdrDecodesToFloatRgbaWithoutName)
{
    const DecodedImage image = StbImageLoader::Decode("/sky.hdr", Hdr(2, 1, {1.0f, 0.5f, 0.25f, 2.0f, 4.0f, 8.0f}));
    EXPECT_EQ(image.format, orv::assets::kFormatR32G32B32A32Sfloat);
    EXPECT_EQ(image.debugName, std::nullopt);
    EXPECT_EQ(Floats(image), (std::vector<float>{1.0f, 0.5f, 0.25f, 1.0f, 2.0f, 4.0f, 8.0f, 1.0f}));
}

// A Radiance header may give a size of no texels; the decoder accepts it and the image comes
// out empty (creating it on the GPU then fails naming the file).
TEST(StbImageLoaderTest, RadianceHeaderOfNoRowsDecodesToAnEmptyImage)
{
    const std::string header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 0 +X 2\n";
    const Bytes bytes(reinterpret_cast<const std::byte*>(header.data()),
                      reinterpret_cast<const std::byte*>(header.data()) + header.size());
    const DecodedImage image = StbImageLoader::Decode("/empty.hdr", bytes);
    EXPECT_EQ(image.height, 0u);
    EXPECT_TRUE(image.texels.empty());
}

// A zero count in a run-length scanline (also what a file cut short reads past its end) made
// the decoder loop forever. Such files end in the decode error, under any name.
TEST(StbImageLoaderTest, BrokenRadianceRunLengthDataFailsInsteadOfHanging)
{
    std::vector<float> rgb(8 * 2 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        rgb[i] = static_cast<float>(i % 5) * 0.25f;
    }
    const Bytes whole = Hdr(8, 2, rgb); // run-length encoded: 8 texels wide
    const std::string text(reinterpret_cast<const char*>(whole.data()), whole.size());
    const std::size_t data = text.find("+X 8\n") + 5;
    ASSERT_EQ(StbImageLoader::Decode("/sky.hdr", whole).height, 2u);

    const std::string prefix = "StbImageLoader: failed to decode image: ";
    testing::internal::CaptureStdout();
    for (const char* path : {"/sky.hdr", "/sky.png"}) {
        Bytes zero = whole;
        zero[data + 4] = std::byte{0}; // the first count of the first scanline
        EXPECT_EQ(ErrorText([&] { StbImageLoader::Decode(path, zero); }),
                  prefix + fmt::format("corrupt run-length data (a count of zero) ('{}')", path));
        for (std::size_t size = data; size < whole.size(); ++size) {
            const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
            EXPECT_EQ(ErrorText([&] { StbImageLoader::Decode(path, cut); }),
                      prefix + fmt::format("run-length data cut short ('{}')", path))
                << size << " of " << whole.size() << " bytes";
        }
    }
    testing::internal::GetCapturedStdout();
}

// A 24-bit BMP header declaring width x height (negative: rows top first) over `pixelBytes`
// bytes of pixel data.
Bytes Bmp(std::int32_t width, std::int32_t height, std::size_t pixelBytes)
{
    Bytes out(54 + pixelBytes);
    const auto put = [&](std::size_t at, std::uint32_t value) { std::memcpy(out.data() + at, &value, 4); };
    out[0] = std::byte{'B'};
    out[1] = std::byte{'M'};
    put(2, static_cast<std::uint32_t>(out.size()));
    put(10, 54);
    put(14, 40);
    put(18, static_cast<std::uint32_t>(width));
    put(22, static_cast<std::uint32_t>(height));
    out[26] = std::byte{1};
    out[28] = std::byte{24};
    return out;
}

// An uncompressed 24-bit TGA header declaring width x height, with no pixel data.
Bytes Tga(std::uint16_t width, std::uint16_t height)
{
    Bytes out(18);
    out[2] = std::byte{2};
    std::memcpy(out.data() + 12, &width, 2);
    std::memcpy(out.data() + 14, &height, 2);
    out[16] = std::byte{24};
    return out;
}

TEST(StbImageLoaderTest, SizesNoFileCanHoldAreRefusedBeforeDecoding)
{
    // Each of these took the decoder up to a minute and 2 GB, filling pixels the file lacks.
    const std::string prefix = "StbImageLoader: failed to decode image: ";
    const struct {
        const char* path;
        Bytes bytes;
        std::string reason;
    } cases[] = {
        {"/tall.bmp", Bmp(23000, -23000, 146), "a 23000x23000 image cannot be held in 200 bytes"},
        {"/wide.png", Bmp(16384, 32000, 146), "a 16384x32000 image cannot be held in 200 bytes"},
        {"/sky.hdr", Bmp(2000, -2000, 146), "a 2000x2000 image cannot be held in 200 bytes"},
        {"/big.tga", Tga(65535, 65535), "a 65535x65535 image cannot be held in 18 bytes"},
    };
    testing::internal::CaptureStdout();
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorText([&] { StbImageLoader::Decode(c.path, c.bytes); }),
                  prefix + c.reason + fmt::format(" ('{}')", c.path));
    }
    testing::internal::GetCapturedStdout();

    // A top-down BMP whose pixels are all there still decodes.
    Bytes topDown = Bmp(2, -2, 16);
    topDown[54] = std::byte{255}; // blue of the first pixel of the top row
    const DecodedImage image = StbImageLoader::Decode("/small.bmp", topDown);
    ASSERT_EQ(image.width, 2u);
    ASSERT_EQ(image.height, 2u);
    EXPECT_EQ(image.texels[2], std::byte{255});
    EXPECT_EQ(image.texels[0], std::byte{0});
}

TEST(StbImageLoaderTest, PngNamedHdrIsConvertedToLinearFloat)
{
    const DecodedImage image = StbImageLoader::Decode("/fake.hdr", Png(2, 1, 4, {255, 128, 0, 128, 0, 0, 0, 255}));
    EXPECT_EQ(image.format, orv::assets::kFormatR32G32B32A32Sfloat);
    const std::vector<float> values = Floats(image);
    ASSERT_EQ(values.size(), 8u);
    EXPECT_FLOAT_EQ(values[0], 1.0f);
    EXPECT_FLOAT_EQ(values[1], std::pow(128.0f / 255.0f, 2.2f));
    EXPECT_FLOAT_EQ(values[2], 0.0f);
    EXPECT_FLOAT_EQ(values[3], 128.0f / 255.0f); // alpha stays linear
    EXPECT_FLOAT_EQ(values[7], 1.0f);
}

TEST(StbImageLoaderTest, UndecodableFilesReportTheDecoderReason)
{
    const std::string junk = "\xFF\xD8\xFF\xE0 this is no JPEG";
    const Bytes bytes(reinterpret_cast<const std::byte*>(junk.data()),
                      reinterpret_cast<const std::byte*>(junk.data()) + junk.size());
    for (const char* path : {"/broken.jpg", "/broken.hdr"}) {
        testing::internal::CaptureStdout();
        const std::string error = ErrorText([&] { StbImageLoader::Decode(path, bytes); });
        const std::string printed = testing::internal::GetCapturedStdout();
        const std::string prefix = "StbImageLoader: failed to decode image: ";
        ASSERT_TRUE(error.starts_with(prefix)) << error;
        EXPECT_TRUE(error.ends_with(fmt::format(" ('{}')", path))) << error;
        EXPECT_GT(error.size(), prefix.size() + std::strlen(path) + 5);
        EXPECT_EQ(printed, error + "\n");
    }
    EXPECT_EQ(ErrorText([] { StbImageLoader::Decode("/text.hdr", Bytes(16, std::byte{'a'})); }),
              "StbImageLoader: failed to decode image: unknown image type ('/text.hdr')");
}

Bytes Jpeg(int width, int height, const std::vector<std::uint8_t>& rgb)
{
    Bytes out;
    EXPECT_NE(stbi_write_jpg_to_func(Append, &out, width, height, 3, rgb.data(), 100), 0);
    return out;
}

std::size_t Find(const Bytes& bytes, std::initializer_list<std::uint8_t> pattern)
{
    const auto at = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end(),
                                [](std::byte a, std::uint8_t b) { return std::to_integer<std::uint8_t>(a) == b; });
    return static_cast<std::size_t>(at - bytes.begin());
}

// The decoder writes the codes of a Huffman table past its 256 places, and a fuzzer found it
// in JPEG headers: such a file is refused before the decoder reads it. A Huffman table inside
// another segment (a thumbnail in an application segment) is not one the decoder reads.
TEST(StbImageLoaderTest, JpegHuffmanTablesOfMoreThan256CodesAreRefused)
{
    const std::vector<std::uint8_t> grey(8 * 8 * 3, 100);
    const Bytes good = Jpeg(8, 8, grey);
    const std::size_t table = Find(good, {0xFF, 0xC4});
    ASSERT_LT(table, good.size());
    const auto inflate = [](Bytes& bytes, std::size_t counts) {
        for (std::size_t i = 0; i < 16; ++i) {
            bytes[counts + i] = std::byte{0x20}; // 16 x 32 codes
        }
    };
    Bytes bad = good;
    inflate(bad, table + 5);
    Bytes hidden = good; // an APP15 segment holding the inflated table, before the real ones
    Bytes inside = {std::byte{0xFF}, std::byte{0xEF}, std::byte{0},  std::byte{23}, std::byte{0xFF},
                    std::byte{0xC4}, std::byte{0},    std::byte{19}, std::byte{0}};
    inside.resize(25);
    inflate(inside, 9);
    hidden.insert(hidden.begin() + 2, inside.begin(), inside.end());

    testing::internal::CaptureStdout();
    EXPECT_EQ(ErrorText([&] { StbImageLoader::Decode("/bad.jpg", bad); }),
              "StbImageLoader: failed to decode image: a JPEG Huffman table declares more than 256 codes ('/bad.jpg')");
    testing::internal::GetCapturedStdout();
    for (const Bytes* file : {&good, static_cast<const Bytes*>(&hidden)}) {
        const DecodedImage image = StbImageLoader::Decode("/good.jpg", *file);
        ASSERT_EQ(image.width, 8u);
        EXPECT_NEAR(std::to_integer<int>(image.texels[0]), 100, 2);
    }
}

// Files a fuzzer made (fixtures/), refused under any name: a 112-byte PNG whose data chunk
// declares 1.8 GB, which the stb decoder set aside before it found the file too short (13 s
// under the sanitizers), its data read as far as the file holds it and found broken; before the
// decoder reads them, a PNM header whose width of 20 digits
// the decoder read into an int, overflowing it; a 16-bit PNM, whose pixels the decoder read
// past the end of the buffer it had converted them into.
TEST(StbImageLoaderTest, HeadersTheDecoderCannotReadSafelyAreRefused)
{
    const std::pair<const char*, const char*> cases[] = {
        {"fuzzed-png-data-chunk-past-end.png", "the PNG pixel data is damaged: incorrect header check"},
        {"fuzzed-pnm-header-number-past-int.ppm", "a PNM header number does not fit in 32 bits"},
        {"fuzzed-pnm-16-bit.pgm", "a 16-bit PNM file, which the decoder reads past its buffer"},
    };
    for (const auto& [name, reason] : cases) {
        const Bytes file = orv::assets::test::ReadFileBytes(std::filesystem::path(ORV_TEST_SOURCE_DIR) /
                                                            "tests/assets/images/fixtures" / name);
        for (const char* path : {"/fuzzed.png", "/fuzzed.hdr"}) {
            testing::internal::CaptureStdout();
            const std::string error = ErrorText([&] { StbImageLoader::Decode(path, file); });
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(error, fmt::format("StbImageLoader: failed to decode image: {} ('{}')", reason, path)) << name;
        }
    }
    // An 8-bit PNM with a comment in its header still decodes.
    const std::string pnm = "P6 # two texels\n2 1 255\n\x10\x20\x30\x40\x50\x60";
    const auto* begin = reinterpret_cast<const std::byte*>(pnm.data());
    const DecodedImage image = StbImageLoader::Decode("/grey.png", Bytes(begin, begin + pnm.size()));
    ASSERT_EQ(image.texels.size(), 8u);
    EXPECT_EQ(std::to_integer<int>(image.texels[4]), 0x40);
    EXPECT_EQ(std::to_integer<int>(image.texels[7]), 255);
}

// An empty IDAT chunk ahead of the image data had the decoder copy to a null pointer (a
// fuzzer's report): the chunk carries nothing and is dropped before decoding.
TEST(StbImageLoaderTest, PngWithEmptyDataChunksDecodes)
{
    const std::vector<std::uint8_t> rgb = {255, 0, 0, 0, 255, 0};
    const Bytes png = Png(2, 1, 3, rgb);
    const std::size_t data = Find(png, {'I', 'D', 'A', 'T'}) - 4;
    ASSERT_LT(data, png.size());
    const Bytes emptyChunk = {std::byte{0},    std::byte{0},    std::byte{0},    std::byte{0},
                              std::byte{'I'},  std::byte{'D'},  std::byte{'A'},  std::byte{'T'},
                              std::byte{0x35}, std::byte{0xAF}, std::byte{0x06}, std::byte{0x1E}};
    Bytes withEmpty = png;
    withEmpty.insert(withEmpty.begin() + static_cast<std::ptrdiff_t>(data), emptyChunk.begin(), emptyChunk.end());
    withEmpty.insert(withEmpty.begin() + static_cast<std::ptrdiff_t>(data), emptyChunk.begin(), emptyChunk.end());
    const DecodedImage image = StbImageLoader::Decode("/empty-idat.png", withEmpty);
    ASSERT_EQ(image.texels.size(), 8u);
    EXPECT_EQ(std::to_integer<int>(image.texels[0]), 255);
    EXPECT_EQ(std::to_integer<int>(image.texels[5]), 255);
}

TEST(ExrImageLoaderTest, DecodesRgbaFloatsWrittenByTinyExr)
{
    const std::vector<float> rgba = {0.1f, 0.2f, 0.3f, 1.0f, 10.5f, -1.0f, 0.0f, 0.5f, 3.0f, 2.0f, 1.0f, 0.0f};
    const Bytes file = Exr(3, 1, rgba, FreshTestDirectory() / "scratch.exr");
    const DecodedImage image = ExrImageLoader::Decode("/env/a.exr", file);
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.height, 1u);
    EXPECT_EQ(image.format, orv::assets::kFormatR32G32B32A32Sfloat);
    EXPECT_EQ(image.debugName, std::optional<std::string>("/env/a.exr"));
    EXPECT_EQ(Floats(image), rgba);
}

TEST(ExrImageLoaderTest, CorruptFileReportsTinyExrText)
{
    testing::internal::CaptureStdout();
    const std::string error = ErrorText([] { ExrImageLoader::Decode("/bad.exr", Bytes(64, std::byte{0x76})); });
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string prefix = "ExrImageLoader: failed to decode image: ";
    ASSERT_TRUE(error.starts_with(prefix)) << error;
    EXPECT_TRUE(error.ends_with(" ('/bad.exr')")) << error;
    EXPECT_GT(error.size(), prefix.size() + std::strlen(" ('/bad.exr')"));
    EXPECT_EQ(printed, error + "\n");
}

Bytes ExrFixture(const std::string& name)
{
    std::ifstream in(std::filesystem::path(ORV_TEST_SOURCE_DIR) / "tests/assets/images/fixtures/exr" / name,
                     std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(content.empty()) << name;
    const auto* begin = reinterpret_cast<const std::byte*>(content.data());
    return Bytes(begin, begin + content.size());
}

// What the loader throws for `path`, with the reason it gives; empty when it decodes the file.
std::string ExrReason(const std::string& path, const Bytes& file)
{
    const std::string prefix = "ExrImageLoader: failed to decode image: ";
    const std::string suffix = " ('" + path + "')";
    try {
        (void)ExrImageLoader::Decode(path, file);
    } catch (const std::runtime_error& error) {
        const std::string text = error.what();
        EXPECT_TRUE(text.starts_with(prefix) && text.ends_with(suffix)) << text;
        return text.substr(prefix.size(), text.size() - std::min(text.size(), prefix.size() + suffix.size()));
    }
    return {};
}

// One 7x5 picture written by ffmpeg (scanlines, completed by OpenEXR's exrstdattr) and by
// OpenEXR's exrmaketiled (tiles of one level, mipmaps and ripmaps): every file decodes to it.
// fixtures/exr/make_exr_files.py writes them.
TEST(ExrImageLoaderTest, DecodesFilesOtherToolsWrote)
{
    for (const char* name :
         {"scanline-float-none.exr", "scanline-half-none.exr", "scanline-half-rle.exr", "scanline-half-zip1-alpha.exr",
          "scanline-float-zip16.exr", "tiled-half-zip-4x4.exr", "tiled-float-none-64x64.exr",
          "tiled-half-piz-mipmap-down.exr", "tiled-float-rle-ripmap-up.exr"}) {
        SCOPED_TRACE(name);
        const DecodedImage image = ExrImageLoader::Decode(name, ExrFixture(name));
        ASSERT_EQ(image.width, 7u);
        ASSERT_EQ(image.height, 5u);
        const std::vector<float> texels = Floats(image);
        const bool alpha = std::string_view(name).find("alpha") != std::string_view::npos;
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 7; ++x) {
                const float* texel = &texels[static_cast<std::size_t>((y * 7 + x) * 4)];
                const std::vector<float> expected = {x / 8.0f, y / 4.0f, 1 - (x + y) / 16.0f,
                                                     alpha ? 0.5f + x / 16.0f : 1};
                ASSERT_EQ(std::vector<float>(texel, texel + 4), expected) << "at " << x << ", " << y;
            }
        }
    }
}

// OpenEXR's decoding of a fixture: R G B A floats per texel, rows top first.
std::vector<float> OpenExrDecoding(const std::string& name)
{
    const Bytes bytes = ExrFixture(name);
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

// Decodes a fixture and compares it with OpenEXR's decoding, texel for texel; the first
// texel that differs is reported with its place.
void ExpectOpenExrsPicture(const std::string& name, const std::vector<float>& expected, std::uint32_t width,
                           std::uint32_t height)
{
    SCOPED_TRACE(name);
    DecodedImage image;
    testing::internal::CaptureStdout();
    const std::string error = ErrorText([&] { image = ExrImageLoader::Decode(name, ExrFixture(name)); });
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(error, "no exception");
    ASSERT_EQ(image.width, width);
    ASSERT_EQ(image.height, height);
    const std::vector<float> texels = Floats(image);
    ASSERT_EQ(texels.size(), expected.size());
    const auto [got, want] = std::ranges::mismatch(
        texels, expected, [](float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; });
    if (got != texels.end()) {
        const auto at = static_cast<std::size_t>(got - texels.begin());
        ADD_FAILURE() << "texel (" << at / 4 % width << ", " << at / 4 / width << ") channel " << at % 4 << " is "
                      << *got << ", OpenEXR reads " << *want;
    }
}

// Lines stored bottom first and tiles stored in random order, by oiiotool; tiles that leave a
// part column and row; tiles larger than the picture, by exrmaketiled (one level, mipmaps).
// Each file decodes to what OpenEXR decodes it to (make_exr_placement_files.py writes them and
// OpenEXR's decoding, and checks that it is the same picture for all).
TEST(ExrImageLoaderTest, PlacesEveryLineAndTileWhereOpenExrDoes)
{
    const std::vector<float> picture = OpenExrDecoding("picture.f32");
    for (const char* name :
         {"order-decreasing-none.exr", "order-decreasing-zip.exr", "order-decreasing-piz.exr",
          "order-decreasing-tiles-16x16.exr", "order-random-tiles-16x16.exr", "order-decreasing-tiles-10x8.exr",
          "order-random-tiles-10x8.exr", "bigtiles-1024x1024.exr", "bigtiles-mipmap-512x512.exr"}) {
        ExpectOpenExrsPicture(name, picture, 20, 40);
    }
}

// 32-bit unsigned samples (oiiotool) become the floats nearest their values, as OpenEXR reads
// them into floats, not their bits taken for floats.
TEST(ExrImageLoaderTest, UnsignedIntSamplesBecomeTheirValues)
{
    ExpectOpenExrsPicture("uint-zip.exr", OpenExrDecoding("uint.f32"), 20, 40);
}

// Files the decoder would abort on, crash on or write out of bounds for (made by hand after
// what fuzzers found, see make_exr_files.py; the two "fuzzed" files as a fuzzer made them), and
// ffmpeg's own file without the pixel aspect ratio every header holds.
TEST(ExrImageLoaderTest, DamagedFilesEndInTheLoadersError)
{
    const std::pair<const char*, const char*> cases[] = {
        {"damaged-type-then-unreadable.exr", "the header is cut short or holds an unreadable attribute"},
        {"damaged-type-then-nul-type.exr", "the header is cut short or holds an unreadable attribute"},
        {"damaged-tiles-of-8-bytes.exr", "the header's 'tiles' attribute is not a tiledesc of 9 bytes"},
        {"damaged-tile-level-mode-3.exr", "the header's tile description is not valid or the file is not tiled"},
        {"damaged-tile-of-no-width.exr", "chunk 0 is not a tile of the image"},
        {"damaged-tile-left-of-image.exr", "chunk 0 is not a tile of the image"},
        {"damaged-tile-larger-than-file.exr",
         "decoding a 1x1 image takes 12582913 MiB, more than the 1024 MiB one image may take"},
        {"damaged-chunks-past-last-line.exr", "the header counts 2 chunks where the image has 1"},
        {"damaged-uncompressed-chunk-short.exr", "chunk 0 holds 10 bytes of the 12 its pixels take uncompressed"},
        {"damaged-chunk-listed-twice.exr",
         "entry 1 of the chunk table, for the chunk of line 1, points at the chunk of line 0"},
        {"damaged-window-larger-than-file.exr", "206133264384 samples cannot be held in 364 bytes"},
        {"damaged-fuzzed-version-flags.exr",
         "the version field 0x61680002 is not that of a single-part flat image of version 2"},
        {"damaged-fuzzed-channel-kind.exr", "the header's 'channels' attribute is not a chlist"},
        {"refused-ffmpeg-without-aspect-ratio.exr", "the header has no 'pixelAspectRatio'"},
    };
    for (const auto& [name, reason] : cases) {
        testing::internal::CaptureStdout();
        const std::string given = ExrReason(std::string("/") + name, ExrFixture(name));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(given, reason) << name;
    }
}

// The header's image type, which the decoder asserts on, must name the file's kind exactly (the
// files other tools wrote carry the right one).
TEST(ExrImageLoaderTest, HeaderImageTypeMustNameTheFilesKind)
{
    const Bytes good = Exr(2, 2, std::vector<float>(2 * 2 * 4, 0.5f), FreshTestDirectory() / "type.exr");
    const auto withType = [&](const std::string& value) {
        std::string attribute("type\0string\0", 12);
        const auto length = static_cast<std::int32_t>(value.size());
        attribute.append(reinterpret_cast<const char*>(&length), 4);
        attribute.append(value);
        Bytes bytes = good;
        const auto* begin = reinterpret_cast<const std::byte*>(attribute.data());
        bytes.insert(bytes.begin() + 8, begin, begin + attribute.size());
        return bytes;
    };
    testing::internal::CaptureStdout();
    for (const std::string& type : {std::string("bogus"), std::string("tiledimage"), std::string("deepscanline"),
                                    std::string("scanlineimage\0", 14)}) {
        EXPECT_EQ(ExrReason("/type.exr", withType(type)), "the header's image type is not 'scanlineimage'") << type;
    }
    testing::internal::GetCapturedStdout();
}

// The decoder reads 1,024 attributes at most and takes the bytes after them for the chunk
// table. A header of 1,024 attributes (which OpenEXR reads) has it miss the NUL that ends the
// header, and read each chunk's offset 256 times further on, where a file can hold other
// chunks: here each a copy of the first line's, so that the other lines were never written
// and the picture decoded without an error. Such headers are refused; 1,023 attributes decode.
TEST(ExrImageLoaderTest, HeadersOfMoreAttributesThanTheDecoderReadsAreRefused)
{
    const Bytes original = ExrFixture("scanline-half-none.exr"); // 7x5, a chunk a line
    const auto withAttributes = [&](int attributes) {
        std::size_t end = 8;
        for (; original[end] != std::byte{0}; --attributes) {
            const auto* text = reinterpret_cast<const char*>(original.data() + end);
            const std::size_t name = std::strlen(text) + 1;
            const std::size_t kind = std::strlen(text + name) + 1;
            std::int32_t size = 0;
            std::memcpy(&size, text + name + kind, 4);
            end += name + kind + 4 + static_cast<std::size_t>(size);
        }
        std::string added;
        for (int i = 0; i < attributes; ++i) {
            added += fmt::format("a{:04}", i) + std::string("\0string\0\4\0\0\0xyzw", 16);
        }
        Bytes file(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(end));
        const auto* begin = reinterpret_cast<const std::byte*>(added.data());
        file.insert(file.end(), begin, begin + added.size());
        file.insert(file.end(), original.begin() + static_cast<std::ptrdiff_t>(end), original.end());
        std::uint64_t offsets[5];
        std::memcpy(offsets, file.data() + end + added.size() + 1, sizeof(offsets));
        const std::uint64_t chunk = offsets[1] - offsets[0];
        for (std::uint64_t& offset : offsets) {
            offset += added.size();
        }
        std::memcpy(file.data() + end + added.size() + 1, offsets, sizeof(offsets));
        file.resize(256 * offsets[4] + chunk);
        for (const std::uint64_t offset : offsets) {
            std::memcpy(file.data() + 256 * offset, file.data() + offsets[0], chunk);
        }
        return file;
    };
    const DecodedImage expected = ExrImageLoader::Decode("/original.exr", original);
    EXPECT_EQ(ExrImageLoader::Decode("/1023.exr", withAttributes(1023)).texels, expected.texels);
    testing::internal::CaptureStdout();
    const std::string reason = ExrReason("/1024.exr", withAttributes(1024));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(reason, "the header holds more than 1023 attributes, which the decoder cannot read");
}

// Every file one byte away from a good one, and every truncation, ends in an image or in the
// loader's error: never in an assertion or a crash in the decoder.
TEST(ExrImageLoaderTest, EveryOneByteChangeEndsInAnImageOrTheLoadersError)
{
    testing::internal::CaptureStdout();
    for (const char* name : {"tiled-half-zip-4x4.exr", "tiled-float-rle-ripmap-up.exr", "scanline-half-rle.exr"}) {
        const Bytes file = ExrFixture(name);
        for (std::size_t at = 0; at < file.size(); ++at) {
            for (const int value :
                 {0x00, 0xFF, std::to_integer<int>(file[at]) ^ 0x01, std::to_integer<int>(file[at]) ^ 0x80}) {
                Bytes changed = file;
                changed[at] = static_cast<std::byte>(value);
                (void)ExrReason("/changed.exr", changed);
            }
            (void)ExrReason("/cut.exr", Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at)));
        }
    }
    testing::internal::GetCapturedStdout();
}

TEST(TerrainTileLoaderTest, ConvertsHeightsAndNormalsToHalfFloats)
{
    const Bytes file =
        Tile(3, 1, -10.0f, 100.0f, {0, 65535, 32768}, {Normal(-128, 127), Normal(-127, 0), Normal(0, 64)});
    const DecodedImage image = TerrainTileLoader::Decode("/land/t00.terraintile", file);
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.height, 1u);
    EXPECT_EQ(image.format, orv::assets::kFormatR16G16B16A16Sfloat);
    EXPECT_EQ(image.addressMode, orv::assets::kAddressClampToEdge);
    EXPECT_EQ(image.debugName, std::optional<std::string>("Terrain tile: /land/t00.terraintile"));
    const std::vector<std::uint16_t> expected = {
        FloatToHalf(-10.0f),
        FloatToHalf(-1.0f),
        FloatToHalf(1.0f),
        0,
        FloatToHalf(90.0f),
        FloatToHalf(-1.0f),
        0,
        0,
        FloatToHalf(32768.0f / 65535.0f * 100.0f - 10.0f),
        0,
        FloatToHalf(64.0f / 127.0f),
        0,
    };
    EXPECT_EQ(Halves(image), expected);
}

TEST(TerrainTileLoaderTest, RejectsMalformedFilesNamingThem)
{
    const Bytes good = Tile(2, 2, 0.0f, 1.0f, {1, 2, 3, 4}, {0, 0, 0, 0});
    Bytes wrongMagic = good;
    wrongMagic[0] = std::byte{'X'};
    const struct {
        const char* what;
        Bytes bytes;
        std::string error;
    } cases[] = {
        {"wrong magic", wrongMagic, "is not a terrain tile (no \"TLIT\" magic number)"},
        {"empty file", Bytes{}, "is not a terrain tile (no \"TLIT\" magic number)"},
        {"short header", Bytes(good.begin(), good.begin() + 20), "is truncated: 20 bytes, the header alone takes 32"},
        {"zero width", Tile(0, 2, 0.0f, 1.0f, {}, {}), "has an empty size (0x2)"},
        {"one byte short", Bytes(good.begin(), good.end() - 1), "is truncated: 47 bytes, a 2x2 tile takes 48"},
        {"header of a large tile", Tile(4096, 4096, 0.0f, 1.0f, {}, {}),
         "is truncated: 32 bytes, a 4096x4096 tile takes 67108896"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorText([&] { TerrainTileLoader::Decode("/t.terraintile", c.bytes); }),
                  "TerrainTileLoader: '/t.terraintile' " + c.error)
            << c.what;
    }
    EXPECT_EQ(TerrainTileLoader::Decode("/t.terraintile", good).texels.size(), 2u * 2u * 8u);
}

// A scanline EXR file of ZIP-compressed channels of `type` (one a letter of `names`) whose
// header claims width x height, padded with zeros to `size` bytes.
Bytes ExrClaiming(std::string_view names, std::int32_t type, std::int32_t width, std::int32_t height, std::size_t size)
{
    return ClaimedExr({names, type, ExrClaim::kZip, width, height}, size);
}

// A PNG file of a width x height image of `depth`-bit samples of colour type `colour`, its header
// followed by one data chunk of zeros up to `size` bytes (checksums left at zero).
Bytes PngHeaderClaiming(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colour,
                        std::size_t size)
{
    Bytes out = {std::byte{0x89}, std::byte{'P'},  std::byte{'N'}, std::byte{'G'}, std::byte{'\r'}, std::byte{'\n'},
                 std::byte{0x1A}, std::byte{'\n'}, std::byte{0},   std::byte{0},   std::byte{0},    std::byte{13},
                 std::byte{'I'},  std::byte{'H'},  std::byte{'D'}, std::byte{'R'}};
    const auto put32 = [&](std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            out.push_back(static_cast<std::byte>(value >> shift));
        }
    };
    put32(width);
    put32(height);
    out.insert(out.end(), {std::byte{depth}, std::byte{colour}, std::byte{0}, std::byte{0}, std::byte{0}});
    put32(0);
    const std::size_t data = std::max(out.size() + 12, size) - out.size() - 12;
    put32(static_cast<std::uint32_t>(data));
    out.insert(out.end(), {std::byte{'I'}, std::byte{'D'}, std::byte{'A'}, std::byte{'T'}});
    out.resize(out.size() + data + 4);
    return out;
}

// Images wider or taller than any GPU takes (65536 texels a side), and images whose decoding
// would hold more than 1 GiB at once (the decoder's buffers and the texels), are refused by
// every image loader before anything is decoded, naming the file. Before, the EXR and BMP
// files decoded, and the others were decoded until the data ran out.
TEST(ImageLoaderTest, ImagesPastWhatAnyGpuTakesAreRefusedBeforeDecoding)
{
    constexpr std::int32_t kHalf = 1;
    constexpr std::int32_t kFloat = 2;
    const auto exr = [](const std::string& path, const Bytes& bytes) { (void)ExrImageLoader::Decode(path, bytes); };
    const auto stb = [](const std::string& path, const Bytes& bytes) { (void)StbImageLoader::Decode(path, bytes); };
    const auto tile = [](const std::string& path, const Bytes& bytes) { (void)TerrainTileLoader::Decode(path, bytes); };
    const std::string exrError = "ExrImageLoader: failed to decode image: ";
    const std::string stbError = "StbImageLoader: failed to decode image: ";
    const struct {
        std::string path;
        Bytes bytes;
        std::function<void(const std::string&, const Bytes&)> decode;
        std::string error;
    } cases[] = {
        // oiiotool's black 65537x1 image.
        {"/wide.exr", ExrFixture("refused-65537-wide.exr"), exr,
         exrError + "a 65537x1 image is larger than any GPU takes (65536 texels a side) ('/wide.exr')"},
        // A damaged 151 KiB file claiming 64355x800 float texels, which the decoder read into
        // 618 MB of its own and 824 MB of RGBA.
        {"/claim.exr", ExrClaiming("BGR", kFloat, 64355, 800, 151 * 1024), exr,
         exrError + "decoding a 64355x800 image takes 1375 MiB, more than the 1024 MiB one image may take "
                    "('/claim.exr')"},
        // Half RGBA takes 8 bytes a texel in the decoder and 16 as float texels: the largest
        // such image 8192 wide passes (and is found to hold no pixels), one more line does not.
        {"/largest.exr", ExrClaiming("ABGR", kHalf, 8192, 5461, 176 * 1024), exr,
         exrError + "Invalid data found when decoding pixels.\n ('/largest.exr')"},
        {"/taller.exr", ExrClaiming("ABGR", kHalf, 8192, 5462, 176 * 1024), exr,
         exrError + "decoding a 8192x5462 image takes 1025 MiB, more than the 1024 MiB one image may take "
                    "('/taller.exr')"},
        // exrmaketiled's 20x40 picture in one 8192x8192 tile, for which the decoder sets aside
        // a buffer of the whole tile per channel.
        {"/tile.exr", ExrFixture("refused-tile-of-1gib.exr"), exr,
         exrError + "decoding a 20x40 image takes 1025 MiB, more than the 1024 MiB one image may take ('/tile.exr')"},
        {"/tall.bmp", Bmp(1, -65537, 146), stb,
         stbError + "a 1x65537 image is larger than any GPU takes (65536 texels a side) ('/tall.bmp')"},
        // The decoded texels and a few rows: 8-bit RGBA or 16-bit RGB, whose decode holds no
        // 16-bit picture (the decoder held a 16384x8192 16-bit RGB picture in 1,793 MiB).
        {"/big.png", PngHeaderClaiming(16384, 16384, 8, 6, 17000), stb,
         stbError + "decoding a 16384x16384 image takes 1025 MiB, more than the 1024 MiB one image may take "
                    "('/big.png')"},
        {"/deep.png", PngHeaderClaiming(16384, 16384, 16, 2, 17000), stb,
         stbError + "decoding a 16384x16384 image takes 1025 MiB, more than the 1024 MiB one image may take "
                    "('/deep.png')"},
        {"/big.terraintile", Tile(65535, 65535, 0.0f, 1.0f, {}, {}), tile,
         "TerrainTileLoader: '/big.terraintile' decoding a 65535x65535 image takes 32768 MiB, more than the 1024 "
         "MiB one image may take"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        const std::string error = ErrorText([&] { c.decode(c.path, c.bytes); });
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(error, c.error) << c.path;
    }
}

TEST(ImageLoaderTest, LoadersTakeTheirExtensionsExactly)
{
    const StbImageLoader stb(nullptr);
    const ExrImageLoader exr(nullptr);
    const TerrainTileLoader tile(nullptr);
    for (const char* ext : {".png", ".jpg", ".jpeg", ".tga", ".bmp", ".hdr"}) {
        EXPECT_TRUE(stb.CanLoad(ext)) << ext;
    }
    for (const char* ext : {".PNG", ".gif", ".exr", "", "png"}) {
        EXPECT_FALSE(stb.CanLoad(ext)) << ext;
    }
    EXPECT_TRUE(exr.CanLoad(".exr"));
    EXPECT_FALSE(exr.CanLoad(".EXR"));
    EXPECT_TRUE(tile.CanLoad(".terraintile"));
    EXPECT_FALSE(tile.CanLoad(".terrain"));
}

} // namespace

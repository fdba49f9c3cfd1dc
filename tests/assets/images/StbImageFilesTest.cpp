// The stb image loader on files other tools wrote and files laid out by hand
// (fixtures/make_image_files.py and the scripts in its folders), held against Pillow's
// decoding of them.
#include "engine/assets/images/ImageLoaders.h"

#include "assets/ErrorText.h"
#include "assets/FileBytes.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using orv::assets::DecodedImage;
using orv::assets::loaders::StbImageLoader;
using Bytes = std::vector<std::byte>;

std::filesystem::path Fixture(const std::string& name)
{
    return std::filesystem::path(ORV_TEST_SOURCE_DIR) / "tests/assets/images/fixtures" / name;
}

// Decodes `name` and compares every texel with Pillow's decoding of it (NAME.rgba; ImageMagick's
// for files Pillow does not read), each channel within `tolerance`.
void ExpectPillowsPicture(const std::string& name, int tolerance = 0)
{
    const Bytes file = orv::assets::test::ReadFileBytes(Fixture(name));
    const Bytes pillow = orv::assets::test::ReadFileBytes(Fixture(name).replace_extension(".rgba"));
    DecodedImage image;
    ASSERT_EQ(ErrorText([&] { image = StbImageLoader::Decode("/" + name, file); }), "no exception") << name;
    ASSERT_EQ(image.texels.size(), pillow.size()) << name << ": " << image.width << "x" << image.height;
    int differing = 0;
    std::string first;
    for (std::size_t i = 0; i < pillow.size(); ++i) {
        const int ours = std::to_integer<int>(image.texels[i]);
        const int theirs = std::to_integer<int>(pillow[i]);
        if (std::abs(ours - theirs) > tolerance && differing++ == 0) {
            first = fmt::format("texel ({}, {}) channel {} is {}, Pillow reads {}", i / 4 % image.width,
                                i / 4 / image.width, i % 4, ours, theirs);
        }
    }
    EXPECT_EQ(differing, 0) << name << ": " << differing << " channels differ; " << first;
}

// The error decoding `file` under `path` ends in, its printed line kept from the test's output.
std::string ErrorOf(const std::string& path, const Bytes& file)
{
    testing::internal::CaptureStdout();
    const std::string error = ErrorText([&] { StbImageLoader::Decode(path, file); });
    testing::internal::GetCapturedStdout();
    return error;
}

std::vector<float> Floats(std::span<const std::byte> bytes)
{
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

constexpr const char* kOldRadianceCoding =
    "the old Radiance run-length coding (pixels of 1, 1, 1, n repeating the one before), which this reader does "
    "not take";
constexpr const char* kRadianceFlatCutShort = "Radiance pixel data cut short";

std::string Refusal(const std::string& path, const std::string& reason)
{
    return fmt::format("StbImageLoader: failed to decode image: {} ('{}')", reason, path);
}

// The decoder reads a palette image's palette into an array it never clears and copies the
// entry of each pixel's index without a check, so a pixel past the entries it read took its
// colour from stack memory. It also counts an OS/2 version-1 palette four entries short (a
// 1-bit one as none at all), and refused 16-, 24- and 32-bit pixels after a palette ("bad
// offset") and an 8-bit palette with a gap after it (as more than 256 entries). Indices past
// the palette where no pixel is (a row's unused bits, pad bytes) are not pixels.
TEST(StbImageLoaderTest, BmpPalettesAndPixelsAreReadWherePillowReadsThem)
{
    for (const char* name : {
             "bmp/os2-1-bit-imagemagick.bmp",
             "bmp/os2-4-bit-imagemagick.bmp",
             "bmp/os2-8-bit-imagemagick.bmp",
             "bmp/os2-252-entry-palette.bmp",
             "bmp/24-bit-with-palette.bmp",
             "bmp/16-bit-565-with-palette.bmp",
             "bmp/32-bit-v5-header-with-palette.bmp",
             "bmp/8-bit-gap-after-palette.bmp",
             "bmp/4-bit-odd-width-3-entries-padding-set.bmp",
             "bmp/1-bit-1-entry-padding-set.bmp",
         }) {
        ExpectPillowsPicture(name);
    }
}

// A pixel whose index is past the palette is refused, naming the index and the palette's size:
// past the entries the decoder reads, or past those the file declares where a gap follows
// them (which the decoder reads as more entries); so is a palette image whose pixel data
// starts inside its header, where the decoder reads no palette at all. BMP files the decoder
// does not take are refused saying what they are, where its own reason was "invalid", "bad
// bpp" or "unknown image type".
TEST(StbImageLoaderTest, BmpPixelsPastTheirPaletteAndKindsNotTakenAreRefused)
{
    const std::pair<const char*, const char*> cases[] = {
        {"bmp/refused-index-200-of-2-entries.bmp",
         "a BMP pixel uses palette entry 200, past the 2 entries of its palette"},
        {"bmp/refused-index-20-of-2-declared-entries.bmp",
         "a BMP pixel uses palette entry 20, past the 2 entries of its palette"},
        {"bmp/refused-4-bit-index-9-of-3-entries.bmp",
         "a BMP pixel uses palette entry 9, past the 3 entries of its palette"},
        {"bmp/refused-1-bit-index-1-of-1-entry.bmp",
         "a BMP pixel uses palette entry 1, past the 1 entry of its palette"},
        {"bmp/refused-pixels-inside-the-header.bmp",
         "a BMP palette image whose pixel data leaves no room for its palette"},
        {"bmp/refused-300-entry-palette.bmp", "a BMP palette of 300 entries, more than the 256 this reader takes"},
        {"bmp/refused-2-bit.bmp", "a BMP of 2 bits per pixel, which this reader does not take"},
        {"bmp/refused-os2-version-2-header.bmp", "a BMP header of 64 bytes, which this reader does not take"},
    };
    for (const auto& [name, reason] : cases) {
        EXPECT_EQ(ErrorOf("/picture.bmp", orv::assets::test::ReadFileBytes(Fixture(name))),
                  Refusal("/picture.bmp", reason))
            << name;
    }
}

// The fourth byte of a 32-bit BMP pixel without bit fields is reserved: Pillow reads such files
// opaque under any header, an alpha mask in a version-5 one included (masks count with bit
// fields only), where the decoder took the byte as alpha. With bit fields an alpha mask gives
// alpha, as it does in ImageMagick's file; Pillow wrote the other tool's file.
TEST(StbImageLoaderTest, Bmp32BitPixelsTakeAlphaOnlyFromAnAlphaMask)
{
    for (const char* name : {
             "bmp/32-bit-pillow-rgba.bmp",
             "bmp/32-bit-imagemagick-rgba.bmp",
             "bmp/32-bit-v3-fourth-byte-set.bmp",
             "bmp/32-bit-v4-fourth-byte-set.bmp",
             "bmp/32-bit-v5-fourth-byte-set-alpha-mask.bmp",
             "bmp/32-bit-v3-bit-fields.bmp",
             "bmp/32-bit-v4-bit-fields-alpha-mask.bmp",
             "bmp/32-bit-v5-bit-fields-no-alpha-mask.bmp",
         }) {
        ExpectPillowsPicture(name);
    }
}

// TGA files Pillow wrote, and files written by hand (tga/make_tga_files.py) as no tool writes
// them: pixels stored right to left, which the decoder left mirrored, and a colour map whose
// first entry stands for index 3, before which the decoder skipped three bytes, reading the
// map and the pixels shifted.
TEST(StbImageLoaderTest, TgaFilesDecodeAsPillowDecodesThem)
{
    for (const char* name : {
             "tga/rgb.tga",
             "tga/grey-with-id.tga",
             "tga/palette.tga",
             "tga/rgba-rle.tga",
             "tga/grey-alpha-rle.tga",
             "tga/palette-rle.tga",
             "tga/16-bit.tga",
             "tga/rgb-right-to-left.tga",
             "tga/rgba-rle-right-to-left.tga",
             "tga/palette-rle-right-to-left.tga",
             "tga/palette-map-from-entry-3.tga",
         }) {
        ExpectPillowsPicture(name);
    }
}

// A TGA cut short, as a download cut short is, is refused (Pillow refuses every copy below):
// the decoder left the rest of an uncompressed picture as its buffer held it (memory nobody
// wrote) and read zeros for the rest of a run-length or 16-bit one. Cut in the image ID, the
// colour map (mid-entry too), a run-length packet's repeated value, a literal span, between
// packets and a byte short of the end. Cut where its pixel data ends (before the footer Pillow
// writes) a file is whole.
TEST(StbImageLoaderTest, TgaFilesCutShortAreRefused)
{
    constexpr const char* kWhole = nullptr;
    const struct {
        const char* name;
        std::size_t size;
        const char* reason;
    } cases[] = {
        {"tga/rgb.tga", 18, "the TGA pixel data ends early: 0 of 105 bytes"},
        {"tga/rgb.tga", 70, "the TGA pixel data ends early: 52 of 105 bytes"},
        {"tga/rgb.tga", 122, "the TGA pixel data ends early: 104 of 105 bytes"},
        {"tga/rgb.tga", 123, kWhole},
        {"tga/grey-with-id.tga", 25, "the TGA pixel data ends early: 0 of 35 bytes"},
        {"tga/grey-with-id.tga", 64, "the TGA pixel data ends early: 34 of 35 bytes"},
        {"tga/grey-with-id.tga", 65, kWhole},
        {"tga/16-bit.tga", 60, "the TGA pixel data ends early: 42 of 70 bytes"},
        {"tga/16-bit.tga", 87, "the TGA pixel data ends early: 69 of 70 bytes"},
        {"tga/palette.tga", 400, "the TGA colour map ends early: 382 of 768 bytes"},
        {"tga/palette.tga", 786, "the TGA pixel data ends early: 0 of 35 bytes"},
        {"tga/palette.tga", 800, "the TGA pixel data ends early: 14 of 35 bytes"},
        {"tga/palette.tga", 821, kWhole},
        {"tga/palette-rle-right-to-left.tga", 25, "the TGA colour map ends early: 7 of 16 bytes"},
        {"tga/rgba-rle.tga", 18, "the TGA run-length pixel data ends early: its 0 bytes hold 0 of the 35 pixels"},
        {"tga/rgba-rle.tga", 25, "the TGA run-length pixel data ends early: its 7 bytes hold 1 of the 35 pixels"},
        {"tga/rgba-rle.tga", 32, "the TGA run-length pixel data ends early: its 14 bytes hold 3 of the 35 pixels"},
        {"tga/rgba-rle.tga", 41, "the TGA run-length pixel data ends early: its 23 bytes hold 7 of the 35 pixels"},
        {"tga/rgba-rle.tga", 121, "the TGA run-length pixel data ends early: its 103 bytes hold 34 of the 35 pixels"},
        {"tga/rgba-rle.tga", 122, kWhole},
        {"tga/grey-alpha-rle.tga", 20, "the TGA run-length pixel data ends early: its 2 bytes hold 0 of the 35 pixels"},
        {"tga/grey-alpha-rle.tga", 78, kWhole},
        {"tga/palette-rle.tga", 400, "the TGA colour map ends early: 382 of 768 bytes"},
        {"tga/palette-rle.tga", 815, "the TGA run-length pixel data ends early: its 29 bytes hold 26 of the 35 pixels"},
        {"tga/palette-rle.tga", 824, kWhole},
    };
    for (const auto& c : cases) {
        const Bytes whole = orv::assets::test::ReadFileBytes(Fixture(c.name));
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.size));
        if (c.reason == kWhole) {
            EXPECT_EQ(StbImageLoader::Decode("/picture.tga", cut).texels,
                      StbImageLoader::Decode("/picture.tga", whole).texels)
                << c.name << " cut to " << c.size;
        } else {
            EXPECT_EQ(ErrorOf("/picture.tga", cut), Refusal("/picture.tga", c.reason))
                << c.name << " cut to " << c.size;
        }
    }
}

// Radiance files the decoder would read wrong are refused, under any name (hdr/make_hdr_files.py;
// OpenImageIO refuses them too): the old run-length coding, whose pixels of 1, 1, 1, n it took as
// colours, and flat pixels cut short, which it left as its stack held them. In a run-length
// scanline 1, 1, 1, n is a colour like any other.
TEST(StbImageLoaderTest, RadianceFilesTheDecoderWouldReadWrongAreRefused)
{
    const std::pair<const char*, const char*> cases[] = {
        {"hdr/refused-old-run-length.hdr", kOldRadianceCoding},
        {"hdr/refused-old-run-length-narrow.hdr", kOldRadianceCoding},
        {"hdr/refused-flat-cut-short.hdr", kRadianceFlatCutShort},
    };
    for (const auto& [name, reason] : cases) {
        for (const char* path : {"/sky.hdr", "/sky.png"}) {
            EXPECT_EQ(ErrorOf(path, orv::assets::test::ReadFileBytes(Fixture(name))), Refusal(path, reason)) << name;
        }
    }
    const DecodedImage image = StbImageLoader::Decode(
        "/sky.hdr", orv::assets::test::ReadFileBytes(Fixture("hdr/run-length-pixels-of-1-1-1.hdr")));
    EXPECT_EQ(Floats(image.texels), std::vector<float>(8 * 4, 1.0f));
}

// Each scanline of a Radiance file is coded flat or run-length, as its first four bytes say
// (hdr/make_hdr_files.py mixes them; NAME.f32 holds the floats OpenImageIO reads). The decoder
// went back to the first pixel for a flat scanline after run-length ones, and read everything
// after a flat first scanline flat, run-length scanlines too.
TEST(StbImageLoaderTest, RadianceFilesMixingFlatAndRunLengthScanlinesDecodeAsOpenImageIoReadsThem)
{
    for (const char* name : {
             "hdr/mixed-flat-after-run-length.hdr",
             "hdr/mixed-flat-between-run-length.hdr",
             "hdr/mixed-flat-first.hdr",
             "hdr/mixed-first-pixel-2-2-5.hdr",
         }) {
        const Bytes file = orv::assets::test::ReadFileBytes(Fixture(name));
        DecodedImage image;
        EXPECT_EQ(ErrorText([&] { image = StbImageLoader::Decode("/sky.hdr", file); }), "no exception") << name;
        EXPECT_EQ(Floats(image.texels),
                  Floats(orv::assets::test::ReadFileBytes(Fixture(name).replace_extension(".f32"))))
            << name;
    }
}

// Where the data of a Radiance file starts: after the line giving its size.
std::size_t RadianceDataStart(const Bytes& file)
{
    const std::string text(reinterpret_cast<const char*>(file.data()), file.size());
    return text.find('\n', text.find("\n-Y ") + 1) + 1;
}

// A file mixing the codings is refused where it is damaged as one coded one way is: cut short
// anywhere in its pixels, a pixel of the old coding in a flat scanline, a count of zero. A
// run-length scanline of the wrong length after a flat first one gets the decoder's refusal,
// where it had read the scanline as flat pixels.
TEST(StbImageLoaderTest, DamagedRadianceFilesMixingCodingsAreRefused)
{
    const Bytes flatLast = orv::assets::test::ReadFileBytes(Fixture("hdr/mixed-flat-after-run-length.hdr"));
    const Bytes flatFirst = orv::assets::test::ReadFileBytes(Fixture("hdr/mixed-flat-first.hdr"));
    const std::size_t secondRow = RadianceDataStart(flatFirst) + 9 * 4; // after 9 flat pixels
    const auto changed = [](Bytes file, std::size_t at, std::uint8_t value) {
        file[at] = std::byte{value};
        return file;
    };
    Bytes oldCoding = flatLast;
    std::memcpy(oldCoding.data() + oldCoding.size() - 8, "\1\1\1\2", 4); // the flat scanline's 7th pixel
    const std::pair<Bytes, std::string> cases[] = {
        {oldCoding, kOldRadianceCoding},
        {changed(flatFirst, secondRow + 4, 0), "corrupt run-length data (a count of zero)"},
        {changed(flatFirst, secondRow + 3, 10), "invalid decoded scanline length"},
    };
    for (const auto& [file, reason] : cases) {
        EXPECT_EQ(ErrorOf("/sky.hdr", file), Refusal("/sky.hdr", reason));
    }
    for (const char* name :
         {"hdr/mixed-flat-after-run-length.hdr", "hdr/mixed-flat-between-run-length.hdr", "hdr/mixed-flat-first.hdr"}) {
        const Bytes whole = orv::assets::test::ReadFileBytes(Fixture(name));
        for (std::size_t size = RadianceDataStart(whole); size < whole.size(); ++size) {
            const std::string error =
                ErrorOf("/sky.hdr", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)));
            EXPECT_TRUE(error == Refusal("/sky.hdr", kRadianceFlatCutShort) ||
                        error == Refusal("/sky.hdr", "run-length data cut short"))
                << name << " cut to " << size << ": " << error;
        }
    }
}

// The decoder holds each Radiance header line as a C string, which ends at a NUL byte: a line
// starting with one ends the header, a FORMAT line with one after its value names the format.
// The file is checked as the decoder reads it (a fuzzer's file, whose header went on past such
// a line for the check, hung the decoder in a count of zero past the end of its data).
TEST(StbImageLoaderTest, RadianceHeaderLinesEndAtANulByteAsTheDecoderReadsThem)
{
    using namespace std::string_literals;
    const Bytes mixed = orv::assets::test::ReadFileBytes(Fixture("hdr/mixed-flat-after-run-length.hdr"));
    const std::vector<float> picture =
        Floats(orv::assets::test::ReadFileBytes(Fixture("hdr/mixed-flat-after-run-length.f32")));
    const std::pair<std::string, std::string> changes[] = {
        {"\n\n-Y"s, "\n\0 a note\n-Y"s},
        {"rgbe\n"s, "rgbe\0 a note\n"s},
    };
    for (const auto& [from, to] : changes) {
        std::string text(reinterpret_cast<const char*>(mixed.data()), mixed.size());
        text.replace(text.find(from), from.size(), to);
        const auto* begin = reinterpret_cast<const std::byte*>(text.data());
        const Bytes file(begin, begin + text.size());
        EXPECT_EQ(Floats(StbImageLoader::Decode("/sky.hdr", file).texels), picture);
        const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(RadianceDataStart(file) + 10));
        EXPECT_EQ(ErrorOf("/sky.hdr", cut), Refusal("/sky.hdr", "run-length data cut short"));
    }
}

// An 8192-wide Radiance file of `height` scanlines, the first flat and the rest run-length, with
// `notes` header lines of 1,000 characters.
Bytes MixedRadianceFile(int height, int notes)
{
    constexpr int kWidth = 8192;
    std::string file = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n";
    for (int note = 0; note < notes; ++note) {
        file += "#" + std::string(999, 'n') + "\n";
    }
    file += fmt::format("\n-Y {} +X {}\n", height, kWidth);
    for (int pixel = 0; pixel < kWidth; ++pixel) {
        file += "\x80\x40\x20\x81"; // a flat first scanline
    }
    std::string runs; // 64 runs of 127 and one of 64, in each channel
    for (const char value : {'\x80', '\x40', '\x20', '\x81'}) {
        for (int run = 0; run < 64; ++run) {
            runs += {'\xFF', value};
        }
        runs += {'\xC0', value};
    }
    for (int row = 1; row < height; ++row) {
        file += std::string{'\2', '\2', kWidth >> 8, kWidth & 255} + runs;
    }
    const auto* begin = reinterpret_cast<const std::byte*>(file.data());
    return Bytes(begin, begin + file.size());
}

// The decoder reads a file mixing the codings from a copy of it (every scanline run-length
// coded), held beside the picture: 8192x8189 float texels, a scanline and the decoder's state
// come within 96 KiB of the 1 GiB an image may take, so one flat scanline among run-length ones
// passes it by the copy. The copy counts as the room set aside for it (the file and, for every
// 32 KiB of it, what a flat scanline grows by), not as the bytes it fills: 8192x8155 with 214
// header lines of notes is 35 KB within the limit by the bytes, and past it by the room.
TEST(StbImageLoaderTest, TheCopyOfAMixedRadianceFileCountsTowardsTheMemoryLimit)
{
    const std::pair<Bytes, std::string> cases[] = {
        {MixedRadianceFile(8189, 0), "decoding a 8192x8189 image takes 1029 MiB"},
        {MixedRadianceFile(8155, 214), "decoding a 8192x8155 image takes 1025 MiB"},
    };
    for (const auto& [file, figure] : cases) {
        EXPECT_EQ(ErrorOf("/sky.hdr", file),
                  Refusal("/sky.hdr", figure + ", more than the 1024 MiB one image may take"));
    }
}

// Photoshop files ImageMagick writes decode as it reads them (a 16-bit sample's high byte, where
// it rounds: within 1), but for one kind: the decoder unpacks the run-length coded channels of a
// 16-bit file as runs of 8-bit samples, and showed their high and low bytes as texels of their
// own (a red to blue gradient as stripes of orange and red).
TEST(StbImageLoaderTest, PhotoshopFilesDecodeAsImageMagickReadsThemBut16BitRunLength)
{
    ExpectPillowsPicture("psd/rle-8-bit.psd");
    ExpectPillowsPicture("psd/raw-16-bit.psd", 1);
    const Bytes file = orv::assets::test::ReadFileBytes(Fixture("psd/refused-rle-16-bit.psd"));
    EXPECT_EQ(ErrorOf("/layers.psd", file),
              Refusal("/layers.psd", "a 16-bit Photoshop file in run-length coding, which this reader does not take"));
}

// The decoder takes RGB Photoshop files of 8 and 16 bits and up to 16 channels, and refused the
// others by reasons that do not say what the file is ("wrong color format" for a grey file,
// which Pillow reads); each is refused naming its kind. Made from ImageMagick's 8-bit file by
// its header's version, channel count, depth and colour mode, as the decoder reads them.
TEST(StbImageLoaderTest, PhotoshopKindsTheDecoderDoesNotTakeAreNamed)
{
    const Bytes rgb = orv::assets::test::ReadFileBytes(Fixture("psd/rle-8-bit.psd"));
    const auto with = [&](std::size_t at, int value) {
        Bytes file = rgb;
        file[at] = std::byte{static_cast<std::uint8_t>(value >> 8)};
        file[at + 1] = std::byte{static_cast<std::uint8_t>(value & 255)};
        return file;
    };
    constexpr std::size_t kVersion = 4, kChannels = 12, kDepth = 22, kMode = 24;
    const struct {
        Bytes file;
        const char* kind;
    } cases[] = {
        {with(kVersion, 2), "a large-document Photoshop file"},
        {with(kChannels, 17), "a Photoshop file of more than 16 channels"},
        {with(kDepth, 1), "a 1-bit (bitmap) Photoshop file"},
        {with(kDepth, 32), "a 32-bit Photoshop file"},
        {with(kMode, 0), "a bitmap Photoshop file"},
        {with(kMode, 1), "a grey Photoshop file"},
        {with(kMode, 2), "an indexed-colour Photoshop file"},
        {with(kMode, 4), "a CMYK Photoshop file"},
        {with(kMode, 7), "a multichannel Photoshop file"},
        {with(kMode, 8), "a duotone Photoshop file"},
        {with(kMode, 9), "a Lab Photoshop file"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorOf("/layers.psd", c.file),
                  Refusal("/layers.psd", fmt::format("{}, which this reader does not take", c.kind)));
    }
    EXPECT_EQ(ErrorOf("/layers.psd", with(kMode, 5)), Refusal("/layers.psd", "wrong color format"));
}

// The decoder takes Huffman-coded sequential and progressive JPEG of 8-bit samples only and
// called every other kind "Corrupt JPEG" (an unknown marker), a 12-bit one "only 8-bit"; the
// refusal says what the file is. The lossless and hierarchical cases are the arithmetic file
// with its frame marker changed, the 12-bit one cjpeg's progressive file with its frame's
// sample precision.
Bytes TwelveBit(Bytes file)
{
    const std::byte frame[] = {std::byte{0xFF}, std::byte{0xC2}};
    const auto at = std::search(file.begin(), file.end(), std::begin(frame), std::end(frame));
    EXPECT_NE(at, file.end());
    EXPECT_EQ(at[4], std::byte{8});
    at[4] = std::byte{12};
    return file;
}

TEST(StbImageLoaderTest, JpegKindsTheDecoderDoesNotTakeAreNamed)
{
    const Bytes arithmetic = orv::assets::test::ReadFileBytes(Fixture("jpeg/refused-arithmetic.jpg"));
    const auto frame = std::find(arithmetic.begin(), arithmetic.end(), std::byte{0xC9});
    ASSERT_NE(frame, arithmetic.end());
    ASSERT_EQ(frame[-1], std::byte{0xFF});
    const auto withFrame = [&](std::uint8_t marker) {
        Bytes file = arithmetic;
        file[static_cast<std::size_t>(frame - arithmetic.begin())] = std::byte{marker};
        return file;
    };
    const struct {
        Bytes file;
        const char* kind;
    } cases[] = {
        {arithmetic, "an arithmetic-coded JPEG"},
        {orv::assets::test::ReadFileBytes(Fixture("jpeg/refused-arithmetic-progressive.jpg")),
         "an arithmetic-coded JPEG"},
        {withFrame(0xC3), "a lossless JPEG"},
        {withFrame(0xC5), "a hierarchical JPEG"},
        {TwelveBit(orv::assets::test::ReadFileBytes(Fixture("jpeg/progressive.jpg"))), "a 12-bit JPEG"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorOf("/photo.jpg", c.file),
                  Refusal("/photo.jpg", fmt::format("{}, which this reader does not take", c.kind)));
    }
}

// The decoder keeps its Huffman and quantization tables, and each component's samples (the
// coefficients of a progressive file, which its first DC scan clears), in memory it does not
// clear; it ends a scan early at a restart interval no restart marker follows. A file whose
// picture it would so take partly from memory nobody wrote is refused (a fuzzer's file: a scan
// using an AC table no segment defined; the others damaged copies of cjpeg's files, each ended
// by its end-of-image marker). The files they were made from decode as Pillow decodes them.
TEST(StbImageLoaderTest, JpegsTheDecoderWouldPartlyFillFromUnwrittenMemoryAreRefused)
{
    const std::pair<const char*, const char*> cases[] = {
        {"fuzzed-jpeg-huffman-table-not-defined.jpg",
         "a JPEG scan uses a Huffman table the file has not defined before it"},
        {"jpeg/refused-without-huffman-tables.jpg",
         "a JPEG scan uses a Huffman table the file has not defined before it"},
        {"jpeg/refused-without-quantization-tables.jpg",
         "a JPEG component uses a quantization table the file has not defined before its scan"},
        {"jpeg/refused-component-in-no-scan.jpg", "a JPEG component is in no scan"},
        {"jpeg/refused-progressive-without-first-dc-scan.jpg",
         "a progressive JPEG scan reads coefficients of a component before that component's first DC scan"},
        {"jpeg/refused-cut-at-a-restart-marker.jpg",
         "a JPEG scan has fewer restart markers than its restart interval needs (a file cut short or damaged)"},
    };
    for (const auto& [name, reason] : cases) {
        EXPECT_EQ(ErrorOf("/photo.jpg", orv::assets::test::ReadFileBytes(Fixture(name))), Refusal("/photo.jpg", reason))
            << name;
    }
    for (const char* name : {"jpeg/progressive.jpg", "jpeg/restart-markers.jpg", "jpeg/one-scan-per-component.jpg"}) {
        ExpectPillowsPicture(name, 3);
    }
}

// In a progressive JPEG the decoder's first DC scan of a component clears every coefficient of
// it, in memory it took uncleared. A scan of the component before that one is refused: a
// refinement reads coefficients nobody wrote (the picture, and whether "bad huffman code"
// ended it, hung on what the heap held), an AC scan writes coefficients that DC scan then
// clears. Made by moving one scan of cjpeg's files, of which djpeg warns as an inconsistent
// progression. A progression bringing each component's first DC scan before its other scans
// loads, whatever order the components' scans come in among themselves.
TEST(StbImageLoaderTest, ProgressiveJpegScansBeforeTheirComponentsFirstDcScanAreRefused)
{
    for (const char* name :
         {"jpeg/refused-refinement-before-first-scan.jpg", "jpeg/refused-dc-refinement-before-first-dc-scan.jpg",
          "jpeg/refused-ac-scan-before-first-dc-scan.jpg"}) {
        EXPECT_EQ(ErrorOf("/photo.jpg", orv::assets::test::ReadFileBytes(Fixture(name))),
                  Refusal("/photo.jpg", "a progressive JPEG scan reads coefficients of a component before that "
                                        "component's first DC scan"))
            << name;
    }
    for (const char* name : {"jpeg/progressive-large.jpg", "jpeg/progressive-per-component.jpg"}) {
        ExpectPillowsPicture(name, 3);
    }
}

// The decoder's first DC scan of a component clears all its coefficients, an AC first scan sets
// those it carries, a refinement adds its bit to what they hold, in any order. A scan that does
// not continue what the scans before it sent is refused: cjpeg's progression with its first DC
// scan sent again at the end (the picture lost its AC coefficients; djpeg takes it without a
// warning), its first AC scan sent twice, its last refinement twice (djpeg warns of both as an
// inconsistent progression), and a refinement of two bits at once (djpeg refuses it). A
// progression of 97 scans (the first component's AC coefficients each on its own) loads.
TEST(StbImageLoaderTest, ProgressiveJpegScansThatDoNotContinueTheirCoefficientsAreRefused)
{
    const std::pair<const char*, const char*> cases[] = {
        {"jpeg/refused-first-dc-scan-sent-again.jpg",
         "a progressive JPEG first scan sends coefficients of a component that an earlier scan sent"},
        {"jpeg/refused-ac-scan-sent-again.jpg",
         "a progressive JPEG first scan sends coefficients of a component that an earlier scan sent"},
        {"jpeg/refused-refinement-sent-again.jpg",
         "a progressive JPEG refinement scan refines coefficients the scans before it did not send down to the bit "
         "above"},
        {"jpeg/refused-refinement-of-two-bits.jpg",
         "a progressive JPEG refinement scan refines other than the one bit below its high bit"},
    };
    for (const auto& [name, reason] : cases) {
        EXPECT_EQ(ErrorOf("/photo.jpg", orv::assets::test::ReadFileBytes(Fixture(name))), Refusal("/photo.jpg", reason))
            << name;
    }
    ExpectPillowsPicture("jpeg/progressive-97-scans.jpg", 3);
}

// A JPEG of `side` x `side` texels and `components` components (each sampled 1x1) laid out by
// hand with the given scans (spectral start and end, high and low bit), each of every component
// or, where `only` names one (1 up to `components`), of that one alone, and each carrying one
// byte of zeros: the decoder reads zeros past it, a DC difference of 0 and an end of block for
// every block (a flat grey of 128).
struct HandMadeScan {
    std::array<int, 4> band;
    int only = 0;
};
Bytes HandMadeJpeg(bool progressive, int side, int components, const std::vector<HandMadeScan>& scans)
{
    std::vector<int> bytes = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};
    bytes.insert(bytes.end(), 64, 1);
    const int high = side >> 8;
    const int low = side & 255;
    bytes.insert(bytes.end(),
                 {0xFF, progressive ? 0xC2 : 0xC0, 0, 8 + 3 * components, 8, high, low, high, low, components});
    for (int id = 1; id <= components; ++id) {
        bytes.insert(bytes.end(), {id, 0x11, 0});
    }
    for (const int tableClass : {0x00, 0x10}) { // one code, 0: a DC difference of 0; an end of block
        bytes.insert(bytes.end(), {0xFF, 0xC4, 0, 20, tableClass, 1});
        bytes.insert(bytes.end(), 16, 0);
    }
    for (const auto& [band, only] : scans) {
        const int count = only != 0 ? 1 : components;
        bytes.insert(bytes.end(), {0xFF, 0xDA, 0, 6 + 2 * count, count});
        for (int id = 1; id <= components; ++id) {
            if (only == 0 || only == id) {
                bytes.insert(bytes.end(), {id, 0});
            }
        }
        const auto& [start, end, highBit, lowBit] = band;
        bytes.insert(bytes.end(), {start, end, highBit << 4 | lowBit, 0});
    }
    bytes.insert(bytes.end(), {0xFF, 0xD9});
    Bytes file;
    for (const int byte : bytes) {
        file.push_back(std::byte{static_cast<std::uint8_t>(byte)});
    }
    return file;
}

// A grey one of those.
Bytes HandMadeGreyJpeg(bool progressive, int side, const std::vector<std::array<int, 4>>& bands)
{
    std::vector<HandMadeScan> scans;
    for (const std::array<int, 4>& band : bands) {
        scans.push_back(HandMadeScan{band});
    }
    return HandMadeJpeg(progressive, side, 1, scans);
}

// The decoder walks every block of a scan's components however little the scan carries (here
// none: it reads zeros past each scan header), any number of times: a file of 10 MB of scans
// cost minutes. The blocks its scans walk are counted against an allowance: one walk of the
// image for a sequential file (which sends each component once), 100 for a progressive one
// (cjpeg writes at most 100 scans), and 4 blocks more a byte of the file. At 1024x1024: a
// sequential file of three components, each in a scan of its own, with the second's sent again
// is refused; a progression that keeps to its order, of a first DC
// scan, the AC coefficients each on its own and each refined (128 scans), is refused at its
// 101st scan and loads without its last 28.
TEST(StbImageLoaderTest, JpegScansPastTheirAllowanceAreRefused)
{
    constexpr int kSide = 1024;
    const std::array<int, 4> sequentialScan = {0, 63, 0, 0};
    std::vector<std::array<int, 4>> progression = {{0, 0, 0, 1}};
    for (int k = 1; k < 64; ++k) {
        progression.push_back({k, k, 0, 1});
    }
    progression.push_back({0, 0, 1, 0});
    for (int k = 1; k < 64; ++k) {
        progression.push_back({k, k, 1, 0});
    }
    ASSERT_EQ(progression.size(), 128u);
    const std::vector<std::array<int, 4>> first100(progression.begin(), progression.begin() + 100);
    const std::string walks = "walk more blocks than ";
    const std::vector<HandMadeScan> secondSentTwice = {
        {sequentialScan, 1}, {sequentialScan, 2}, {sequentialScan, 3}, {sequentialScan, 2}};
    EXPECT_EQ(ErrorOf("/photo.jpg", HandMadeJpeg(false, kSide, 3, secondSentTwice)),
              Refusal("/photo.jpg", "a sequential JPEG's scans " + walks +
                                        "one walk of the image and 4 blocks a byte of the file allow"));
    EXPECT_EQ(ErrorOf("/photo.jpg", HandMadeGreyJpeg(true, kSide, progression)),
              Refusal("/photo.jpg", "a progressive JPEG's scans " + walks +
                                        "100 walks of the image and 4 blocks a byte of the file allow"));
    for (const Bytes& file :
         {HandMadeGreyJpeg(false, kSide, {sequentialScan}), HandMadeGreyJpeg(true, kSide, first100)}) {
        DecodedImage image;
        ASSERT_EQ(ErrorText([&] { image = StbImageLoader::Decode("/photo.jpg", file); }), "no exception");
        ASSERT_EQ(image.texels.size(), std::size_t{4} * kSide * kSide);
        const std::byte grey[] = {std::byte{128}, std::byte{128}, std::byte{128}, std::byte{255}};
        for (std::size_t i = 0; i < image.texels.size(); i += 4) {
            ASSERT_TRUE(
                std::equal(std::begin(grey), std::end(grey), image.texels.begin() + static_cast<std::ptrdiff_t>(i)))
                << "texel " << i / 4;
        }
    }
}

// A sequential JPEG whose first scan sends every component is one scan to libjpeg, which stops
// at a scan after it (djpeg shows the first, Pillow refuses the file), where the decoder takes
// the later scan's blocks: such a file is refused, grey or of three interleaved components. A file
// whose first scan sends one of three components may send each again, as libjpeg reads it too.
TEST(StbImageLoaderTest, SequentialJpegScansAfterAScanOfEveryComponentAreRefused)
{
    const std::array<int, 4> whole = {0, 63, 0, 0};
    const std::string reason = "a sequential JPEG has another scan after a first scan that sent every component";
    EXPECT_EQ(ErrorOf("/photo.jpg", HandMadeGreyJpeg(false, 16, {whole, whole})), Refusal("/photo.jpg", reason));
    EXPECT_EQ(ErrorOf("/photo.jpg", HandMadeJpeg(false, 16, 3, {{whole}, {whole, 2}})), Refusal("/photo.jpg", reason));
    EXPECT_EQ(ErrorOf("/photo.jpg", HandMadeJpeg(false, 16, 3, {{whole, 1}, {whole, 2}, {whole, 3}, {whole, 1}})),
              "no exception");
}

// A JPEG segment the check's walk cannot read the decoder refuses too, some of them without a
// reason of its own, where the message was one another format's test had left ("bad png sig").
// Each is refused naming what is wrong: a scan naming a component its frame does not have, a
// Huffman or quantization table segment one byte shorter than its tables, a file cut before its
// end-of-image marker.
TEST(StbImageLoaderTest, JpegSegmentsTheWalkCannotReadAreRefusedByName)
{
    const Bytes progressive = orv::assets::test::ReadFileBytes(Fixture("jpeg/progressive.jpg"));
    const auto shortened = [&](std::uint8_t marker) {
        Bytes file = progressive;
        const std::byte code[] = {std::byte{0xFF}, std::byte{marker}};
        const auto segment = std::search(file.begin(), file.end(), std::begin(code), std::end(code));
        EXPECT_NE(segment, file.end());
        segment[3] = std::byte{static_cast<std::uint8_t>(std::to_integer<int>(segment[3]) - 1)};
        return file;
    };
    const std::pair<Bytes, const char*> cases[] = {
        {orv::assets::test::ReadFileBytes(Fixture("jpeg/refused-scan-of-a-component-not-in-the-frame.jpg")),
         "a JPEG scan names a component its frame does not have"},
        {shortened(0xC4), "a JPEG Huffman table segment's length does not match its tables"},
        {shortened(0xDB), "a JPEG quantization table segment's length does not match its tables"},
        {Bytes(progressive.begin(), progressive.end() - 2),
         "a JPEG file ends before its end-of-image marker (a file cut short)"},
    };
    for (const auto& [file, reason] : cases) {
        EXPECT_EQ(ErrorOf("/photo.jpg", file), Refusal("/photo.jpg", reason)) << reason;
    }
}

// The decoder takes a JPEG after any number of fill bytes (0xFF) before its start marker, or
// with stray bytes after a segment (it looks for the next marker), and holds for it what it
// holds for the same file without them, so each is counted alike. The
// progressive 4:2:0 fixture made 11776x11776 by its frame header, and padded by a comment to a
// size that could hold so many texels, holds its coefficients beside its samples and picture
// (8.5 bytes a texel), past the 1 GiB an image may take; after a fill byte it had been counted
// as three channels made RGBA (7 bytes a texel) and handed to the decoder; after stray bytes,
// as the largest frame any JPEG may have (16 bytes a texel, refused at a quarter of the size).
TEST(StbImageLoaderTest, JpegsAreCountedAlikeWhateverFillOrStrayBytesComeBetweenTheirMarkers)
{
    Bytes file = orv::assets::test::ReadFileBytes(Fixture("jpeg/progressive.jpg"));
    const std::byte progressiveFrame[] = {std::byte{0xFF}, std::byte{0xC2}};
    const auto frame = std::search(file.begin(), file.end(), std::begin(progressiveFrame), std::end(progressiveFrame));
    ASSERT_NE(frame, file.end());
    constexpr int kSide = 11776;
    for (std::size_t field : {5, 7}) { // height, width
        frame[static_cast<std::ptrdiff_t>(field)] = std::byte{kSide >> 8};
        frame[static_cast<std::ptrdiff_t>(field) + 1] = std::byte{kSide & 255};
    }
    Bytes comment = {std::byte{0xFF}, std::byte{0xFE}, std::byte{0x24}, std::byte{0x00}};
    comment.resize(2 + 0x2400);
    file.insert(file.begin() + 2, comment.begin(), comment.end());
    for (const std::size_t fills : {0, 1, 3}) {
        Bytes filled(fills, std::byte{0xFF});
        filled.insert(filled.end(), file.begin(), file.end());
        EXPECT_EQ(ErrorOf("/photo.jpg", filled),
                  Refusal("/photo.jpg", "decoding a 11776x11776 image takes 1125 MiB, more than the 1024 MiB one "
                                        "image may take"))
            << fills << " fill bytes";
    }
    Bytes stray = file;
    const std::byte strayBytes[] = {std::byte{0x00}, std::byte{0x12}, std::byte{0x34}};
    stray.insert(stray.begin() + 2 + static_cast<std::ptrdiff_t>(comment.size()), std::begin(strayBytes),
                 std::end(strayBytes));
    EXPECT_EQ(ErrorOf("/photo.jpg", stray),
              Refusal("/photo.jpg", "decoding a 11776x11776 image takes 1125 MiB, more than the 1024 MiB one "
                                    "image may take"));
}

// `file` cut to its first `size` bytes.
Bytes Cut(const Bytes& file, std::size_t size)
{
    return Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
}

// Where the `nth` (from 0) chunk of `type` starts in a PNG file: its length field.
std::size_t ChunkStart(const Bytes& file, std::string_view type, int nth = 0)
{
    const auto* begin = reinterpret_cast<const char*>(file.data());
    const std::string_view text(begin, file.size());
    std::size_t at = text.find(type);
    for (int i = 0; i < nth && at != std::string_view::npos; ++i) {
        at = text.find(type, at + 1);
    }
    EXPECT_NE(at, std::string_view::npos) << type;
    return at - 4;
}

// The decoder copies each pixel's palette entry from an array it never clears, so a pixel past
// the palette took its colour from stack memory: refused before decoding, naming the index and
// the palette's size, found once the rows' filters are undone and in every pass of an
// interlaced file (fixtures/png/make_png_files.py). Indices past the palette where no pixel is
// (a row's unused bits, in each pass) and filtered bytes past it are not pixels: those files,
// and palette files other tools wrote, decode as Pillow decodes them.
TEST(StbImageLoaderTest, PngPixelsPastTheirPaletteAreRefused)
{
    const std::pair<const char*, const char*> cases[] = {
        {"refused-8-bit-index-200-of-2-entries.png", "entry 200, past the 2 entries"},
        {"refused-8-bit-index-1-of-1-entry.png", "entry 1, past the 1 entry"},
        {"refused-8-bit-index-16-of-16-entries.png", "entry 16, past the 16 entries"},
        {"refused-8-bit-index-120-of-100-entries-after-filters.png", "entry 120, past the 100 entries"},
        {"refused-4-bit-index-15-of-9-entries.png", "entry 15, past the 9 entries"},
        {"refused-2-bit-index-3-of-3-entries.png", "entry 3, past the 3 entries"},
        {"refused-1-bit-index-1-of-1-entry.png", "entry 1, past the 1 entry"},
        {"refused-interlaced-index-7-of-5-entries-last-pass.png", "entry 7, past the 5 entries"},
    };
    for (const auto& [name, entry] : cases) {
        EXPECT_EQ(ErrorOf("/picture.png", orv::assets::test::ReadFileBytes(Fixture(std::string("png/") + name))),
                  Refusal("/picture.png", fmt::format("a PNG pixel uses palette {} of its palette", entry)))
            << name;
    }
    for (const char* name : {
             "png/interlaced-8-bit-5-entries-imagemagick.png",
             "png/8-bit-3-entries-pillow.png",
             "png/8-bit-100-entries-every-filter.png",
             "png/8-bit-100-entries-in-chunks-of-64.png",
             "png/1-bit-1-entry-padding-set.png",
             "png/interlaced-2-bit-3-entries-padding-set.png",
         }) {
        ExpectPillowsPicture(name);
    }
}

// A PNG cut short is refused wherever the cut falls before its image data is whole: in a chunk
// before its image data, in its image data (the 100-entry file's 64-byte data chunks hold 216
// bytes of rows; the data is read as far as the file holds it), a zlib stream cut inside a whole
// chunk (which the decoder called a bad Huffman code or a read past its buffer). A stream using a distance code deflate
// does not have is refused: the decoder took it as a distance of 0 and copied output bytes it had not written. The
// decoder's own reason stands where it says the file is not a PNG. Cut after its image data, before or inside its end
// chunk (which the decoder called an unknown image type), a file shows its whole picture, as Pillow shows it.
TEST(StbImageLoaderTest, PngFilesCutShortOrWithBrokenDataAreRefused)
{
    const Bytes chunks = orv::assets::test::ReadFileBytes(Fixture("png/8-bit-100-entries-in-chunks-of-64.png"));
    const Bytes rgb = orv::assets::test::ReadFileBytes(Fixture("png/rgb-8-bit-key.png"));
    const char* chunkPastEnd = "a PNG chunk declares more bytes than the file has left";
    const struct {
        Bytes file;
        std::string reason;
    } cases[] = {
        {Cut(chunks, 5), "unknown image type"},
        {Cut(chunks, 20), chunkPastEnd},
        {Cut(chunks, ChunkStart(chunks, "IDAT") + 30),
         "the PNG pixel data ends early: 19 of the 216 bytes its rows need"},
        {Cut(chunks, ChunkStart(chunks, "IDAT", 1)),
         "the PNG pixel data ends early: 92 of the 216 bytes its rows need"},
        {Cut(chunks, ChunkStart(chunks, "IDAT", 1) + 40),
         "the PNG pixel data ends early: 169 of the 216 bytes its rows need"},
        {orv::assets::test::ReadFileBytes(Fixture("png/refused-100-entries-zlib-stream-cut.png")),
         "the PNG pixel data ends early: 126 of the 216 bytes its rows need"},
        {Cut(rgb, ChunkStart(rgb, "IDAT") + 10), "the PNG pixel data ends early: 0 of the 76 bytes its rows need"},
        {orv::assets::test::ReadFileBytes(Fixture("png/refused-rgb-zlib-stream-cut.png")),
         "the PNG pixel data ends early: 386 of the 392 bytes its rows need"},
        {orv::assets::test::ReadFileBytes(Fixture("png/refused-distance-code-30.png")),
         "the PNG pixel data is damaged: invalid distance code"},
        {orv::assets::test::ReadFileBytes(Fixture("png/refused-distance-code-31.png")),
         "the PNG pixel data is damaged: invalid distance code"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorOf("/picture.png", c.file), Refusal("/picture.png", c.reason)) << c.file.size() << " bytes";
    }
    for (const Bytes* whole : {&chunks, &rgb}) {
        const DecodedImage expected = StbImageLoader::Decode("/picture.png", *whole);
        for (const std::size_t cut : {ChunkStart(*whole, "IEND"), ChunkStart(*whole, "IEND") + 6, whole->size() - 2}) {
            DecodedImage image;
            ASSERT_EQ(ErrorText([&] { image = StbImageLoader::Decode("/picture.png", Cut(*whole, cut)); }),
                      "no exception")
                << cut << " of " << whole->size() << " bytes";
            EXPECT_EQ(image.texels, expected.texels) << cut << " of " << whole->size() << " bytes";
        }
    }
}

// A PNG chunk of `type` holding `data`, with its checksum.
Bytes PngChunk(std::string_view type, const Bytes& data)
{
    Bytes out;
    const auto put32 = [&](std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            out.push_back(static_cast<std::byte>(value >> shift));
        }
    };
    put32(static_cast<std::uint32_t>(data.size()));
    for (const char c : type) {
        out.push_back(static_cast<std::byte>(c));
    }
    out.insert(out.end(), data.begin(), data.end());
    put32(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(out.data() + 4), out.size() - 4)));
    return out;
}

// A PNG whose header gives width x height (8-bit samples of colour type `colour`, RGB unless
// given), followed by `data` chunks.
Bytes PngOf(std::uint32_t width, std::uint32_t height, const std::vector<Bytes>& data, std::uint8_t colour = 2)
{
    Bytes header(13);
    for (int i = 0; i < 4; ++i) {
        header[i] = static_cast<std::byte>(width >> (24 - 8 * i));
        header[4 + i] = static_cast<std::byte>(height >> (24 - 8 * i));
    }
    header[8] = std::byte{8};
    header[9] = std::byte{colour};
    Bytes file = {std::byte{0x89}, std::byte{'P'},  std::byte{'N'},  std::byte{'G'},
                  std::byte{'\r'}, std::byte{'\n'}, std::byte{0x1A}, std::byte{'\n'}};
    for (const Bytes& chunk : {PngChunk("IHDR", header)}) {
        file.insert(file.end(), chunk.begin(), chunk.end());
    }
    for (const Bytes& chunk : data) {
        const Bytes whole = PngChunk("IDAT", chunk);
        file.insert(file.end(), whole.begin(), whole.end());
    }
    const Bytes end = PngChunk("IEND", {});
    file.insert(file.end(), end.begin(), end.end());
    return file;
}

// A PNG cut inside its image data once every row is whole (its zlib stream's checksum, or some
// of it, left out) shows its whole picture, as Pillow shows it (libpng refuses it, and so did
// the loader, as it refused any chunk running past the file's end). The stream here is of stored
// blocks, a byte of rows a byte of data, in one data chunk of about 24 KB, which libpng reads
// 8 KiB at a time: its last, cut piece is read too. A cut in the rows is refused, saying how many
// bytes of them the file holds.
TEST(StbImageLoaderTest, PngFilesCutInTheirImageDataAfterEveryRowShowTheirPicture)
{
    constexpr std::uint32_t kWidth = 64;
    constexpr std::uint32_t kHeight = 128;
    Bytes rows;
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        rows.push_back(std::byte{0});
        for (std::uint32_t i = 0; i < kWidth * 3; ++i) {
            rows.push_back(static_cast<std::byte>(y * 7 + i * 13));
        }
    }
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    Bytes data(size);
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(data.data()), &size, reinterpret_cast<const Bytef*>(rows.data()),
                        static_cast<uLong>(rows.size()), Z_NO_COMPRESSION),
              Z_OK);
    data.resize(size);
    const Bytes whole = PngOf(kWidth, kHeight, {data});
    const DecodedImage expected = StbImageLoader::Decode("/picture.png", whole);
    const std::size_t dataEnd = ChunkStart(whole, "IDAT") + 8 + data.size();
    for (const std::size_t cut : {dataEnd + 2, dataEnd, dataEnd - 1, dataEnd - 4}) {
        DecodedImage image;
        ASSERT_EQ(ErrorText([&] { image = StbImageLoader::Decode("/picture.png", Cut(whole, cut)); }), "no exception")
            << dataEnd - cut << " bytes of data left out";
        EXPECT_EQ(image.texels, expected.texels) << dataEnd - cut << " bytes of data left out";
    }
    EXPECT_EQ(ErrorOf("/picture.png", Cut(whole, dataEnd - 5)),
              Refusal("/picture.png", "the PNG pixel data ends early: 24703 of the 24704 bytes its rows need"));
    EXPECT_EQ(ErrorOf("/picture.png", Cut(whole, dataEnd - 9000)),
              Refusal("/picture.png", "the PNG pixel data ends early: 15708 of the 24704 bytes its rows need"));
}

// The image data is checked as libpng checks it: a zlib stream whose checksum (Adler-32) is
// wrong, as in libpng's own badadler.png, is refused (as libpng and Pillow refuse it) where the
// decoder showed its picture; a file without image data, or only empty data chunks, says so
// where it was said to end early at 0 bytes. The checksums of chunks are not checked, as they
// never were (Pillow does not check the data chunks'; libpng would drop a transparency chunk
// whose checksum is wrong): a file whose every chunk checksum is wrong shows its picture.
TEST(StbImageLoaderTest, PngImageDataIsCheckedAsLibpngChecksIt)
{
    const std::pair<Bytes, std::string> cases[] = {
        {orv::assets::test::ReadFileBytes(Fixture("png/refused-adler32-mismatch.png")),
         "the PNG pixel data is damaged: incorrect data check"},
        {orv::assets::test::ReadFileBytes(Fixture("png/refused-no-image-data.png")), "the PNG holds no image data"},
        {PngOf(16, 8, {Bytes{}, Bytes{}}), "the PNG holds no image data"},
    };
    for (const auto& [file, reason] : cases) {
        EXPECT_EQ(ErrorOf("/picture.png", file), Refusal("/picture.png", reason)) << file.size() << " bytes";
    }
    const Bytes keyed = orv::assets::test::ReadFileBytes(Fixture("png/rgb-8-bit-key.png"));
    const DecodedImage whole = StbImageLoader::Decode("/picture.png", keyed);
    // The stream's checksum in a data chunk of its own: the file cut before that chunk shows
    // its whole picture, as Pillow shows it (libpng refuses it); a wrong one is refused.
    const std::size_t data = ChunkStart(keyed, "IDAT");
    const std::size_t length =
        std::to_integer<std::size_t>(keyed[data + 2]) << 8 | std::to_integer<std::size_t>(keyed[data + 3]);
    const Bytes stream(keyed.begin() + static_cast<std::ptrdiff_t>(data + 8),
                       keyed.begin() + static_cast<std::ptrdiff_t>(data + 8 + length));
    Bytes split(keyed.begin(), keyed.begin() + static_cast<std::ptrdiff_t>(data));
    for (const Bytes& chunk : {PngChunk("IDAT", Bytes(stream.begin(), stream.end() - 4)),
                               PngChunk("IDAT", Bytes(stream.end() - 4, stream.end()))}) {
        split.insert(split.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(StbImageLoader::Decode("/picture.png", Cut(split, split.size() - 16)).texels, whole.texels);
    split[split.size() - 5] ^= std::byte{1};
    EXPECT_EQ(ErrorOf("/picture.png", split),
              Refusal("/picture.png", "the PNG pixel data is damaged: incorrect data check"));
    Bytes wrongChecksums = keyed;
    for (const std::string_view type : {"IHDR", "tRNS", "IDAT", "IEND"}) {
        const std::size_t at = ChunkStart(keyed, type);
        const std::size_t size =
            std::to_integer<std::size_t>(keyed[at + 2]) << 8 | std::to_integer<std::size_t>(keyed[at + 3]);
        wrongChecksums[at + 8 + size] ^= std::byte{0xFF};
    }
    EXPECT_EQ(StbImageLoader::Decode("/picture.png", wrongChecksums).texels, whole.texels);
}

// A PNG header's width and height are 31-bit numbers to libpng: 0 and numbers past 2^31 - 1
// are refused naming them (the width first, as libpng reads it), and 2^31 - 1 as a size no
// file of its bytes holds, at once, before any image data is read (it is junk here). The
// decoder had called them all "too large" or a "0-pixel image".
TEST(StbImageLoaderTest, PngHeaderNumbersAreRefusedByName)
{
    const Bytes junk(64, std::byte{0x5A});
    const struct {
        std::uint32_t width;
        std::uint32_t height;
        std::string reason;
    } cases[] = {
        {2147483647, 1, "a 2147483647x1 image cannot be held in 121 bytes"},
        {1, 2147483647, "a 1x2147483647 image cannot be held in 121 bytes"},
        {2147483648, 1, "a PNG width of 2147483648, past the largest a PNG may give (2147483647)"},
        {4294967295, 1, "a PNG width of 4294967295, past the largest a PNG may give (2147483647)"},
        {1, 2147483648, "a PNG height of 2147483648, past the largest a PNG may give (2147483647)"},
        {1, 4294967295, "a PNG height of 4294967295, past the largest a PNG may give (2147483647)"},
        {0, 4294967295, "a PNG height of 4294967295, past the largest a PNG may give (2147483647)"},
        {0, 1, "a PNG width of 0"},
        {1, 0, "a PNG height of 0"},
        {0, 0, "a PNG width of 0"},
    };
    // A refusal before decoding takes microseconds; a second means the data was read.
    const auto start = std::chrono::steady_clock::now();
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorOf("/picture.png", PngOf(c.width, c.height, {junk})), Refusal("/picture.png", c.reason))
            << c.width << "x" << c.height;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// The bytes of `values`.
Bytes BytesOf(std::initializer_list<int> values)
{
    Bytes out;
    for (const int value : values) {
        out.push_back(static_cast<std::byte>(value));
    }
    return out;
}

// A 4x2 PNG of `colour` type at 8 bits whose every row is `row` (its filter byte first), with
// `before` between its header and its image data.
Bytes PngOfRows(std::uint8_t colour, const Bytes& row, const Bytes& before)
{
    Bytes file = PngOf(4, 2, {}, colour);
    Bytes raw = row;
    raw.insert(raw.end(), row.begin(), row.end());
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes data(size);
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(data.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                       static_cast<uLong>(raw.size())),
              Z_OK);
    data.resize(size);
    Bytes chunks = before;
    const Bytes image = PngChunk("IDAT", data);
    chunks.insert(chunks.end(), image.begin(), image.end());
    file.insert(file.begin() + 33, chunks.begin(), chunks.end());
    return file;
}

// A transparency chunk libpng ignores (it warns) is ignored: of the wrong length for a grey
// PNG, longer than the palette or before it, in a PNG with alpha. The decoder had refused them
// all ("bad tRNS len", "tRNS before PLTE", "tRNS with alpha"); Pillow takes what it can of
// them. The picture is as without the chunk.
TEST(StbImageLoaderTest, PngTransparencyChunksLibpngIgnoresAreIgnored)
{
    const Bytes grey = BytesOf({0, 0, 77, 200, 77});
    const Bytes indices = BytesOf({0, 0, 1, 2, 1});
    const Bytes rgba = BytesOf({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    const Bytes palette = PngChunk("PLTE", BytesOf({10, 20, 30, 40, 50, 60, 70, 80, 90}));
    const auto then = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const struct {
        const char* what;
        Bytes file;
        Bytes withoutChunk;
    } cases[] = {
        {"grey key of 4 bytes", PngOfRows(0, grey, PngChunk("tRNS", BytesOf({0, 77, 0, 0}))), PngOfRows(0, grey, {})},
        {"4 alphas for 3 entries", PngOfRows(3, indices, then(palette, PngChunk("tRNS", BytesOf({1, 2, 3, 4})))),
         PngOfRows(3, indices, palette)},
        {"alphas before the palette", PngOfRows(3, indices, then(PngChunk("tRNS", BytesOf({1})), palette)),
         PngOfRows(3, indices, palette)},
        {"a key in an RGBA PNG", PngOfRows(6, rgba, PngChunk("tRNS", BytesOf({0, 1, 0, 2, 0, 3}))),
         PngOfRows(6, rgba, {})},
    };
    for (const auto& c : cases) {
        DecodedImage image;
        ASSERT_EQ(ErrorText([&] { image = StbImageLoader::Decode("/picture.png", c.file); }), "no exception") << c.what;
        EXPECT_EQ(image.texels, StbImageLoader::Decode("/picture.png", c.withoutChunk).texels) << c.what;
    }
}

// A second palette before the image data, which libpng refuses ("PLTE: duplicate"), and a
// second transparency chunk, of which libpng keeps the first, are read as Pillow reads them (and
// the loader did before libpng): the last palette, in the first one's place, so that alphas
// between the two apply to it; the last transparency chunk, judged as a single one would be (one
// before the palette or of the wrong length is ignored). Each picture is the file's with only
// those chunks, and Pillow's (a transparency chunk of the wrong length aside, of which Pillow
// takes what it can).
TEST(StbImageLoaderTest, PngPalettesAndTransparencyChunksGivenTwiceAreTheLast)
{
    const auto join = [](std::initializer_list<Bytes> chunks) {
        Bytes out;
        for (const Bytes& chunk : chunks) {
            out.insert(out.end(), chunk.begin(), chunk.end());
        }
        return out;
    };
    const Bytes indices = BytesOf({0, 0, 1, 2, 1});
    const Bytes grey = BytesOf({0, 0, 77, 200, 77});
    const Bytes rgb = BytesOf({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    const Bytes first = PngChunk("PLTE", BytesOf({10, 20, 30, 40, 50, 60, 70, 80, 90}));
    const Bytes second = PngChunk("PLTE", BytesOf({1, 2, 3, 4, 5, 6, 7, 8, 9}));
    const Bytes alphas = PngChunk("tRNS", BytesOf({0, 128}));
    const Bytes moreAlphas = PngChunk("tRNS", BytesOf({255, 64, 32}));
    const Bytes key77 = PngChunk("tRNS", BytesOf({0, 77}));
    const Bytes key200 = PngChunk("tRNS", BytesOf({0, 200}));
    const Bytes rgbKey = PngChunk("tRNS", BytesOf({0, 1, 0, 2, 0, 3}));
    const Bytes otherRgbKey = PngChunk("tRNS", BytesOf({0, 4, 0, 5, 0, 6}));
    const struct {
        const char* what;
        Bytes file;
        Bytes asRead;
    } cases[] = {
        {"two palettes", PngOfRows(3, indices, join({first, second})), PngOfRows(3, indices, second)},
        {"alphas between two palettes", PngOfRows(3, indices, join({first, alphas, second})),
         PngOfRows(3, indices, join({second, alphas}))},
        {"two palettes, each with alphas", PngOfRows(3, indices, join({first, alphas, second, moreAlphas})),
         PngOfRows(3, indices, join({second, moreAlphas}))},
        {"two alphas", PngOfRows(3, indices, join({first, alphas, moreAlphas})),
         PngOfRows(3, indices, join({first, moreAlphas}))},
        {"alphas before and after the palette", PngOfRows(3, indices, join({alphas, first, moreAlphas})),
         PngOfRows(3, indices, join({first, moreAlphas}))},
        {"two grey keys", PngOfRows(0, grey, join({key77, key200})), PngOfRows(0, grey, key200)},
        {"a grey key of the wrong length last",
         PngOfRows(0, grey, join({key77, PngChunk("tRNS", BytesOf({0, 200, 0}))})), PngOfRows(0, grey, {})},
        {"two RGB keys", PngOfRows(2, rgb, join({rgbKey, otherRgbKey})), PngOfRows(2, rgb, otherRgbKey)},
        {"two palettes in an RGB PNG", PngOfRows(2, rgb, join({first, second})), PngOfRows(2, rgb, {})},
    };
    for (const auto& c : cases) {
        DecodedImage image;
        ASSERT_EQ(ErrorText([&] { image = StbImageLoader::Decode("/picture.png", c.file); }), "no exception") << c.what;
        EXPECT_EQ(image.texels, StbImageLoader::Decode("/picture.png", c.asRead).texels) << c.what;
    }
    // Pillow's picture of two palettes with alphas between them.
    const DecodedImage image =
        StbImageLoader::Decode("/picture.png", PngOfRows(3, indices, join({first, alphas, second})));
    EXPECT_EQ(image.texels, BytesOf({1, 2, 3, 0, 4, 5, 6, 128, 7, 8, 9, 255, 4, 5, 6, 128,
                                     1, 2, 3, 0, 4, 5, 6, 128, 7, 8, 9, 255, 4, 5, 6, 128}));
}

// Files of the kinds the fixtures above do not cover, as ImageMagick wrote them: 16-bit RGB
// and RGBA (the high byte of each sample), interlaced 16-bit RGBA and 8-bit grey-alpha.
TEST(StbImageLoaderTest, PngFilesOfEveryKindDecodeAsPillowDecodesThem)
{
    for (const char* name : {
             "png/rgb-16-bit-imagemagick.png",
             "png/rgba-16-bit-interlaced-imagemagick.png",
             "png/grey-alpha-8-bit-interlaced-imagemagick.png",
         }) {
        ExpectPillowsPicture(name);
    }
}

// The decoder scaled a grey PNG's transparent key to 8 bits in a byte, so that 255 in a file
// of 1, 2 or 4 bits (255 x 255 wrapping to 1, 255 x 85 to 171, 255 x 17 to 239) matched no
// sample, where libpng and Pillow take the key's low bits, the white samples. Keys of 8- and
// 16-bit grey and of RGB files decode as they did.
TEST(StbImageLoaderTest, PngGreyKeysOfFewBitsAreTheirLowBits)
{
    for (const char* name : {
             "png/grey-1-bit-key-255.png",
             "png/grey-2-bit-key-255.png",
             "png/grey-4-bit-key-255.png",
             "png/grey-8-bit-key-77.png",
             "png/grey-16-bit-key-4660.png",
             "png/rgb-8-bit-key.png",
         }) {
        ExpectPillowsPicture(name);
    }
}

// The decoder copies what a binary PNM file has of its pixels into a buffer it does not clear
// and took the rest from the heap; a header cut short gave it a width or height of 0 and an
// empty picture. Both are refused wherever the cut falls (fixtures/pnm/make_pnm_files.py).
// Whole files netpbm wrote and one with comments in its header decode as Pillow decodes them;
// the ASCII and PAM forms the decoder does not take it refuses itself.
TEST(StbImageLoaderTest, PnmFilesCutShortAreRefused)
{
    const Bytes colour = orv::assets::test::ReadFileBytes(Fixture("pnm/colour-netpbm.ppm"));
    const Bytes grey = orv::assets::test::ReadFileBytes(Fixture("pnm/grey-netpbm.pgm"));
    const std::size_t colourHeader = colour.size() - 7 * 5 * 3;
    const char* cutHeader = "the PNM file ends early, inside its header";
    const std::pair<Bytes, std::string> cases[] = {
        {Cut(colour, 4), cutHeader},
        {Cut(colour, 6), cutHeader},
        {Cut(colour, colourHeader - 1), cutHeader},
        {Cut(colour, colourHeader), "the PNM pixel data ends early: 0 of the 105 bytes its rows need"},
        {Cut(colour, colourHeader + 50), "the PNM pixel data ends early: 50 of the 105 bytes its rows need"},
        {Cut(colour, colour.size() - 1), "the PNM pixel data ends early: 104 of the 105 bytes its rows need"},
        {Cut(grey, grey.size() - 1), "the PNM pixel data ends early: 34 of the 35 bytes its rows need"},
        {orv::assets::test::ReadFileBytes(Fixture("pnm/refused-plain-netpbm.ppm")), "unknown image type"},
        {orv::assets::test::ReadFileBytes(Fixture("pnm/refused-plain-netpbm.pgm")), "unknown image type"},
        {orv::assets::test::ReadFileBytes(Fixture("pnm/refused-pam-netpbm.pam")), "unknown image type"},
    };
    for (const auto& [file, reason] : cases) {
        EXPECT_EQ(ErrorOf("/picture.png", file), Refusal("/picture.png", reason)) << file.size() << " bytes";
    }
    for (const char* name : {"pnm/colour-netpbm.ppm", "pnm/grey-netpbm.pgm", "pnm/grey-comments.pgm"}) {
        ExpectPillowsPicture(name);
    }
}

// The decoder reads a BMP's pixels past the end of the file as zeros, the picture black or
// transparent from there: such a file is refused wherever the cut falls in its pixels, as
// Pillow, ImageMagick and OpenImageIO refuse it. The last row needs no padding.
TEST(StbImageLoaderTest, BmpFilesCutShortAreRefused)
{
    const auto file = [](const char* name) { return orv::assets::test::ReadFileBytes(Fixture(name)); };
    const Bytes rgba = file("bmp/32-bit-imagemagick-rgba.bmp");  // 3x2, 138 bytes before the pixels
    const Bytes palette24 = file("bmp/24-bit-with-palette.bmp"); // 3x2, rows of 9 bytes and 3 of padding
    const Bytes os2 = file("bmp/os2-1-bit-imagemagick.bmp");     // 9x3, rows of 2 bytes and 2 of padding
    const Bytes nibbles = file("bmp/4-bit-odd-width-3-entries-padding-set.bmp"); // 5x2, rows of 3 and 1
    const std::pair<Bytes, const char*> cases[] = {
        {Cut(rgba, 138), "0 of the 24"},
        {Cut(rgba, rgba.size() - 1), "23 of the 24"},
        {Cut(palette24, palette24.size() - 4), "20 of the 21"},
        {Cut(os2, os2.size() - 3), "9 of the 10"},
        {Cut(nibbles, nibbles.size() - 2), "6 of the 7"},
    };
    for (const auto& [cut, figures] : cases) {
        EXPECT_EQ(
            ErrorOf("/picture.bmp", cut),
            Refusal("/picture.bmp", fmt::format("the BMP pixel data ends early: {} bytes its rows need", figures)));
    }
    for (const Bytes* whole : {&palette24, &os2, &nibbles}) {
        const std::size_t padding = whole == &palette24 ? 3 : whole == &os2 ? 2 : 1;
        EXPECT_EQ(StbImageLoader::Decode("/picture.bmp", Cut(*whole, whole->size() - padding)).texels,
                  StbImageLoader::Decode("/picture.bmp", *whole).texels);
    }
}

// The decoder took the samples of a PNM file as they are, whatever its largest value, so a file
// of largest value 15 came out almost black: they are stretched to 255 as Pillow stretches them
// (rounded to the nearest, halves to even; samples past the largest value kept at 255). A
// largest value of 0, which the format does not allow, is refused.
TEST(StbImageLoaderTest, PnmSamplesStretchFromTheirLargestValueTo255)
{
    for (const char* name : {"pnm/colour-15-netpbm.ppm", "pnm/grey-6.pgm", "pnm/grey-100-samples-past-it.pgm"}) {
        ExpectPillowsPicture(name);
    }
    EXPECT_EQ(ErrorOf("/picture.png", orv::assets::test::ReadFileBytes(Fixture("pnm/refused-largest-value-0.pgm"))),
              Refusal("/picture.png", "a PNM file whose largest value is 0"));
}

Bytes HeaderNumberFile(const char* name)
{
    return orv::assets::test::ReadFileBytes(Fixture(fmt::format("header-numbers/{}", name)));
}

// ErrorOf, given a second: a decode still running then (a hang) is a failure of its own.
std::string ErrorWithinASecond(const std::string& path, const Bytes& file)
{
    testing::internal::CaptureStdout();
    const std::string error =
        ErrorTextWithin(std::chrono::seconds(1), [path, file] { StbImageLoader::Decode(path, file); });
    testing::internal::GetCapturedStdout();
    return error;
}

// Header numbers are read as the decoder reads them (header-numbers/make_header_number_files.py):
// a Radiance size as a long cut to 32 bits, a PNM number up to its first character that is no
// digit, a BMP compression as a signed number. A number the decoder would read otherwise than
// it is written, or past what it takes, is refused by name, within a second, so that the damage
// behind it cannot pass unchecked (cut or zero run-length counts hung the decoder; flat pixels
// cut short came from its stack; the old run-length coding decoded as colours); so is a
// Softimage PIC header that the size check could not read, before the decoder fills the
// picture it gives. Numbers written with a sign or leading zeros that the decoder reads as
// written load as other readers read them.
TEST(StbImageLoaderTest, HeaderNumbersAreReadAsTheDecoderReadsThem)
{
    const auto radianceSide = [](const char* side, const char* numeral) {
        return fmt::format("the Radiance {} {} is outside the 0 to 16777216 this reader takes", side, numeral);
    };
    const std::pair<const char*, std::string> refused[] = {
        {"hdr-height-4294967297-run-length-cut.hdr", radianceSide("height", "4294967297")},
        {"hdr-height-4294967297-count-of-zero.hdr", radianceSide("height", "4294967297")},
        {"hdr-width-4294967304-old-run-length.hdr", radianceSide("width", "4294967304")},
        {"hdr-height-minus-4294967295-flat-cut.hdr", radianceSide("height", "-4294967295")},
        {"hdr-height-minus-9223372036854775809.hdr", radianceSide("height", "-9223372036854775809")},
        {"hdr-width-2147483656.hdr", radianceSide("width", "2147483656")},
        {"pnm-width-4294967297-cut.ppm", "a PNM header number does not fit in 32 bits"},
        {"pnm-height-plus-2.pgm", "a PNM header number does not start with a digit"},
        {"bmp-compression-4294967295.bmp", "a BMP compression of 4294967295, which this reader does not take"},
        {"bmp-height-2147483648.bmp", "a 2x2147483648 image cannot be held in 62 bytes"},
        {"bmp-height-minus-2-cut.bmp", "the BMP pixel data ends early: 8 of the 14 bytes its rows need"},
        {"pic-16393x16128-packet-of-0-bits.pic",
         "a Softimage PIC packet of 0 bits a channel, which this reader does not take"},
        {"pic-16384x16385.pic", "a Softimage PIC of 16384x16385, more than the 268435456 texels this reader takes"},
        {"tga-width-65535-cut.tga", "the TGA pixel data ends early: 12 of 196605 bytes"},
        {"tga-colour-map-length-65535-cut.tga", "the TGA colour map ends early: 30 of 196605 bytes"},
    };
    for (const auto& [name, reason] : refused) {
        const std::string path = fmt::format("/{}", name);
        EXPECT_EQ(ErrorWithinASecond(path, HeaderNumberFile(name)), Refusal(path, reason)) << name;
    }

    const auto decoded = [](const char* name) {
        return StbImageLoader::Decode(fmt::format("/{}", name), HeaderNumberFile(name));
    };
    const DecodedImage radiance = decoded("hdr-size-signed-and-zero-padded.hdr"); // 8x1, as OpenImageIO reads it
    EXPECT_EQ(radiance.width, 8u);
    std::vector<float> pixels;
    for (int pixel = 0; pixel < 8; ++pixel) {
        pixels.insert(pixels.end(), {1.0f, 0.5f, 0.25f, 1.0f});
    }
    EXPECT_EQ(Floats(radiance.texels), pixels);
    const auto texels = [](std::initializer_list<int> values) {
        Bytes bytes;
        for (const int value : values) {
            bytes.push_back(static_cast<std::byte>(value));
        }
        return bytes;
    };
    // netpbm, ImageMagick and OpenImageIO read the zero-padded largest value as 255.
    EXPECT_EQ(decoded("pnm-largest-value-zero-padded.pgm").texels,
              texels({16, 16, 16, 255, 32, 32, 32, 255, 48, 48, 48, 255, 64, 64, 64, 255}));
    const DecodedImage topDown = decoded("bmp-height-minus-1.bmp"); // one row, as Pillow reads it
    EXPECT_EQ(topDown.height, 1u);
    EXPECT_EQ(topDown.texels, texels({30, 20, 10, 255, 60, 50, 40, 255}));
    const DecodedImage pic = decoded("pic-9x4-run-length.pic"); // rows of (10 * row, 50, 60)
    ASSERT_EQ(pic.width * pic.height, 36u);
    EXPECT_EQ(Bytes(pic.texels.begin() + 3 * 9 * 4, pic.texels.begin() + 3 * 9 * 4 + 4), texels({30, 50, 60, 255}));
}

} // namespace

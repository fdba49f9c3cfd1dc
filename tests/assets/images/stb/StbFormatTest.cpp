// The image loader tells a file's format once, by the stb decoder's own tests, and takes that
// format's checks only: a file it told otherwise than the decoder would be decoded without its
// checks. Held here against the decoder's tests themselves, compiled from the system's header
// into this file alone, on files made to sit at their edges.
#include "engine/assets/images/stb/StbFormat.h"

#include "assets/FileBytes.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using orv::assets::loaders::StbFormat;
using orv::assets::loaders::StbFormatOf;
using Bytes = std::vector<std::byte>;

// The decoder's tests in the order its loader tries them.
const std::pair<StbFormat, int (*)(stbi__context*)> kDecoderTests[] = {
    {StbFormat::Png, &stbi__png_test}, {StbFormat::Bmp, &stbi__bmp_test},      {StbFormat::Gif, &stbi__gif_test},
    {StbFormat::Psd, &stbi__psd_test}, {StbFormat::Pic, &stbi__pic_test},      {StbFormat::Jpeg, &stbi__jpeg_test},
    {StbFormat::Pnm, &stbi__pnm_test}, {StbFormat::Radiance, &stbi__hdr_test}, {StbFormat::Tga, &stbi__tga_test},
};

std::string_view Name(StbFormat format)
{
    constexpr std::array<std::string_view, 10> kNames = {"PNG",  "BMP", "GIF",      "Photoshop", "Softimage PIC",
                                                         "JPEG", "PNM", "Radiance", "TGA",       "none"};
    return kNames[static_cast<std::size_t>(format)];
}

struct DecoderChoice {
    StbFormat format = StbFormat::None; // the first test that takes the file, as the loader meets them
    int taking = 0;                     // how many of the tests take it
};

DecoderChoice DecodersChoice(const Bytes& bytes)
{
    DecoderChoice choice;
    for (const auto& [format, test] : kDecoderTests) {
        stbi__context context;
        stbi__start_mem(&context, reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()));
        if (test(&context) != 0 && choice.taking++ == 0) {
            choice.format = format;
        }
    }
    return choice;
}

using namespace std::string_view_literals;

Bytes Of(std::string_view text)
{
    const auto* begin = reinterpret_cast<const std::byte*>(text.data());
    return Bytes(begin, begin + text.size());
}

Bytes Of(std::initializer_list<int> values)
{
    Bytes bytes;
    for (const int value : values) {
        bytes.push_back(static_cast<std::byte>(value));
    }
    return bytes;
}

Bytes Join(Bytes head, const Bytes& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// A header each test takes (and for the TGA, whose test reads the most fields, one of each
// kind), each followed by a few bytes of pixels.
std::vector<Bytes> Headers()
{
    Bytes pic = Join(Of({0x53, 0x80, 0xF6, 0x34}), Bytes(84));
    pic = Join(pic, Join(Of("PICT"sv), Of({0, 9, 0, 4, 0x3F, 0x80, 0, 0, 0, 3, 0, 0, 0, 8, 1, 0xE0, 9, 1, 2, 3})));
    return {
        Join(Of("\x89PNG\r\n\x1A\n"sv), Of({0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0})),
        Join(Of({'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24}),
             Bytes(30)),
        Join(Of({'B', 'M', 32, 0, 0, 0, 0, 0, 0, 0, 26, 0, 0, 0, 12, 0, 0, 0, 1, 0, 1, 0, 1, 0, 24, 0}), Bytes(4)),
        Join(Of("GIF89a"sv), Of({1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255, ',', 0, 0, 0, 0, 1, 0, 1, 0, 0})),
        Join(Of("8BPS"sv), Of({0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 1, 0, 8, 0, 3, 0, 0, 0, 0})),
        pic,
        Join(Of({0xFF, 0xD8, 0xFF, 0xE0, 0, 16}), Of("JFIF\0\1\1\0\0\1\0\1\0\0"sv)),
        Join(Of({0xFF, 0xFF, 0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0}), Bytes(64, std::byte{1})),
        Of("P6 1 1 255\n\x10\x20\x30"sv),
        Of("P5\n# grey\n2 1\n15\n\x01\x0F"sv),
        Of("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n\x80\x80\x80\x81"sv),
        Of("#?RGBE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n\x80\x80\x80\x81"sv),
        Of({0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0, 10, 20, 30}),              // true colour
        Of({0, 1, 1, 0, 0, 2, 0, 24, 0, 0, 0, 0, 1, 0, 1, 0, 8, 0, 1, 2, 3, 4, 5, 6, 1}),     // colour mapped
        Of({0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 16, 0x20, 0x81, 7, 7}),          // grey, run-length
        Of({3, 1, 9, 1, 0, 1, 0, 15, 0, 0, 0, 0, 1, 0, 1, 0, 16, 0, 'i', 'd', '!', 1, 2, 0}), // mapped, run-length
    };
}

// Fails naming the first file told otherwise than the decoder tells it, and how many were.
void ExpectToldAsTheDecoderTellsThem(const std::vector<Bytes>& files, std::string_view made)
{
    int differing = 0;
    int takenTwice = 0;
    std::string first;
    for (const Bytes& file : files) {
        const DecoderChoice decoder = DecodersChoice(file);
        takenTwice += decoder.taking > 1 ? 1 : 0;
        if (StbFormatOf(file) != decoder.format && differing++ == 0) {
            std::string head;
            for (std::size_t i = 0; i < file.size() && i < 32; ++i) {
                head += fmt::format("{:02x} ", std::to_integer<int>(file[i]));
            }
            first = fmt::format("a file of {} bytes starting {}is told as {}, the decoder's is {}", file.size(), head,
                                Name(StbFormatOf(file)), Name(decoder.format));
        }
    }
    EXPECT_EQ(differing, 0) << differing << " of " << files.size() << " " << made << " told otherwise; " << first;
    // Why the order of the tests matters only in that it is the decoder's.
    EXPECT_EQ(takenTwice, 0) << made << " that two of the decoder's tests take";
}

// Every header cut at every length, and with each of its bytes (up to the most any test reads,
// a Softimage file's 92) set to each of the 256 values: every field each test reads at each of
// its values, "BM" files whose BMP test fails and TGA-like headers among them.
TEST(StbFormatTest, HeadersCutOrChangedAnywhereAreToldAsTheDecoderTellsThem)
{
    std::vector<Bytes> files;
    for (const Bytes& header : Headers()) {
        ASSERT_NE(DecodersChoice(header).format, StbFormat::None);
        for (std::size_t size = 0; size <= header.size(); ++size) {
            files.emplace_back(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(size));
        }
        for (std::size_t at = 0; at < header.size() && at < 92; ++at) {
            for (int value = 0; value < 256; ++value) {
                Bytes changed = header;
                changed[at] = static_cast<std::byte>(value);
                files.push_back(std::move(changed));
            }
        }
    }
    ExpectToldAsTheDecoderTellsThem(files, "cut or changed headers");
}

// The first two bytes, which tell the formats apart, at each of their 65,536 values before each
// header's rest; and a TGA's map and image types, the fields its test reads first.
TEST(StbFormatTest, EveryFirstTwoBytesAreToldAsTheDecoderTellsThem)
{
    const std::vector<Bytes> headers = Headers();
    for (const std::size_t at : {0, 1}) {
        for (const Bytes& header : headers) {
            std::vector<Bytes> files;
            for (int pair = 0; pair < 65536; ++pair) {
                Bytes changed = header;
                changed[at] = static_cast<std::byte>(pair >> 8);
                changed[at + 1] = static_cast<std::byte>(pair & 255);
                files.push_back(std::move(changed));
            }
            ExpectToldAsTheDecoderTellsThem(files, fmt::format("pairs of bytes {} and {}", at, at + 1));
        }
    }
}

// The test fixtures other tools wrote, and those laid out by hand, each as the decoder tells it.
TEST(StbFormatTest, FixturesAreToldAsTheDecoderTellsThem)
{
    std::vector<Bytes> files;
    const std::filesystem::path fixtures = std::filesystem::path(ORV_TEST_SOURCE_DIR) / "tests/assets/images/fixtures";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(fixtures)) {
        if (entry.is_regular_file() && entry.file_size() < (1u << 24)) {
            files.push_back(orv::assets::test::ReadFileBytes(entry.path()));
        }
    }
    ASSERT_GT(files.size(), 100u);
    ExpectToldAsTheDecoderTellsThem(files, "fixtures");
}

} // namespace

// A line for each image file named on the command line: its size and a digest of the texels the
// stb image loader decodes it to, or the loader's error. Run it from two builds over the same
// files and compare the lines: a change to the image loaders shows every picture it changes.
//   image_digest [--as NAME] FILE...   (NAME: the path the files are decoded under, by default
//   "/image.png"; ".hdr" decodes to float)
// Each line starts with "digest" (the loader prints its refusals too).
#include "engine/assets/images/ImageLoaders.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

// FNV-1a, 64 bits.
std::uint64_t Digest(const std::byte* data, std::size_t size)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (std::size_t i = 0; i < size; ++i) {
        hash = (hash ^ std::to_integer<std::uint64_t>(data[i])) * 1099511628211ull;
    }
    return hash;
}

std::vector<std::byte> Read(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* begin = reinterpret_cast<const std::byte*>(text.data());
    return std::vector<std::byte>(begin, begin + text.size());
}

} // namespace

int main(int argc, char** argv)
{
    std::string name = "/image.png";
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--as" && i + 1 < argc) {
            name = argv[++i];
            continue;
        }
        const std::vector<std::byte> bytes = Read(argv[i]);
        std::string line;
        try {
            const orv::assets::DecodedImage image = orv::assets::loaders::StbImageLoader::Decode(name, bytes);
            line = fmt::format("{}x{} {:016x}", image.width, image.height,
                               Digest(image.texels.data(), image.texels.size()));
        } catch (const std::exception& error) {
            line = fmt::format("error {}", error.what());
        }
        std::fflush(stdout);
        std::printf("digest\t%s\t%s\n", argv[i], line.c_str());
    }
    return 0;
}

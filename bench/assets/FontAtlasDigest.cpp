// Prints a digest of the atlas the font loader builds for each font file named on the command
// line, and of each glyph's cell, so that two builds of the loader can be compared byte for
// byte: run it before and after a change and diff the output.
//
//   font_atlas_digest FONT...
//
// For each font: "FONT atlas WIDTHxHEIGHT DIGEST", then "FONT U+XXXX WIDTHxHEIGHT DIGEST" for
// each glyph with a cell, in code point order; "FONT refused: MESSAGE" when the loader refuses it.

#include "assets/FileBytes.h"
#include "engine/assets/fonts/TtfFontLoader.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using orv::assets::loaders::FontBuild;
using orv::assets::loaders::TtfFontLoader;

// FNV-1a, 64 bits.
class Digest {
public:
    void Add(std::span<const std::byte> bytes)
    {
        for (const std::byte b : bytes) {
            m_Value = (m_Value ^ std::to_integer<std::uint64_t>(b)) * 0x100000001b3ull;
        }
    }
    void Add(float value) { Add(std::as_bytes(std::span(&value, 1))); }
    std::uint64_t Value() const { return m_Value; }

private:
    std::uint64_t m_Value = 0xcbf29ce484222325ull;
};

// The cell's texels and the glyph's record.
std::uint64_t s_GlyphDigest(const FontBuild& build, const orv::render::Glyph& glyph, int& width, int& height)
{
    const auto& atlas = build.atlas;
    const float atlasWidth = static_cast<float>(atlas.width);
    const float atlasHeight = static_cast<float>(atlas.height);
    const int x0 = static_cast<int>(std::lround(glyph.uvMin.x * atlasWidth - 0.5f));
    const int y0 = static_cast<int>(std::lround(glyph.uvMin.y * atlasHeight - 0.5f));
    width = static_cast<int>(std::lround(glyph.uvMax.x * atlasWidth - 0.5f)) - x0 + 1;
    height = static_cast<int>(std::lround(glyph.uvMax.y * atlasHeight - 0.5f)) - y0 + 1;
    Digest digest;
    for (const float value : {glyph.left, glyph.bottom, glyph.right, glyph.top, glyph.advance, glyph.bearing}) {
        digest.Add(value);
    }
    if (glyph.right == glyph.left) {
        width = height = 0;
        return digest.Value();
    }
    for (int row = 0; row < height; ++row) {
        const std::size_t at = ((static_cast<std::size_t>(y0 + row) * atlas.width) + static_cast<std::size_t>(x0)) * 4;
        digest.Add(std::span(atlas.texels).subspan(at, static_cast<std::size_t>(width) * 4));
    }
    return digest.Value();
}

void s_Print(const std::string& path)
{
    const std::vector<std::byte> bytes = orv::assets::test::ReadFileBytes(path);
    FontBuild build;
    try {
        build = TtfFontLoader::Build(path, bytes);
    } catch (const std::runtime_error& error) {
        fmt::print("{} refused: {}\n", path, error.what());
        return;
    }
    Digest atlas;
    atlas.Add(build.atlas.texels);
    fmt::print("{} atlas {}x{} {:016x}\n", path, build.atlas.width, build.atlas.height, atlas.Value());
    const std::map<std::uint32_t, orv::render::Glyph> glyphs(build.font->glyphs.begin(), build.font->glyphs.end());
    for (const auto& [codePoint, glyph] : glyphs) {
        int width = 0, height = 0;
        const std::uint64_t digest = s_GlyphDigest(build, glyph, width, height);
        fmt::print("{} U+{:04X} {}x{} {:016x}\n", path, codePoint, width, height, digest);
    }
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        s_Print(argv[i]);
    }
    return 0;
}

#pragma once

#include "engine/assets/images/DecodedImage.h"
#include "engine/assets/IAssetLoader.h"
#include "engine/render/Font.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace orv::assets::loaders {

// The characters every font is given glyphs for: digits, ASCII punctuation and letters, the
// French accented letters, a few ligatures, guillemets, the right single quotation mark, the
// ellipsis and the space (126 distinct code points, in order of first appearance).
std::span<const std::uint32_t> FontCharacterSet();

// A font and its atlas texels, before the atlas becomes a GPU image.
struct FontBuild {
    std::shared_ptr<render::Font> font; // atlas not set
    DecodedImage atlas;                 // R8G8B8A8_UNORM, rows top first
};

// ".ttf" (TrueType or OpenType, font 0 of a collection): metrics, glyphs and kerning of the
// character set at 48 pixels from ascender to descender, each glyph a multi-channel signed
// distance field in one atlas image ("TtfFontLoader atlas").
class TtfFontLoader final : public IAssetLoader<render::Font> {
public:
    explicit TtfFontLoader(gpu::Device* device) : m_Device(device) {}
    bool CanLoad(std::string_view extension) const override { return extension == ".ttf"; }
    std::shared_ptr<render::Font> Load(std::string_view path, std::span<const std::byte> bytes,
                                       AssetManager& manager) override;

    // Builds the font on the CPU, generating its glyphs on `threads` threads (the calling one
    // among them; 0: one per CPU the process may use). The atlas is the same whatever the
    // number. Each glyph is generated once: characters that show one glyph share its cell.
    // Throws std::runtime_error "TtfFontLoader: ..." naming the file when it is not a font that
    // can be read safely or its glyphs would take too long to generate, and "TtfFontLoader:
    // '<path>': Atlas too big" when the glyphs do not fit in a 4096 x 4096 atlas (both found
    // before any glyph is generated).
    static FontBuild Build(std::string_view path, std::span<const std::byte> bytes, std::size_t threads = 0);

    // The most work a font's glyphs may cost, each glyph counted once however many characters
    // show it (MsdfWork, with reading its outline), and looking up the kerning of every pair of
    // its characters: 1.6 billion units, up to about a minute of one core. On the outlines that
    // cost most for it (detailed curves in large cells, outlines of a quarter of a million
    // vertices in cells of a few texels, a ring whose 200,000 edges outgrow the caches, lines
    // that cross every contour) a unit takes up to 24 ns on one core, and up to 33 ns while the
    // other cores of the 8-core machine are busy: 1.6 billion units take up to about 55 s.
    // The costliest font of Debian's font packages here, EB Garamond Initials (CFF), counts 0.37
    // billion units; its regular faces 0.07, DejaVu Sans 0.0075.
    static constexpr std::uint64_t kFieldWorkBudget = std::uint64_t{3} << 29;

    // What generating the font's glyphs would cost (MsdfWork with reading the outlines, summed
    // over the glyphs), with looking up its kerning, found as Build finds it before it generates
    // any glyph; throws as Build does, also when the cost is over the budget.
    static std::uint64_t FieldWork(std::string_view path, std::span<const std::byte> bytes);

private:
    gpu::Device* m_Device;
};

} // namespace orv::assets::loaders

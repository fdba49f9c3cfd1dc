#pragma once

// A font ready for drawing: metrics, one glyph per character of the loader's character set,
// the kerning between those characters, and the atlas holding every glyph as a multi-channel
// signed distance field. Lengths are pixels of a 48-pixel rasterisation (ascender to
// descender), y upward, relative to the pen on the baseline.

#include "engine/gpu/Image.h"

#include <glm/vec2.hpp>

#include <cstdint>
#include <cstddef>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace orv::render {

struct Glyph {
    glm::vec2 uvMin{0.0f}; // atlas coordinate of the cell's first texel centre (top-left)
    glm::vec2 uvMax{0.0f}; // atlas coordinate of the cell's last texel centre (bottom-right)
    // The quad the cell covers: the outline box widened by the cell's 2-texel border. Zero for
    // a glyph without outline (no cell).
    float left = 0.0f;
    float bottom = 0.0f;
    float right = 0.0f;
    float top = 0.0f;
    float advance = 0.0f;
    float bearing = 0.0f; // left side bearing (not used by the layout)
    // The cell's distance range in plane units; 0 for a glyph without outline.
    float distanceRange = 0.0f;
};

// The kerning map's key of the pair (left, right).
constexpr std::uint64_t KerningKey(std::uint32_t left, std::uint32_t right)
{
    return (std::uint64_t{left} << 32) | right;
}

// The code point of the UTF-8 sequence at text[position] (position < text.size()), advancing
// position past it. A byte that cannot start a sequence gives U+003F ('?') and consumes one
// byte; a sequence broken by a byte that does not continue it, or cut off by the end of the
// text, gives one '?' and consumes its lead and continuation bytes up to the break. Overlong
// forms are accepted. Reads nothing outside `text`.
constexpr std::uint32_t DecodeUtf8(std::string_view text, std::size_t& position)
{
    constexpr std::uint32_t kFallback = 0x3F;
    const auto lead = static_cast<std::uint8_t>(text[position]);
    std::size_t length = 0;
    std::uint32_t codePoint = 0;
    if (lead < 0x80) {
        ++position;
        return lead;
    }
    if ((lead >> 5) == 0x6) {
        length = 2;
        codePoint = lead & 0x1Fu;
    } else if ((lead >> 4) == 0xE) {
        length = 3;
        codePoint = lead & 0x0Fu;
    } else if ((lead >> 3) == 0x1E) {
        length = 4;
        codePoint = lead & 0x07u;
    } else {
        ++position;
        return kFallback;
    }
    std::size_t taken = 1;
    while (taken < length && position + taken < text.size() &&
           (static_cast<std::uint8_t>(text[position + taken]) & 0xC0u) == 0x80u) {
        codePoint = (codePoint << 6) | (static_cast<std::uint8_t>(text[position + taken]) & 0x3Fu);
        ++taken;
    }
    position += taken;
    return taken == length ? codePoint : kFallback;
}

class Font {
public:
    Font()
    {
        glyphs.max_load_factor(1.0f);
        glyphs.rehash(8);
        kerning.max_load_factor(1.0f);
        kerning.rehash(8);
    }

    float ascent = 0.0f;
    float descent = 0.0f; // negative below the baseline
    float lineGap = 0.0f;
    std::unordered_map<std::uint32_t, Glyph> glyphs;
    // Horizontal adjustment added to the pen between two characters; only non-zero pairs.
    std::unordered_map<std::uint64_t, float> kerning;
    std::unique_ptr<gpu::Image> atlas;

    float LineAdvance() const { return ascent - descent + lineGap; }
};

} // namespace orv::render

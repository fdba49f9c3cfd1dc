#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>

struct stbtt_fontinfo;

namespace orv::assets::loaders {

// stb_truetype reads a glyph's outline, box and metrics without bounds checks and follows
// composite glyphs without a depth limit. Walks a glyph's data the way stb_truetype reads it
// and tells why it cannot be read safely. The font info must come from stbtt_InitFont on the
// same bytes, whose table directory has been checked to lie inside them.
class TtfGlyphCheck {
public:
    TtfGlyphCheck(std::span<const std::byte> bytes, const stbtt_fontinfo& info);

    // Null when the glyph's outline, box and horizontal metrics can be read, otherwise why not; a
    // composite outline that repeats its parts into more vertices than the distance-field
    // generator takes, or that takes long to read, cannot.
    const char* FindFault(int glyph);

    // What reading the outline of a glyph FindFault found readable takes: the vertices
    // stb_truetype makes of it and, for a composite, copies on the way (0 for CFF outlines).
    std::uint64_t OutlineReading(int glyph) const;

private:
    struct Range {
        std::size_t begin = 0;
        std::size_t end = 0;
    };
    // What reading a checked outline takes: the nesting of composites below it, the vertices the
    // reader makes of it, and the vertices it makes and copies on the way (each component's
    // vertices are appended to a copy of those before them).
    struct Outline {
        int nesting = 0;
        std::uint64_t vertices = 0;
        std::uint64_t reading = 0;
    };

    const char* m_FindMetricsFault(int glyph) const;
    const char* m_FindOutlineFault(int glyph, int depth, Outline& outline);
    const char* m_FindSimpleFault(Range glyph, std::size_t contourCount, Outline& outline) const;
    const char* m_FindCompositeFault(Range glyph, int depth, Outline& outline);
    const char* m_LocateGlyph(int glyph, Range& range) const;
    std::uint32_t m_Read16(std::size_t at) const;
    std::uint32_t m_Read32(std::size_t at) const;
    std::uint8_t m_Read8(std::size_t at) const;

    std::span<const std::byte> m_Bytes;
    const stbtt_fontinfo& m_Info;
    Range m_Glyf;
    Range m_Loca;
    Range m_Hmtx;
    Range m_Hhea;
    // Each outline already found readable.
    std::unordered_map<int, Outline> m_Checked;
};

} // namespace orv::assets::loaders

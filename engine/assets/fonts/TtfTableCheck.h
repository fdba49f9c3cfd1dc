#pragma once

#include "engine/assets/fonts/TtfCffWalk.h"

#include <cstddef>
#include <cstdint>
#include <span>

struct stbtt_fontinfo;

namespace orv::assets::loaders {

// stb_truetype trusts the offsets and counts inside a font's tables, reads CFF data as if it
// ran on for 512 MiB, and stops on an assertion at formats it does not know. Walks, each within
// the table it belongs to, the reads the loader's calls make it do: setting the font up,
// finding a character's glyph, running a CFF glyph's charstring, and kerning two glyphs; and
// tells why one of them cannot be made safely. TrueType outlines and metrics are
// TtfGlyphCheck's.
class TtfTableCheck {
public:
    // `bytes` holds the font at `fontStart`; its table directory has been checked to lie inside
    // them.
    TtfTableCheck(std::span<const std::byte> bytes, std::size_t fontStart);

    // Before stbtt_InitFont: what it and the vertical metrics read. Null when stbtt_InitFont
    // may run (it may still refuse the font), otherwise why not.
    const char* FindSetupFault();

    // After stbtt_InitFont: gives stb_truetype's view of the CFF data the table's length.
    void BoundCff(stbtt_fontinfo& info) const;

    // What finding the glyph of `codePoint` reads; a glyph found must be one the font has.
    const char* FindCharacterFault(std::uint32_t codePoint) const;

    // What reading the outline of `glyph`, one the font has, reads from CFF data: its charstring
    // must run inside its data and end within a budget of operators. `steps` becomes the number
    // of operands and operators stb_truetype runs each time it reads it, and of the ranges it
    // searches for the glyph's subroutines (0 for TrueType outlines: TtfGlyphCheck reads those).
    const char* FindGlyphFault(int glyph, std::uint64_t& steps) const;

    // What kerning `left` then `right` reads.
    const char* FindKerningFault(int left, int right) const;

    // The most steps kerning two glyphs may take, each a binary search of up to 65,536 entries
    // (stb_truetype and FindKerningFault each take them): with a glyph positioning table, one
    // for each of its lookups and one for each subtable of its pair adjustments, as far as the
    // table holds them; with a kerning table, one.
    std::uint64_t KerningSteps() const;

    // A table's bytes in the file; absent when stb_truetype does not find it.
    struct Table {
        std::size_t begin = 0;
        std::size_t end = 0;
        bool present = false;
        const char* fault = nullptr; // why a read outside it cannot be made
    };

private:
    bool m_CheckCff(); // false when stbtt_InitFont refuses the CFF data
    std::uint64_t m_CheckCffGlyph(int glyph) const;
    std::uint64_t m_CheckCharstring(int glyph, const CffBuffer& localSubrs) const;
    int m_FindGlyph(std::uint32_t codePoint) const;
    int m_FindFormat4Glyph(std::uint32_t codePoint) const;
    int m_FindFormat12Glyph(std::uint32_t codePoint, std::uint32_t format) const;
    int m_GposAdvance(int left, int right) const;
    int m_GposPairAdvance(std::size_t subtable, int coverageIndex, int right) const;
    int m_GposClassAdvance(std::size_t subtable, int left, int right) const;
    int m_KernAdvance(int left, int right) const;
    std::int32_t m_CoverageIndex(std::size_t coverage, int glyph) const;
    std::int32_t m_GlyphClass(std::size_t classDef, int glyph) const;

    std::uint32_t m_U8(const Table& table, std::int64_t at) const;
    std::uint32_t m_U16(const Table& table, std::int64_t at) const;
    std::uint32_t m_U32(const Table& table, std::int64_t at) const;
    Table m_Find(const char* tag, const char* fault) const;

    std::span<const std::byte> m_Bytes;
    std::size_t m_FontStart;
    Table m_Cmap;
    Table m_Head;
    Table m_Hhea;
    Table m_Maxp;
    Table m_Kern;
    Table m_Gpos;
    Table m_Cff;
    bool m_IsCff = false;
    std::uint32_t m_IndexMap = 0; // the character map stb_truetype chose, in the file
    int m_GlyphCount = 0;
    CffBuffer m_Whole; // the CFF table
    CffBuffer m_Charstrings;
    CffBuffer m_GlobalSubrs;
    CffBuffer m_LocalSubrs;
    CffBuffer m_FontDicts;
    CffBuffer m_FdSelect;
};

} // namespace orv::assets::loaders

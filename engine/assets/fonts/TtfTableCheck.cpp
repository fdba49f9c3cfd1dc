/*
 * Checks a font's tables against the reads stb_truetype would make of them, so a font whose
 * character map, kerning or CFF charstrings would send those reads past a table is refused with a
 * reason. Every read goes through m_U8, m_U16 or m_U32 against a Table, which throws TtfReadFault
 * with that table's reason. The public Find methods catch it and return the reason, or null.
 * FindSetupFault must run first: it locates the tables, picks the character map and walks the CFF
 * setup, filling the members that the per-character, per-glyph and per-pair checks read.
 */
#include "engine/assets/fonts/TtfTableCheck.h"

#include <stb_truetype.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace orv::assets::loaders {

namespace {

using Table = TtfTableCheck::Table;

constexpr const char* kHeaderFault = "a header table is shorter than its fields";
constexpr const char* kCmapFault = "the character map runs past its table";
constexpr const char* kCmapFormatFault = "the character map's format is not one the loader reads";
constexpr const char* kCmapGlyphFault = "the character map names a glyph the font lacks";
constexpr const char* kKernFault = "the kerning table runs past its end";
constexpr const char* kGposFault = "the glyph positioning table runs past its end";

// stb_truetype's length of the CFF data.
constexpr std::size_t kCffViewLength = 512u * 1024u * 1024u;

// Platform and encoding numbers of the character maps stb_truetype takes.
constexpr std::uint32_t kPlatformUnicode = 0;
constexpr std::uint32_t kPlatformMicrosoft = 3;
constexpr std::uint32_t kMicrosoftUnicodeBmp = 1;
constexpr std::uint32_t kMicrosoftUnicodeFull = 10;

// Top and private dictionary keys.
constexpr std::uint32_t kKeyCharStrings = 17;
// Two-byte dictionary operators (12 and a second byte) are keyed here as 0x100 plus the second
// byte; e.g. 12 36 is the FDArray key.
constexpr std::uint32_t kKeyCharstringType = 0x100 | 6;
constexpr std::uint32_t kKeyFdArray = 0x100 | 36;
constexpr std::uint32_t kKeyFdSelect = 0x100 | 37;

constexpr const char* kCharstringFault = "a glyph's charstring runs too long";

// stb_truetype's limits on nested subroutine calls and operands; and ours on the operators a
// glyph may run (glyphs run hundreds; subroutines calling each other can run them beyond count).
constexpr std::size_t kSubroutineDepth = 10;
constexpr std::size_t kCharstringStack = 48;
// 65,536 operators and operands per glyph, counting those run inside subroutines; FindGlyphFault
// reports the count as the glyph's steps.
constexpr std::size_t kCharstringBudget = 1 << 16;

// The operands a one-byte drawing operator needs, given `sp` on the stack; more than any
// stack holds for operators stb_truetype does not run.
std::size_t s_Operands(std::uint32_t op, std::size_t sp)
{
    // A result of sp + 1 or kCharstringStack + 1 always exceeds sp, so the caller ends the glyph
    // there.
    switch (op) {
    case 0x04: // vmoveto
    case 0x16: // hmoveto
    case 0x06: // hlineto
    case 0x07: // vlineto
        return 1;
    case 0x15: // rmoveto
    case 0x05: // rlineto
        return 2;
    case 0x1E: // vhcurveto
    case 0x1F: // hvcurveto
    case 0x1A: // vvcurveto
    case 0x1B: // hhcurveto
        return 4;
    case 0x08: // rrcurveto
        return 6;
    case 0x18: { // rcurveline: curves, then a line that must be there
        std::size_t i = 0;
        // Skips whole curves of 6 operands while at least 2 remain for the line; e.g. sp = 8: i
        // goes 0 to 6, 6 + 1 < 8, so 8 suffice; sp = 7 is under 8 and ends the glyph.
        while (sp >= 2 && i + 5 < sp - 2) {
            i += 6;
        }
        return sp < 8 || i + 1 >= sp ? sp + 1 : 8;
    }
    case 0x19: { // rlinecurve: lines, then a curve that must be there
        std::size_t i = 0;
        // Skips line pairs while at least 6 operands remain for the curve; e.g. sp = 8: i goes 0
        // to 2, 2 + 5 < 8, so 8 suffice.
        while (sp >= 6 && i + 1 < sp - 6) {
            i += 2;
        }
        return sp < 8 || i + 5 >= sp ? sp + 1 : 8;
    }
    default:
        // No stack of 48 holds this many, so these operators always end the glyph.
        return kCharstringStack + 1;
    }
}

} // namespace

TtfTableCheck::TtfTableCheck(std::span<const std::byte> bytes, std::size_t fontStart)
    : m_Bytes(bytes), m_FontStart(fontStart)
{}

TtfTableCheck::Table TtfTableCheck::m_Find(const char* tag, const char* fault) const
{
    // The table directory as stb_truetype searches it: the first table with the tag; offset 0
    // stands for none.
    const Table directory{.begin = 0, .end = m_Bytes.size(), .present = true, .fault = kHeaderFault};
    // Directory fields are read through a table spanning the whole file, so a directory past the
    // file's end throws with the header reason.
    const std::size_t tableCount = m_U16(directory, static_cast<std::int64_t>(m_FontStart) + 4);
    for (std::size_t i = 0; i < tableCount; ++i) {
        const std::size_t record = m_FontStart + 12 + i * 16;
        if (std::memcmp(&m_Bytes[record], tag, 4) == 0) {
            const std::size_t offset = m_U32(directory, static_cast<std::int64_t>(record) + 8);
            const std::size_t length = m_U32(directory, static_cast<std::int64_t>(record) + 12);
            // A zero offset marks the table absent, as stb_truetype takes it.
            return {.begin = offset, .end = offset + length, .present = offset != 0, .fault = fault};
        }
    }
    // A tag not in the directory gives an absent table that still carries its reason.
    return {.fault = fault};
}

std::uint32_t TtfTableCheck::m_U8(const Table& table, std::int64_t at) const
{
    // Positions are signed 64-bit so offsets summed from 16- and 32-bit fields cannot wrap; any
    // byte outside [begin, end) throws the table's reason.
    if (at < static_cast<std::int64_t>(table.begin) || at >= static_cast<std::int64_t>(table.end)) {
        throw TtfReadFault{table.fault};
    }
    return std::to_integer<std::uint32_t>(m_Bytes[static_cast<std::size_t>(at)]);
}

std::uint32_t TtfTableCheck::m_U16(const Table& table, std::int64_t at) const
{
    // Checking the far byte first refuses a field that straddles the table's end before any of it
    // is read.
    m_U8(table, at + 1);
    return (m_U8(table, at) << 8) | m_U8(table, at + 1);
}

std::uint32_t TtfTableCheck::m_U32(const Table& table, std::int64_t at) const
{
    m_U8(table, at + 3);
    return (m_U16(table, at) << 16) | m_U16(table, at + 2);
}

const char* TtfTableCheck::FindSetupFault()
{
    try {
        m_Cmap = m_Find("cmap", kCmapFault);
        m_Head = m_Find("head", kHeaderFault);
        m_Hhea = m_Find("hhea", kHeaderFault);
        m_Maxp = m_Find("maxp", kHeaderFault);
        m_Kern = m_Find("kern", kKernFault);
        m_Gpos = m_Find("GPOS", kGposFault);
        // Tables looked up only for presence carry no reason: nothing here reads their bytes.
        const bool glyf = m_Find("glyf", nullptr).present;
        if (!m_Cmap.present || !m_Head.present || !m_Hhea.present || !m_Find("hmtx", nullptr).present ||
            (glyf && !m_Find("loca", nullptr).present)) {
            return nullptr; // stbtt_InitFont refuses the font before reading anything
        }
        if (!glyf) {
            m_Cff = m_Find("CFF ", kCffOutsideFault);
            if (!m_Cff.present) {
                return nullptr;
            }
            m_IsCff = true;
            if (!m_CheckCff()) {
                return nullptr;
            }
        }
        // Without maxp every 16-bit glyph index counts as in range.
        m_GlyphCount = m_Maxp.present ? static_cast<int>(m_U16(m_Maxp, m_Maxp.begin + 4)) : 0xffff;

        // The last encoding record stb_truetype understands names the character map.
        const auto cmap = static_cast<std::int64_t>(m_Cmap.begin);
        const std::uint32_t mapCount = m_U16(m_Cmap, cmap + 2);
        m_IndexMap = 0;
        // Each matching record overwrites the one before, so the last Unicode, Microsoft BMP or
        // Microsoft full-repertoire record wins; m_IndexMap holds its subtable's offset in the
        // file.
        for (std::uint32_t i = 0; i < mapCount; ++i) {
            const std::int64_t record = cmap + 4 + 8 * std::int64_t{i};
            const std::uint32_t platform = m_U16(m_Cmap, record);
            const std::uint32_t encoding = m_U16(m_Cmap, record + 2);
            if (platform == kPlatformUnicode ||
                (platform == kPlatformMicrosoft &&
                 (encoding == kMicrosoftUnicodeBmp || encoding == kMicrosoftUnicodeFull))) {
                m_IndexMap = static_cast<std::uint32_t>(m_Cmap.begin) + m_U32(m_Cmap, record + 4);
            }
        }
        // No usable map: stbtt_InitFont refuses such a font, so there is nothing further to check.
        if (m_IndexMap == 0) {
            return nullptr;
        }
        // Both header fields are read only to check that they lie inside their tables; the values
        // are not kept.
        m_U16(m_Head, static_cast<std::int64_t>(m_Head.begin) + 50); // the location format
        m_U16(m_Hhea, static_cast<std::int64_t>(m_Hhea.begin) + 34); // metrics up to the advance count
        // Formats other than these stop stb_truetype on an assertion.
        const std::uint32_t format = m_U16(m_Cmap, m_IndexMap);
        if (format != 0 && format != 4 && format != 6 && format != 12 && format != 13) {
            return kCmapFormatFault;
        }
    } catch (const TtfReadFault& fault) {
        return fault.reason;
    }
    return nullptr;
}

bool TtfTableCheck::m_CheckCff()
{
    const CffWalk walk(m_Bytes);
    // The view is clamped to stb_truetype's CFF length, which also keeps the size within int32
    // (512 MiB is below 2^31).
    CffBuffer b{.begin = m_Cff.begin,
                .size = static_cast<std::int32_t>(std::min(m_Cff.end - m_Cff.begin, kCffViewLength)),
                .cursor = 0,
                .wholeTable = true};
    // Header, names, top dictionary, strings, global subroutines.
    CffWalk::Skip(b, 2);
    // The header's size byte, at offset 2, gives where the name index starts.
    CffWalk::Seek(b, walk.Get8(b));
    walk.GetIndex(b);
    // Only the first top dictionary is read.
    CffBuffer topDict = walk.IndexGet(walk.GetIndex(b), 0);
    walk.GetIndex(b);
    m_GlobalSubrs = walk.GetIndex(b);
    // Missing keys take stb_truetype's defaults: no CharStrings offset, charstring type 2.
    const std::uint32_t charstrings = walk.DictGetInt(topDict, kKeyCharStrings, 0);
    const std::uint32_t charstringType = walk.DictGetInt(topDict, kKeyCharstringType, 2);
    const std::uint32_t fdArray = walk.DictGetInt(topDict, kKeyFdArray, 0);
    const std::uint32_t fdSelect = walk.DictGetInt(topDict, kKeyFdSelect, 0);
    m_LocalSubrs = walk.GetSubrs(b, topDict);
    if (charstringType != 2 || charstrings == 0 || (fdArray != 0 && fdSelect == 0)) {
        return false; // stbtt_InitFont refuses the font
    }
    // The whole clamped view with its cursor at 0, from which each font dictionary's private
    // subroutines are located by offset.
    m_Whole = b;
    m_Whole.cursor = 0;
    if (fdArray != 0) {
        // A CID-keyed font: font dictionaries, each with its own subroutines, picked per glyph.
        CffWalk::Seek(b, static_cast<std::int32_t>(fdArray));
        m_FontDicts = walk.GetIndex(b);
        // FDSelect runs from its offset to the end of the clamped view; BoundCff gives
        // stb_truetype this same size.
        m_FdSelect = CffWalk::Range(b, static_cast<std::int32_t>(fdSelect),
                                    std::int64_t{b.size} - static_cast<std::int32_t>(fdSelect));
        CffBuffer counted = m_FontDicts;
        CffWalk::Seek(counted, 0);
        // The index's 16-bit count, read through a copy so m_FontDicts itself is not moved.
        const std::uint32_t dictCount = walk.Get(counted, 2);
        // Every font dictionary's subroutines are located here, at setup, whichever glyphs use
        // them.
        for (std::uint32_t i = 0; i < dictCount; ++i) {
            walk.GetSubrs(m_Whole, walk.IndexGet(m_FontDicts, i));
        }
    }
    CffWalk::Seek(b, static_cast<std::int32_t>(charstrings));
    m_Charstrings = walk.GetIndex(b);
    return true;
}

void TtfTableCheck::BoundCff(stbtt_fontinfo& info) const
{
    // Nothing to narrow for TrueType outlines, or when stbtt_InitFont set no CFF view.
    if (!m_IsCff || info.cff.size == 0) {
        return;
    }
    // Narrowed to the table's length, clamped as in m_CheckCff, so stb_truetype's view ends where
    // the walk here ended.
    info.cff.size = static_cast<int>(std::min(m_Cff.end - m_Cff.begin, kCffViewLength));
    if (info.fdselect.size != 0) {
        // FDSelect keeps stb_truetype's start but takes the size computed in m_CheckCff.
        info.fdselect.size = m_FdSelect.size;
    }
}

const char* TtfTableCheck::FindCharacterFault(std::uint32_t codePoint) const
{
    try {
        const int glyph = m_FindGlyph(codePoint);
        // Glyph 0 is what the map gives for a character it lacks; such a character is no fault.
        if (glyph == 0) {
            return nullptr;
        }
        // Past maxp's count, or negative from a format-12 group whose start glyph plus offset
        // overflows int; e.g. a start glyph of 0xFFFFFFF0.
        if (glyph < 0 || glyph >= m_GlyphCount) {
            return kCmapGlyphFault;
        }
    } catch (const TtfReadFault& fault) {
        return fault.reason;
    }
    return nullptr;
}

const char* TtfTableCheck::FindGlyphFault(int glyph, std::uint64_t& steps) const
{
    // Steps stay 0 for TrueType outlines, which are not walked here.
    steps = 0;
    if (!m_IsCff) {
        return nullptr;
    }
    try {
        steps = m_CheckCffGlyph(glyph);
    } catch (const TtfReadFault& fault) {
        return fault.reason;
    }
    return nullptr;
}

std::uint64_t TtfTableCheck::m_CheckCffGlyph(int glyph) const
{
    const CffWalk walk(m_Bytes);
    walk.IndexGet(m_Charstrings, glyph);
    // No FDSelect: a font without font dictionaries, its glyphs sharing the top dictionary's local
    // subroutines.
    if (m_FdSelect.size == 0) {
        return m_CheckCharstring(glyph, m_LocalSubrs);
    }
    // The font dictionary whose subroutines the glyph calls.
    CffBuffer select = m_FdSelect;
    const std::uint32_t format = walk.Get8(select);
    std::int64_t dict = -1;
    std::uint64_t steps = 0;
    // Format 0 holds one dictionary byte per glyph, straight after the format byte.
    if (format == 0) {
        CffWalk::Skip(select, glyph);
        dict = walk.Get8(select);
    } else if (format == 3) {
        // Format 3 lists ranges, each a dictionary byte and the next range's first glyph; e.g.
        // first glyph 0, then (dictionary 1, 10), (dictionary 2, sentinel 20): glyph 12 falls in
        // [10, 20) and takes dictionary 2.
        const std::uint32_t rangeCount = walk.Get(select, 2);
        std::int64_t start = walk.Get(select, 2);
        for (std::uint32_t i = 0; i < rangeCount; ++i) {
            const std::uint32_t value = walk.Get8(select);
            const std::int64_t end = walk.Get(select, 2);
            if (glyph >= start && glyph < end) {
                dict = value;
                break;
            }
            start = end;
        }
        // The linear scan costs one step per range, counted with the glyph's work.
        steps = rangeCount;
    }
    return steps + m_CheckCharstring(glyph, walk.GetSubrs(m_Whole, walk.IndexGet(m_FontDicts, dict)));
}

std::uint64_t TtfTableCheck::m_CheckCharstring(int glyph, const CffBuffer& localSubrs) const
{
    // stb_truetype's interpreter, less the drawing: it stops where that one stops (an operator
    // short of operands, an unknown operator, endchar), skips hint masks by the stems counted so
    // far, and calls subroutines by the biased numbers on the stack.
    const CffWalk walk(m_Bytes);
    CffBuffer b = walk.IndexGet(m_Charstrings, glyph);
    // Return positions of up to kSubroutineDepth nested calls; a deeper call ends the glyph as
    // stb_truetype does.
    std::array<CffBuffer, kSubroutineDepth> calls{};
    std::size_t depth = 0;
    std::array<float, kCharstringStack> stack{};
    std::size_t sp = 0;
    // Stems declared so far; a hint mask holds one bit per stem, rounded up to whole bytes.
    std::int64_t maskBits = 0;
    // Before the first mask or move, operands left on the stack at a mask are stem pairs of an
    // implied vstem.
    bool inHeader = true;
    const auto subroutine = [&](const CffBuffer& index, std::int64_t number) {
        CffBuffer counted = index;
        const std::int64_t count = walk.Get(counted, 2);
        // Subroutine numbers are biased by the index's count, as Type 2 charstrings define; e.g.
        // with 100 subroutines the bias is 107, so -107 calls the first. A number outside the
        // index gives an empty buffer, which ends the glyph.
        number += count >= 33900 ? 32768 : count >= 1240 ? 1131 : 107;
        return number < 0 || number >= count ? CffBuffer{} : walk.IndexGet(index, number);
    };
    // Numbers pushed count as well as operators, so a long run of operands also spends the budget.
    std::uint64_t operators = 0; // and operands
    for (; b.cursor < b.size; ++operators) {
        if (operators == kCharstringBudget) {
            throw TtfReadFault{kCharstringFault};
        }
        bool clear = true;
        const std::uint32_t op = walk.Get8(b);
        switch (op) {
        case 0x13: // hintmask
        case 0x14: // cntrmask
            // e.g. 6 operands left before the first mask add 3 stems.
            if (inHeader) {
                maskBits += static_cast<std::int64_t>(sp / 2);
            }
            inHeader = false;
            // e.g. 10 stems give (10 + 7) / 8 = 2 mask bytes to skip.
            CffWalk::Skip(b, (maskBits + 7) / 8);
            break;
        case 0x01: // stems
        case 0x03:
        case 0x12:
        case 0x17:
            // hstem, vstem, hstemhm, vstemhm: each pair of operands on the stack is one stem; e.g.
            // sp = 4 adds 2.
            maskBits += static_cast<std::int64_t>(sp / 2);
            break;
        case 0x0A: // callsubr
        case 0x1D: // callgsubr
        {
            // No number to call, or calls nested past the limit: the glyph ends where
            // stb_truetype's does.
            if (sp < 1 || depth >= calls.size()) {
                return operators;
            }
            // The float operand is truncated to int before the bias is added.
            const auto number = static_cast<std::int64_t>(static_cast<int>(stack[--sp]));
            // The caller's buffer, cursor included, is saved so a return resumes just after the
            // call.
            calls[depth++] = b;
            b = subroutine(op == 0x0A ? localSubrs : m_GlobalSubrs, number);
            if (b.size == 0) {
                return operators;
            }
            // Calls and returns leave the stack as it is, so operands can carry into and out of
            // subroutines.
            clear = false;
            break;
        }
        case 0x0B: // return
            if (depth == 0) {
                return operators;
            }
            b = calls[--depth];
            clear = false;
            break;
        case 0x0E: // endchar
            return operators;
        case 0x0C: { // two-byte operators: the flexes
            const std::uint32_t second = walk.Get8(b);
            // hflex takes 7 operands, flex 13, hflex1 9, flex1 11; any other second byte ends the
            // glyph.
            const std::size_t operands = second == 0x22 ? 7 : second == 0x23 ? 13 : second == 0x24 ? 9 : 11;
            if (second < 0x22 || second > 0x25 || sp < operands) {
                return operators;
            }
            break;
        }
        default:
            // Bytes under 32 are operators, except 28, which starts a 16-bit number and so takes
            // the operand path below.
            if (op < 32 && op != 28) {
                if (sp < s_Operands(op, sp)) {
                    return operators; // short of operands, or reserved
                }
                // A moveto ends the header; after it, operands before a mask no longer count as
                // stems.
                inHeader = inHeader && op != 0x15 && op != 0x04 && op != 0x16;
                break;
            }
            // A 49th operand ends the glyph, as a full stack stops stb_truetype.
            if (sp >= stack.size()) {
                return operators;
            }
            // 255 starts a 16.16 fixed-point number; e.g. 0x00018000 reads as 1.5.
            if (op == 255) {
                stack[sp++] = static_cast<float>(static_cast<std::int32_t>(walk.Get(b, 4))) / 0x10000;
            } else {
                // Steps back over the byte just read so Int decodes the whole number, its first
                // byte included.
                CffWalk::Skip(b, -1);
                stack[sp++] = static_cast<float>(static_cast<std::int16_t>(walk.Int(b)));
            }
            clear = false;
            break;
        }
        // Every operator run clears the operand stack; numbers, calls and returns keep it.
        if (clear) {
            sp = 0;
        }
    }
    return operators;
}

int TtfTableCheck::m_FindGlyph(std::uint32_t codePoint) const
{
    const std::int64_t map = m_IndexMap;
    const std::uint32_t format = m_U16(m_Cmap, map);
    switch (format) {
    case 0: {
        const auto length = static_cast<std::int64_t>(m_U16(m_Cmap, map + 2));
        // Format 0 maps each code below length - 6 through one glyph byte; e.g. length 262 covers
        // codes 0 to 255.
        return codePoint < length - 6 ? static_cast<int>(m_U8(m_Cmap, map + 6 + codePoint)) : 0;
    }
    case 6: {
        const std::uint32_t first = m_U16(m_Cmap, map + 6);
        const std::uint32_t count = m_U16(m_Cmap, map + 8);
        // Format 6 maps count consecutive codes from first, two bytes each.
        if (codePoint >= first && codePoint < first + count) {
            return static_cast<int>(m_U16(m_Cmap, map + 10 + (std::int64_t{codePoint} - first) * 2));
        }
        return 0;
    }
    case 4:
        return m_FindFormat4Glyph(codePoint);
    case 12:
    case 13:
        return m_FindFormat12Glyph(codePoint, format);
    default:
        throw TtfReadFault{kCmapFormatFault};
    }
}

int TtfTableCheck::m_FindFormat4Glyph(std::uint32_t codePoint) const
{
    // stb_truetype's search as it runs, in its own integer types.
    const std::uint32_t map = m_IndexMap;
    // The header's byte counts are halved into entry counts held as 16-bit values.
    const auto segmentCount = static_cast<std::uint16_t>(m_U16(m_Cmap, map + 6) >> 1);
    auto searchRange = static_cast<std::uint16_t>(m_U16(m_Cmap, map + 8) >> 1);
    auto entrySelector = static_cast<std::uint16_t>(m_U16(m_Cmap, map + 10));
    const auto rangeShift = static_cast<std::uint16_t>(m_U16(m_Cmap, map + 12) >> 1);
    const std::uint32_t endCount = map + 14;
    std::uint32_t search = endCount;
    if (codePoint > 0xffff) {
        return 0;
    }
    // Binary search over the end codes: after this first probe and entrySelector halvings, search
    // + 2 points at the end code of the segment that should hold the character.
    if (codePoint >= m_U16(m_Cmap, search + rangeShift * 2u)) {
        search += rangeShift * 2u;
    }
    search -= 2;
    while (entrySelector != 0) {
        searchRange = static_cast<std::uint16_t>(searchRange >> 1);
        if (codePoint > m_U16(m_Cmap, search + searchRange * 2u)) {
            search += searchRange * 2u;
        }
        --entrySelector;
    }
    search += 2;
    // The start, delta and range-offset arrays follow the end codes, each segCount entries long,
    // the first after a 2-byte pad.
    const auto item = static_cast<std::uint16_t>((search - endCount) >> 1);
    const std::int64_t segments = std::int64_t{map} + 14 + std::int64_t{segmentCount} * 2 + 2 + 2 * item;
    const std::uint32_t start = m_U16(m_Cmap, segments);
    const std::uint32_t last = m_U16(m_Cmap, std::int64_t{endCount} + 2 * item);
    // A character between segments maps to glyph 0.
    if (codePoint < start || codePoint > last) {
        return 0;
    }
    const std::int64_t rangeOffsets = std::int64_t{map} + 14 + std::int64_t{segmentCount} * 6 + 2 + 2 * item;
    const std::uint32_t offset = m_U16(m_Cmap, rangeOffsets);
    if (offset == 0) {
        const std::int64_t deltas = std::int64_t{map} + 14 + std::int64_t{segmentCount} * 4 + 2 + 2 * item;
        // The delta adds modulo 65536; e.g. code 0x41 with delta 0xFFE0 gives glyph 0x21.
        return static_cast<std::uint16_t>(codePoint + m_U16(m_Cmap, deltas));
    }
    // A nonzero range offset counts from its own entry; the glyph id lies that many bytes past it,
    // plus two bytes per code from the segment's start.
    return static_cast<int>(m_U16(m_Cmap, offset + (std::int64_t{codePoint} - start) * 2 + rangeOffsets));
}

int TtfTableCheck::m_FindFormat12Glyph(std::uint32_t codePoint, std::uint32_t format) const
{
    const std::int64_t map = m_IndexMap;
    const std::uint32_t groupCount = m_U32(m_Cmap, map + 12);
    std::int64_t low = 0;
    // The count is taken as signed 32-bit, so one with its top bit set reads negative and no group
    // is searched.
    auto high = static_cast<std::int64_t>(static_cast<std::int32_t>(groupCount));
    while (low < high) {
        const std::int64_t middle = low + ((high - low) >> 1);
        const std::int64_t group = map + 16 + middle * 12;
        const std::uint32_t startCode = m_U32(m_Cmap, group);
        const std::uint32_t endCode = m_U32(m_Cmap, group + 4);
        if (codePoint < startCode) {
            high = middle;
        } else if (codePoint > endCode) {
            low = middle + 1;
        } else {
            const std::uint32_t startGlyph = m_U32(m_Cmap, group + 8);
            // e.g. a group 0x41 to 0x5A from glyph 36: 'C' (0x43) is glyph 38 in format 12 and 36
            // in format 13, which gives the whole group one glyph.
            return static_cast<int>(format == 12 ? startGlyph + codePoint - startCode : startGlyph);
        }
    }
    return 0;
}

const char* TtfTableCheck::FindKerningFault(int left, int right) const
{
    try {
        // GPOS is read instead of kern whenever it is present.
        if (m_Gpos.present) {
            m_GposAdvance(left, right);
        } else if (m_Kern.present) {
            m_KernAdvance(left, right);
        }
    } catch (const TtfReadFault& fault) {
        return fault.reason;
    }
    return nullptr;
}

std::uint64_t TtfTableCheck::KerningSteps() const
{
    // Without GPOS a pair costs one step with a kern table and none without.
    if (!m_Gpos.present) {
        return m_Kern.present ? 1 : 0;
    }
    // One step for the header, one per lookup, and one per subtable of each pair-adjustment
    // lookup, whose coverage m_GposAdvance may search.
    std::uint64_t steps = 1;
    try {
        // The lookups as m_GposAdvance walks them; a walk that reaches a read past the table is
        // refused there.
        const auto gpos = static_cast<std::int64_t>(m_Gpos.begin);
        // Only version 1.0 is read; any other gives no kerning and costs the single step.
        if (m_U16(m_Gpos, gpos) != 1 || m_U16(m_Gpos, gpos + 2) != 0) {
            return steps;
        }
        const std::int64_t lookupList = gpos + m_U16(m_Gpos, gpos + 8);
        const std::uint32_t lookupCount = m_U16(m_Gpos, lookupList);
        for (std::uint32_t i = 0; i < lookupCount; ++i) {
            ++steps;
            const std::int64_t lookup = lookupList + m_U16(m_Gpos, lookupList + 2 + 2 * std::int64_t{i});
            if (m_U16(m_Gpos, lookup) == 2) {
                steps += m_U16(m_Gpos, lookup + 4);
            }
        }
    } catch (const TtfReadFault&) {
    }
    return steps;
}

int TtfTableCheck::m_KernAdvance(int left, int right) const
{
    // The first subtable, horizontal and of format 0: pairs sorted by their two glyphs.
    const auto kern = static_cast<std::int64_t>(m_Kern.begin);
    if (m_U16(m_Kern, kern + 2) < 1 || m_U16(m_Kern, kern + 8) != 1) {
        return 0;
    }
    std::int64_t low = 0;
    std::int64_t high = std::int64_t{m_U16(m_Kern, kern + 10)} - 1;
    // Both glyphs packed into one 32-bit key, the order the pairs are sorted in; e.g. left 36,
    // right 57 gives 0x00240039.
    const auto needle = static_cast<std::uint32_t>(left) << 16 | static_cast<std::uint32_t>(right);
    while (low <= high) {
        const std::int64_t middle = (low + high) >> 1;
        // Pair records are 6 bytes from offset 18: the two glyphs, then the signed value at +4.
        const std::uint32_t straw = m_U32(m_Kern, kern + 18 + middle * 6);
        if (needle < straw) {
            high = middle - 1;
        } else if (needle > straw) {
            low = middle + 1;
        } else {
            return static_cast<std::int16_t>(m_U16(m_Kern, kern + 22 + middle * 6));
        }
    }
    return 0;
}

int TtfTableCheck::m_GposAdvance(int left, int right) const
{
    const auto gpos = static_cast<std::int64_t>(m_Gpos.begin);
    // Only GPOS version 1.0 is read; other versions kern nothing.
    if (m_U16(m_Gpos, gpos) != 1 || m_U16(m_Gpos, gpos + 2) != 0) {
        return 0;
    }
    const std::int64_t lookupList = gpos + m_U16(m_Gpos, gpos + 8);
    const std::uint32_t lookupCount = m_U16(m_Gpos, lookupList);
    for (std::uint32_t i = 0; i < lookupCount; ++i) {
        const std::int64_t lookup = lookupList + m_U16(m_Gpos, lookupList + 2 + 2 * std::int64_t{i});
        const std::uint32_t lookupType = m_U16(m_Gpos, lookup);
        const std::uint32_t subtableCount = m_U16(m_Gpos, lookup + 4);
        if (lookupType != 2) {
            continue; // not pair adjustment
        }
        for (std::uint32_t j = 0; j < subtableCount; ++j) {
            const std::int64_t subtable = lookup + m_U16(m_Gpos, lookup + 6 + 2 * std::int64_t{j});
            const std::uint32_t format = m_U16(m_Gpos, subtable);
            const std::int32_t coverageIndex =
                m_CoverageIndex(static_cast<std::size_t>(subtable + m_U16(m_Gpos, subtable + 2)), left);
            // A left glyph this subtable does not cover moves on to the next subtable.
            if (coverageIndex == -1) {
                continue;
            }
            // A covered glyph in a subtable of another format ends the search with no kerning.
            if (format != 1 && format != 2) {
                return 0;
            }
            if (m_U16(m_Gpos, subtable + 4) != 4 || m_U16(m_Gpos, subtable + 6) != 0) {
                return 0; // value records other than an x advance
            }
            // A class subtable's answer is final, even a class pair that kerns by 0.
            if (format == 2) {
                return m_GposClassAdvance(static_cast<std::size_t>(subtable), left, right);
            }
            const int advance = m_GposPairAdvance(static_cast<std::size_t>(subtable), coverageIndex, right);
            // A pair set lacking the right glyph lets later subtables answer.
            if (advance != std::numeric_limits<int>::min()) {
                return advance;
            }
        }
    }
    return 0;
}

// The advance of a pair set's entry for `right`; int's minimum when the set has none (the
// search goes on with the next subtable).
int TtfTableCheck::m_GposPairAdvance(std::size_t subtable, int coverageIndex, int right) const
{
    const auto table = static_cast<std::int64_t>(subtable);
    const std::uint32_t pairSetCount = m_U16(m_Gpos, table + 8);
    const std::int64_t pairSet = table + m_U16(m_Gpos, table + 10 + 2 * std::int64_t{coverageIndex});
    const std::uint32_t pairCount = m_U16(m_Gpos, pairSet);
    if (static_cast<std::uint32_t>(coverageIndex) >= pairSetCount) {
        return 0;
    }
    std::int64_t low = 0;
    std::int64_t high = std::int64_t{pairCount} - 1;
    while (low <= high) {
        const std::int64_t middle = (low + high) >> 1;
        // Pair records are 4 bytes after the 2-byte count: the second glyph, then its x advance.
        const std::int64_t pair = pairSet + 2 + 4 * middle;
        const auto second = static_cast<int>(m_U16(m_Gpos, pair));
        if (right < second) {
            high = middle - 1;
        } else if (right > second) {
            low = middle + 1;
        } else {
            return static_cast<std::int16_t>(m_U16(m_Gpos, pair + 2));
        }
    }
    return std::numeric_limits<int>::min();
}

int TtfTableCheck::m_GposClassAdvance(std::size_t subtable, int left, int right) const
{
    const auto table = static_cast<std::int64_t>(subtable);
    const std::int32_t leftClass = m_GlyphClass(static_cast<std::size_t>(table + m_U16(m_Gpos, table + 8)), left);
    const std::int32_t rightClass = m_GlyphClass(static_cast<std::size_t>(table + m_U16(m_Gpos, table + 10)), right);
    const std::int64_t leftCount = m_U16(m_Gpos, table + 12);
    const std::int64_t rightCount = m_U16(m_Gpos, table + 14);
    // Classes outside the declared counts give no kerning.
    if (leftClass < 0 || leftClass >= leftCount || rightClass < 0 || rightClass >= rightCount) {
        return 0;
    }
    // The class matrix is row-major, one 16-bit advance per class pair; e.g. left class 2, right
    // class 3 of 5 reads table + 16 + 2 × 13 = table + 42.
    const std::int64_t record = table + 16 + 2 * (leftClass * rightCount) + 2 * std::int64_t{rightClass};
    return static_cast<std::int16_t>(m_U16(m_Gpos, record));
}

std::int32_t TtfTableCheck::m_CoverageIndex(std::size_t coverage, int glyph) const
{
    const auto table = static_cast<std::int64_t>(coverage);
    const std::uint32_t format = m_U16(m_Gpos, table);
    if (format != 1 && format != 2) {
        return -1;
    }
    // Format 1 lists glyphs, 2 bytes each; format 2 lists ranges of first glyph, last glyph and
    // first coverage index, 6 bytes each.
    const std::int64_t recordSize = format == 1 ? 2 : 6;
    std::int64_t low = 0;
    std::int64_t high = std::int64_t{m_U16(m_Gpos, table + 2)} - 1;
    while (low <= high) {
        const std::int64_t middle = (low + high) >> 1;
        const std::int64_t record = table + 4 + recordSize * middle;
        const auto first = static_cast<int>(m_U16(m_Gpos, record));
        const auto last = format == 1 ? first : static_cast<int>(m_U16(m_Gpos, record + 2));
        if (glyph < first) {
            high = middle - 1;
        } else if (glyph > last) {
            low = middle + 1;
        } else {
            // e.g. a range 10 to 20 starting at coverage index 4 gives glyph 13 index 7.
            return format == 1 ? static_cast<std::int32_t>(middle)
                               : static_cast<std::int32_t>(m_U16(m_Gpos, record + 4)) + glyph - first;
        }
    }
    return -1;
}

std::int32_t TtfTableCheck::m_GlyphClass(std::size_t classDef, int glyph) const
{
    const auto table = static_cast<std::int64_t>(classDef);
    const std::uint32_t format = m_U16(m_Gpos, table);
    // Format 1: one class per glyph from first; glyphs outside the array are class 0.
    if (format == 1) {
        const auto first = static_cast<int>(m_U16(m_Gpos, table + 2));
        const auto count = static_cast<int>(m_U16(m_Gpos, table + 4));
        if (glyph >= first && glyph < first + count) {
            return static_cast<std::int32_t>(m_U16(m_Gpos, table + 6 + 2 * std::int64_t{glyph - first}));
        }
        return 0;
    }
    // An unknown format gives -1, which m_GposClassAdvance turns into no kerning.
    if (format != 2) {
        return -1;
    }
    std::int64_t low = 0;
    std::int64_t high = std::int64_t{m_U16(m_Gpos, table + 2)} - 1;
    while (low <= high) {
        const std::int64_t middle = (low + high) >> 1;
        const std::int64_t record = table + 4 + 6 * middle;
        const auto first = static_cast<int>(m_U16(m_Gpos, record));
        const auto last = static_cast<int>(m_U16(m_Gpos, record + 2));
        if (glyph < first) {
            high = middle - 1;
        } else if (glyph > last) {
            low = middle + 1;
        } else {
            return static_cast<std::int32_t>(m_U16(m_Gpos, record + 4));
        }
    }
    // A glyph in no range is class 0.
    return 0;
}

} // namespace orv::assets::loaders

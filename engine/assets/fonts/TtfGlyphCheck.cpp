#include "engine/assets/fonts/TtfGlyphCheck.h"

#include <stb_truetype.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace orv::assets::loaders {

namespace {

// Composite glyphs nest a few levels in real fonts; deeper nesting (or a glyph naming itself)
// would only exhaust the stack of the recursive outline reader.
constexpr int kMaxCompositeDepth = 8;

// A glyph's outline of more vertices than this is damaged: real glyphs have a few thousand at
// most, and the distance-field generator holds about 200 bytes for each one.
constexpr std::uint64_t kMaxOutlineVertices = std::uint64_t{1} << 18;
// Nor may reading it make and copy more vertices than this: a few milliseconds.
constexpr std::uint64_t kMaxOutlineReading = std::uint64_t{1} << 22;
// Counts stop here, far above both.
constexpr std::uint64_t kCountLimit = std::uint64_t{1} << 40;

std::uint64_t s_Add(std::uint64_t a, std::uint64_t b)
{
    return std::min(a + b, kCountLimit);
}

// Simple glyph point flags.
constexpr std::uint8_t kOnCurve = 1;
constexpr std::uint8_t kShortX = 2;
constexpr std::uint8_t kShortY = 4;
constexpr std::uint8_t kRepeat = 8;
constexpr std::uint8_t kSameOrPositiveX = 16;
constexpr std::uint8_t kSameOrPositiveY = 32;

// Composite component flags.
constexpr std::uint32_t kWordArguments = 1;
constexpr std::uint32_t kArgumentsAreOffsets = 2;
constexpr std::uint32_t kHasScale = 8;
constexpr std::uint32_t kMoreComponents = 32;
constexpr std::uint32_t kHasXYScale = 64;
constexpr std::uint32_t kHasTwoByTwo = 128;

} // namespace

TtfGlyphCheck::TtfGlyphCheck(std::span<const std::byte> bytes, const stbtt_fontinfo& info)
    : m_Bytes(bytes), m_Info(info)
{
    // The table directory as stb_truetype searches it: the first table with the tag.
    const auto start = static_cast<std::size_t>(info.fontstart);
    const std::size_t tableCount = m_Read16(start + 4);
    const auto find = [&](std::string_view tag) {
        for (std::size_t i = 0; i < tableCount; ++i) {
            const std::size_t record = start + 12 + i * 16;
            if (std::string_view(reinterpret_cast<const char*>(&m_Bytes[record]), 4) == tag) {
                const std::size_t offset = m_Read32(record + 8);
                return Range{.begin = offset, .end = offset + m_Read32(record + 12)};
            }
        }
        return Range{};
    };
    m_Glyf = find("glyf");
    m_Loca = find("loca");
    m_Hmtx = find("hmtx");
    m_Hhea = find("hhea");
}

const char* TtfGlyphCheck::FindFault(int glyph)
{
    if (const char* fault = m_FindMetricsFault(glyph)) {
        return fault;
    }
    if (m_Info.cff.size != 0) {
        return nullptr; // CFF outlines are read through bounded buffers
    }
    Outline outline;
    if (const char* fault = m_FindOutlineFault(glyph, 0, outline)) {
        return fault;
    }
    if (outline.vertices > kMaxOutlineVertices || outline.reading > kMaxOutlineReading) {
        return "a composite glyph repeats its parts into too large an outline";
    }
    return nullptr;
}

std::uint64_t TtfGlyphCheck::OutlineReading(int glyph) const
{
    const auto checked = m_Checked.find(glyph);
    return checked != m_Checked.end() ? checked->second.reading : 0;
}

const char* TtfGlyphCheck::m_FindMetricsFault(int glyph) const
{
    if (m_Hhea.end - m_Hhea.begin < 36) {
        return "the horizontal header is too short";
    }
    const std::size_t longCount = m_Read16(m_Hhea.begin + 34);
    const auto index = static_cast<std::size_t>(glyph);
    std::size_t end = 0;
    if (index < longCount) {
        end = 4 * index + 4;
    } else if (longCount == 0) {
        return "the horizontal metrics hold no advance";
    } else {
        end = 4 * longCount + 2 * (index - longCount) + 2;
    }
    if (end > m_Hmtx.end - m_Hmtx.begin) {
        return "a glyph's horizontal metrics lie past the metrics table";
    }
    return nullptr;
}

const char* TtfGlyphCheck::m_LocateGlyph(int glyph, Range& range) const
{
    const auto index = static_cast<std::size_t>(glyph);
    const std::size_t entrySize = m_Info.indexToLocFormat == 0 ? 2 : 4;
    if ((index + 2) * entrySize > m_Loca.end - m_Loca.begin) {
        return "a glyph lies past the glyph location table";
    }
    const std::size_t entry = m_Loca.begin + index * entrySize;
    if (entrySize == 2) {
        range = {.begin = m_Read16(entry) * std::size_t{2}, .end = m_Read16(entry + 2) * std::size_t{2}};
    } else {
        range = {.begin = m_Read32(entry), .end = m_Read32(entry + 4)};
    }
    if (range.end < range.begin || range.end > m_Glyf.end - m_Glyf.begin) {
        return "a glyph's location lies outside the glyph table";
    }
    range.begin += m_Glyf.begin;
    range.end += m_Glyf.begin;
    return nullptr;
}

const char* TtfGlyphCheck::m_FindOutlineFault(int glyph, int depth, Outline& outline)
{
    if (const auto checked = m_Checked.find(glyph); checked != m_Checked.end()) {
        outline = checked->second;
        return depth + outline.nesting > kMaxCompositeDepth ? "composite glyphs nest too deeply or in a cycle"
                                                            : nullptr;
    }
    // Outside these the reader takes the glyph as empty and reads nothing.
    if (glyph >= m_Info.numGlyphs || m_Info.indexToLocFormat >= 2) {
        return nullptr;
    }
    Range range;
    if (const char* fault = m_LocateGlyph(glyph, range)) {
        return fault;
    }
    outline = {};
    if (range.begin == range.end) {
        m_Checked.emplace(glyph, outline);
        return nullptr;
    }
    if (range.end - range.begin < 10) {
        return "a glyph is shorter than its header";
    }
    const auto contourCount = static_cast<std::int16_t>(m_Read16(range.begin));
    const char* fault = nullptr;
    if (contourCount > 0) {
        fault = m_FindSimpleFault(range, static_cast<std::size_t>(contourCount), outline);
    } else if (contourCount < 0) {
        fault = m_FindCompositeFault(range, depth, outline);
    }
    if (fault == nullptr) {
        m_Checked.emplace(glyph, outline);
    }
    return fault;
}

const char* TtfGlyphCheck::m_FindSimpleFault(Range glyph, std::size_t contourCount, Outline& outline) const
{
    const char* const pastEnd = "a glyph's outline data runs past the glyph";
    const std::size_t endPoints = glyph.begin + 10;
    const std::size_t instructionLength = endPoints + contourCount * 2;
    if (instructionLength + 2 > glyph.end) {
        return pastEnd;
    }
    const std::size_t pointCount = 1 + std::size_t{m_Read16(instructionLength - 2)};
    std::size_t at = instructionLength + 2 + m_Read16(instructionLength);

    // Flags, each possibly repeated, for every point.
    std::vector<std::uint8_t> flags(pointCount);
    std::uint8_t flag = 0;
    std::size_t repeat = 0;
    for (std::uint8_t& pointFlag : flags) {
        if (repeat == 0) {
            if (at >= glyph.end) {
                return pastEnd;
            }
            flag = m_Read8(at++);
            if ((flag & kRepeat) != 0) {
                if (at >= glyph.end) {
                    return pastEnd;
                }
                repeat = m_Read8(at++);
            }
        } else {
            --repeat;
        }
        pointFlag = flag;
    }

    // The coordinate bytes the flags call for: one, two or none per axis.
    for (const std::uint8_t pointFlag : flags) {
        at += (pointFlag & kShortX) != 0 ? 1 : (pointFlag & kSameOrPositiveX) != 0 ? 0 : 2;
        at += (pointFlag & kShortY) != 0 ? 1 : (pointFlag & kSameOrPositiveY) != 0 ? 0 : 2;
    }
    if (at > glyph.end) {
        return pastEnd;
    }

    // Contour starts as the reader walks them: it looks one point ahead of a start off the curve,
    // and sizes its vertex array for no more contours than the glyph declares.
    std::size_t nextStart = 0;
    std::size_t contour = 0;
    for (std::size_t i = 0; i < pointCount; ++i) {
        if (i != nextStart) {
            continue;
        }
        if ((flags[i] & kOnCurve) == 0) {
            if (i + 1 >= pointCount) {
                return "a glyph's contour starts off the curve at its last point";
            }
            if ((flags[i + 1] & kOnCurve) != 0) {
                ++i;
            }
        }
        if (contour >= contourCount) {
            return "a glyph's contour end points do not match its points";
        }
        nextStart = 1 + std::size_t{m_Read16(endPoints + contour * 2)};
        ++contour;
    }
    // The reader's vertex array: a move and a closing curve more than the points per contour.
    outline.vertices = pointCount + 2 * contourCount;
    outline.reading = outline.vertices;
    return nullptr;
}

const char* TtfGlyphCheck::m_FindCompositeFault(Range glyph, int depth, Outline& outline)
{
    if (depth >= kMaxCompositeDepth) {
        return "composite glyphs nest too deeply or in a cycle";
    }
    std::size_t at = glyph.begin + 10;
    std::uint32_t flags = kMoreComponents;
    while ((flags & kMoreComponents) != 0) {
        if (at + 4 > glyph.end) {
            return "a composite glyph's components run past the glyph";
        }
        flags = m_Read16(at);
        const auto component = static_cast<int>(m_Read16(at + 2));
        at += 4;
        if ((flags & kArgumentsAreOffsets) == 0) {
            return "a composite glyph places a component by matching points";
        }
        at += (flags & kWordArguments) != 0 ? 4 : 2;
        if ((flags & kHasScale) != 0) {
            at += 2;
        } else if ((flags & kHasXYScale) != 0) {
            at += 4;
        } else if ((flags & kHasTwoByTwo) != 0) {
            at += 8;
        }
        if (at > glyph.end) {
            return "a composite glyph's components run past the glyph";
        }
        if (component >= m_Info.numGlyphs) {
            return "a composite glyph names a glyph the font lacks";
        }
        Outline part;
        if (const char* fault = m_FindOutlineFault(component, depth + 1, part)) {
            return fault;
        }
        outline.nesting = std::max(outline.nesting, part.nesting + 1);
        outline.vertices = s_Add(outline.vertices, part.vertices);
        // Read anew for each use, then appended to a copy of the vertices so far.
        outline.reading = s_Add(s_Add(outline.reading, part.reading), outline.vertices);
    }
    return nullptr;
}

std::uint8_t TtfGlyphCheck::m_Read8(std::size_t at) const
{
    return std::to_integer<std::uint8_t>(m_Bytes[at]);
}

std::uint32_t TtfGlyphCheck::m_Read16(std::size_t at) const
{
    return (std::uint32_t{m_Read8(at)} << 8) | m_Read8(at + 1);
}

std::uint32_t TtfGlyphCheck::m_Read32(std::size_t at) const
{
    return (m_Read16(at) << 16) | m_Read16(at + 2);
}

} // namespace orv::assets::loaders

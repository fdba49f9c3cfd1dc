#include "engine/assets/fonts/TtfFontLoader.h"

#include "engine/assets/fonts/TtfGlyphCheck.h"
#include "engine/assets/fonts/TtfGlyphJobs.h"
#include "engine/assets/fonts/TtfTableCheck.h"

#include "engine/assets/fonts/GlyphAtlas.h"
#include "engine/assets/GpuUpload.h"
#include "engine/assets/fonts/Msdf.h"
#include "engine/gpu/Image.h"

#include <fmt/format.h>

#include <stb_truetype.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orv::assets::loaders {

namespace {

constexpr const char* kComponent = "TtfFontLoader";
constexpr float kPixelHeight = 48.0f;
constexpr int kBorder = 2;
constexpr float kRange = 4.0f;

// The character set as written, with two characters ('/' and '*') repeated.
constexpr std::string_view kCharacterSetText = "0123456789+-_*/=[]{}\\'"
                                               "\""
                                               ";:/?.>,<!@#$%^&*()ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                               "\u00e9\u00e8\u00ea\u00eb\u00e0\u00e2\u00f9\u00fb\u00fc\u00f4\u00ee"
                                               "\u00ef\u00e7\u00c9\u00c8\u00ca\u00cb\u00c0\u00c2\u00d9\u00db\u00dc"
                                               "\u00d4\u00ce\u00cf\u00c7\u0153\u014c\u00e6\u00c6\u00ab\u00bb\u2019"
                                               "\u2026 ";

std::vector<std::uint32_t> s_DecodeCharacterSet()
{
    std::vector<std::uint32_t> codePoints;
    for (std::size_t position = 0; position < kCharacterSetText.size();) {
        const std::uint32_t codePoint = render::DecodeUtf8(kCharacterSetText, position);
        if (std::find(codePoints.begin(), codePoints.end(), codePoint) == codePoints.end()) {
            codePoints.push_back(codePoint);
        }
    }
    return codePoints;
}

// One glyph on its way into the atlas, whatever the characters that show it.
struct GlyphEntry {
    int glyphIndex = 0;
    glm::uvec2 size{0};
    std::vector<std::uint8_t> texels; // RGBA8, rows top first
    render::Glyph glyph;
};

std::uint32_t s_Read32(std::span<const std::byte> bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = (value << 8) | std::to_integer<std::uint32_t>(bytes[at + i]);
    }
    return value;
}

[[noreturn]] void s_Refuse(std::string_view path, std::string_view reason)
{
    throw std::runtime_error(fmt::format("{}: '{}' is not a readable font: {}", kComponent, path, reason));
}

void s_RefuseIf(std::string_view path, const char* fault)
{
    if (fault != nullptr) {
        s_Refuse(path, fault);
    }
}

[[noreturn]] void s_RefuseTooBig(std::string_view path)
{
    throw std::runtime_error(fmt::format("{}: '{}': Atlas too big", kComponent, path));
}

// What generating the glyphs will cost, summed before any is generated: their cells must
// together fit in the largest atlas, and the work of the distance fields (MsdfWork) must stay
// within a budget (a damaged font can scale a detailed glyph up to the atlas's size, repeat a
// detailed outline many times, or draw contours that every line across the glyph crosses).
struct FieldCost {
    std::uint64_t texels = 0;
    std::uint64_t work = 0;
};

// Reading a glyph's outline with stb_truetype, once to count what generating it costs and once
// to generate it, beyond building a shape of its vertices (MsdfWork counts that): about a
// nanosecond for each vertex it makes or copies (a composite glyph copies the vertices of each
// part onto those before it), and 20 ns for each step of a CFF charstring (run twice by
// stb_truetype and walked once by the check).
constexpr std::uint64_t kVerticesReadPerUnit = 16;

std::uint64_t s_ReadingWork(std::uint64_t verticesRead, std::uint64_t charstringSteps)
{
    return verticesRead / kVerticesReadPerUnit + charstringSteps;
}

void s_AddFieldCost(std::string_view path, const stbtt_fontinfo& info, int glyph, float scale,
                    std::uint64_t readingWork, FieldCost& cost)
{
    GlyphBox box;
    if (!stbtt_GetGlyphBox(&info, glyph, &box.x0, &box.y0, &box.x1, &box.y1)) {
        return;
    }
    const glm::ivec2 size = MsdfSize(box, kBorder, scale);
    if (size.x <= 0 || size.y <= 0) {
        return;
    }
    constexpr std::uint64_t kSide = kLargestGlyphAtlas;
    const std::uint64_t texels = static_cast<std::uint64_t>(size.x) * static_cast<std::uint64_t>(size.y);
    cost.texels += texels;
    if (static_cast<std::uint64_t>(size.x) > kSide || static_cast<std::uint64_t>(size.y) > kSide ||
        cost.texels > kSide * kSide) {
        s_RefuseTooBig(path);
    }
    cost.work += readingWork + MsdfWork(GlyphOutline(info, glyph), box, kBorder, scale);
    if (cost.work > TtfFontLoader::kFieldWorkBudget) {
        s_Refuse(path, "its glyphs are too large and detailed to make distance fields of");
    }
}

// Looking up the kerning of every pair of the characters found, by the check and by stb_truetype:
// each step a binary search, up to 80 ns.
constexpr std::uint64_t kKerningStepWork = 4;

void s_AddKerningCost(std::string_view path, const TtfTableCheck& tableCheck, std::size_t characters, FieldCost& cost)
{
    cost.work += std::uint64_t{characters} * characters * tableCheck.KerningSteps() * kKerningStepWork;
    if (cost.work > TtfFontLoader::kFieldWorkBudget) {
        s_Refuse(path, "its kerning takes too many steps to look up for every pair of its characters");
    }
}

// stb_truetype keeps where a table starts in an int, so that one past the first 2 GiB of a file
// is read from before it.
constexpr std::uint64_t kTableReach = std::numeric_limits<std::int32_t>::max();

// stb_truetype trusts the table directory: check that it and every table lie inside the file,
// and within the part of it stb_truetype reaches.
void s_CheckTables(std::string_view path, std::span<const std::byte> bytes, int offset)
{
    if (offset < 0) {
        s_Refuse(path, "no font in the file");
    }
    const auto start = static_cast<std::size_t>(offset);
    if (bytes.size() < 12 || start > bytes.size() - 12) {
        s_Refuse(path, "the file is shorter than its table directory");
    }
    const std::size_t tableCount = s_Read32(bytes, start + 4) >> 16;
    if (tableCount * 16 > bytes.size() - start - 12) {
        s_Refuse(path, "the file is shorter than its table directory");
    }
    for (std::size_t i = 0; i < tableCount; ++i) {
        const std::size_t record = start + 12 + i * 16;
        const std::uint64_t tableOffset = s_Read32(bytes, record + 8);
        const std::uint64_t tableLength = s_Read32(bytes, record + 12);
        if (tableOffset + tableLength > bytes.size()) {
            s_Refuse(path, "a table lies past the end of the file");
        }
        if (tableOffset + tableLength > kTableReach) {
            s_Refuse(path, "a table lies past the first 2 GiB of the file, which the font reader does not reach");
        }
    }
}

// Distances (stored as distance / range + 0.5) to bytes as the text shader reads them.
std::uint8_t s_ToByte(float value)
{
    return static_cast<std::uint8_t>(std::clamp(value * 0.25f * 0.5f + 0.5f, 0.0f, 1.0f) * 255.0f);
}

GlyphEntry s_MakeEntry(const stbtt_fontinfo& info, int glyph, float scale)
{
    GlyphEntry entry;
    entry.glyphIndex = glyph;
    MsdfResult field;
    if (GenerateGlyphMsdf(field, info, glyph, kBorder, scale, kRange)) {
        entry.size = {field.width, field.height};
        entry.texels.resize(std::size_t{field.width} * field.height * 4);
        for (std::size_t i = 0; i < std::size_t{field.width} * field.height; ++i) {
            for (std::size_t c = 0; c < 3; ++c) {
                entry.texels[i * 4 + c] = s_ToByte(field.bitmap[i * 3 + c]);
            }
            entry.texels[i * 4 + 3] = 255;
        }
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        stbtt_GetGlyphBox(&info, glyph, &x0, &y0, &x1, &y1);
        const float border = static_cast<float>(kBorder);
        entry.glyph.left = static_cast<float>(x0) * scale - border;
        entry.glyph.bottom = static_cast<float>(y0) * scale - border;
        entry.glyph.right = static_cast<float>(x1) * scale + border;
        entry.glyph.top = static_cast<float>(y1) * scale + border;
    }
    int advance = 0, bearing = 0;
    stbtt_GetGlyphHMetrics(&info, glyph, &advance, &bearing);
    entry.glyph.advance = static_cast<float>(advance) * scale;
    entry.glyph.bearing = static_cast<float>(bearing) * scale;
    return entry;
}

// Copies each cell into the atlas and completes its glyph with the cell's place.
void s_FillAtlas(std::vector<GlyphEntry>& entries, const AtlasLayout& layout, DecodedImage& atlas)
{
    atlas.width = layout.width;
    atlas.height = layout.height;
    atlas.format = kFormatR8G8B8A8Unorm;
    atlas.addressMode = kAddressRepeat;
    atlas.debugName = "TtfFontLoader atlas";
    atlas.texels.assign(std::size_t{layout.width} * layout.height * 4, std::byte{0});
    const glm::vec2 atlasSize(layout.width, layout.height);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        GlyphEntry& entry = entries[i];
        const glm::uvec2 at = layout.positions[i];
        const std::size_t rowBytes = std::size_t{entry.size.x} * 4;
        for (std::uint32_t row = 0; row < entry.size.y; ++row) {
            std::memcpy(&atlas.texels[((std::size_t{at.y} + row) * layout.width + at.x) * 4],
                        &entry.texels[row * rowBytes], rowBytes);
        }
        render::Glyph& glyph = entry.glyph;
        glyph.uvMin = (glm::vec2(at) + 0.5f) / atlasSize;
        glyph.uvMax = (glm::vec2(at + entry.size) - 0.5f) / atlasSize;
        if (entry.size.x > 1) {
            glyph.distanceRange = (glyph.right - glyph.left) / static_cast<float>(entry.size.x - 1) * kRange;
        }
    }
}

// Every character gets the glyph that shows it; characters that show one glyph share its cell.
void s_AddGlyphs(const std::vector<GlyphEntry>& entries, std::span<const std::pair<std::uint32_t, int>> found,
                 render::Font& font)
{
    std::unordered_map<int, const render::Glyph*> byIndex;
    for (const GlyphEntry& entry : entries) {
        byIndex.emplace(entry.glyphIndex, &entry.glyph);
    }
    for (const auto& [codePoint, glyph] : found) {
        font.glyphs.emplace(codePoint, *byIndex.at(glyph));
    }
}

void s_FillKerning(std::string_view path, const stbtt_fontinfo& info, const TtfTableCheck& tableCheck,
                   std::span<const std::uint32_t> codePoints, float scale, render::Font& font)
{
    std::vector<int> glyphs;
    for (const std::uint32_t codePoint : codePoints) {
        glyphs.push_back(stbtt_FindGlyphIndex(&info, static_cast<int>(codePoint)));
    }
    for (std::size_t a = 0; a < codePoints.size(); ++a) {
        for (std::size_t b = 0; b < codePoints.size(); ++b) {
            if (glyphs[a] == 0 || glyphs[b] == 0) {
                continue; // a character the font lacks is not kerned
            }
            s_RefuseIf(path, tableCheck.FindKerningFault(glyphs[a], glyphs[b]));
            const int kern = stbtt_GetGlyphKernAdvance(&info, glyphs[a], glyphs[b]);
            if (kern != 0) {
                font.kerning[render::KerningKey(codePoints[a], codePoints[b])] = static_cast<float>(kern) * scale;
            }
        }
    }
}

// The offset of font 0 in the file, once its table directory and tables are found to lie in it.
std::size_t s_CheckedOffset(std::string_view path, std::span<const std::byte> bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    // A collection's header is 16 bytes long.
    const int offset = bytes.size() < 16 ? -1 : stbtt_GetFontOffsetForIndex(data, 0);
    s_CheckTables(path, bytes, offset);
    return static_cast<std::size_t>(offset);
}

// Everything Build finds before it generates a glyph: the font opened with stb_truetype once its
// tables are found safe to read, its metrics, the glyphs of the character set it has, each
// checked, and what generating them and looking up their kerning will cost. Throws as Build does.
struct CheckedFont {
    std::size_t offset = 0;
    TtfTableCheck tableCheck;
    stbtt_fontinfo info{};
    int ascent = 0;
    int descent = 0;
    int lineGap = 0;
    float scale = 0.0f;
    std::vector<std::pair<std::uint32_t, int>> found; // code point, glyph
    std::vector<int> glyphs;                          // those found, each once, in order of first use
    FieldCost cost;

    CheckedFont(std::string_view path, std::span<const std::byte> bytes)
        : offset(s_CheckedOffset(path, bytes)), tableCheck(bytes, offset)
    {
        s_RefuseIf(path, tableCheck.FindSetupFault());
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
        if (!stbtt_InitFont(&info, data, static_cast<int>(offset))) {
            s_Refuse(path, "a required table is missing");
        }
        tableCheck.BoundCff(info);
        stbtt_GetFontVMetrics(&info, &ascent, &descent, &lineGap);
        if (ascent <= descent) {
            s_Refuse(path, "its ascender is not above its descender");
        }
        scale = stbtt_ScaleForPixelHeight(&info, kPixelHeight);
        TtfGlyphCheck glyphCheck(bytes, info);
        // Every glyph is checked, and its cell measured, before any is generated; once, however
        // many characters show it.
        for (const std::uint32_t codePoint : FontCharacterSet()) {
            s_RefuseIf(path, tableCheck.FindCharacterFault(codePoint));
            const int glyph = stbtt_FindGlyphIndex(&info, static_cast<int>(codePoint));
            if (glyph == 0) {
                continue;
            }
            found.emplace_back(codePoint, glyph);
            if (std::find(glyphs.begin(), glyphs.end(), glyph) != glyphs.end()) {
                continue;
            }
            std::uint64_t charstringSteps = 0;
            s_RefuseIf(path, tableCheck.FindGlyphFault(glyph, charstringSteps));
            s_RefuseIf(path, glyphCheck.FindFault(glyph));
            s_AddFieldCost(path, info, glyph, scale, s_ReadingWork(glyphCheck.OutlineReading(glyph), charstringSteps),
                           cost);
            glyphs.push_back(glyph);
        }
        s_AddKerningCost(path, tableCheck, found.size(), cost);
    }
};

} // namespace

std::span<const std::uint32_t> FontCharacterSet()
{
    static const std::vector<std::uint32_t> set = s_DecodeCharacterSet();
    return set;
}

FontBuild TtfFontLoader::Build(std::string_view path, std::span<const std::byte> bytes, std::size_t threads)
{
    const CheckedFont checked(path, bytes);
    const stbtt_fontinfo& info = checked.info;
    const float scale = checked.scale;
    FontBuild build{.font = std::make_shared<render::Font>(), .atlas = {}};
    render::Font& font = *build.font;
    font.ascent = static_cast<float>(checked.ascent) * scale;
    font.descent = static_cast<float>(checked.descent) * scale;
    font.lineGap = static_cast<float>(checked.lineGap) * scale;

    const auto& glyphs = checked.glyphs;
    std::vector<GlyphEntry> entries(glyphs.size());
    RunGlyphJobs(glyphs.size(), threads != 0 ? threads : GlyphThreadCount(glyphs.size()),
                 [&](std::size_t i) { entries[i] = s_MakeEntry(info, glyphs[i], scale); });
    std::stable_sort(entries.begin(), entries.end(), [](const GlyphEntry& a, const GlyphEntry& b) {
        return std::max(a.size.x, a.size.y) > std::max(b.size.x, b.size.y);
    });
    std::vector<glm::uvec2> sizes;
    for (const GlyphEntry& entry : entries) {
        sizes.push_back(entry.size);
    }
    AtlasLayout layout;
    try {
        layout = PackGlyphAtlas(sizes);
    } catch (const std::runtime_error&) {
        s_RefuseTooBig(path);
    }
    s_FillAtlas(entries, layout, build.atlas);
    s_AddGlyphs(entries, checked.found, font);
    s_FillKerning(path, info, checked.tableCheck, FontCharacterSet(), scale, font);
    return build;
}

std::uint64_t TtfFontLoader::FieldWork(std::string_view path, std::span<const std::byte> bytes)
{
    return CheckedFont(path, bytes).cost.work;
}

std::shared_ptr<render::Font> TtfFontLoader::Load(std::string_view path, std::span<const std::byte> bytes,
                                                  AssetManager& /*manager*/)
{
    FontBuild build = Build(path, bytes);
    build.font->atlas = CreateSampledImage(m_Device, kComponent, path, std::move(build.atlas));
    return build.font;
}

} // namespace orv::assets::loaders

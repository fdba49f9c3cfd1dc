// Text layout on the host with a font of known metrics: advances, kerning, line breaks,
// spaces, missing characters, spacing, and UTF-8 that is broken or cut off.

#include "engine/render/Font.h"
#include "runtime/common/Renderer2D.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace tarnel::common {
namespace {

using Shape = Renderer2D::Shape;

// ascent 30, descent -10, line gap 4 (line advance 44). Glyphs: 'A' and 'B' of plane bounds
// (-2, -2) to (18, 32), advance 20; 'e' with an acute accent (U+00E9) and the ellipsis
// (U+2026) alike; '?' advance 12; the space advance 10. Kerning A->B -3, B->space -1,
// x->B -5 (x has no glyph).
orv::render::Font s_TestFont()
{
    orv::render::Font font;
    font.ascent = 30.0f;
    font.descent = -10.0f;
    font.lineGap = 4.0f;
    const orv::render::Glyph letter{.uvMin = {0.1f, 0.2f},
                                    .uvMax = {0.3f, 0.5f},
                                    .left = -2.0f,
                                    .bottom = -2.0f,
                                    .right = 18.0f,
                                    .top = 32.0f,
                                    .advance = 20.0f,
                                    .bearing = 1.0f,
                                    .distanceRange = 4.2f};
    for (const std::uint32_t c : {0x41u, 0x42u, 0xE9u, 0x2026u}) {
        font.glyphs[c] = letter;
    }
    orv::render::Glyph question = letter;
    question.advance = 12.0f;
    font.glyphs['?'] = question;
    font.glyphs[' '] = orv::render::Glyph{.advance = 10.0f};
    font.kerning[orv::render::KerningKey('A', 'B')] = -3.0f;
    font.kerning[orv::render::KerningKey('B', ' ')] = -1.0f;
    font.kerning[orv::render::KerningKey('x', 'B')] = -5.0f;
    return font;
}

std::vector<Shape> s_Layout(std::string_view text, float spacing = 1.0f, const glm::mat3& transform = glm::mat3(1.0f))
{
    static const orv::render::Font font = s_TestFont();
    std::vector<Shape> shapes;
    Renderer2D::LayoutText(
        {.font = &font, .text = text, .transform = transform, .color = {1, 0.5f, 0.25f, 1}, .spacing = spacing},
        shapes);
    return shapes;
}

// The pen positions (x, baseline y) of the glyph boxes laid out: each box is 20 x 34 centred
// 8 right of and 15 above the pen (plane bounds (-2, -2) to (18, 32), y downward).
std::vector<glm::vec2> s_Pens(const std::vector<Shape>& shapes)
{
    std::vector<glm::vec2> pens;
    for (const Shape& shape : shapes) {
        pens.push_back(glm::vec2(shape.transform[2]) - glm::vec2(8.0f, -15.0f));
    }
    return pens;
}

TEST(TextLayout, PensFollowAdvancesKerningLinesAndSpacing)
{
    using Pens = std::vector<glm::vec2>;
    struct Case {
        const char* name;
        std::string text;
        float spacing;
        Pens pens;
    };
    const std::array cases{
        Case{"advance and kerning", "AB", 1.0f, Pens{{0, 30}, {17, 30}}},
        Case{"newline: next line at x 0, no kerning across it", "A\nB", 1.0f, Pens{{0, 30}, {0, 74}}},
        Case{"space: advances with kerning, draws nothing", "B A", 1.0f, Pens{{0, 30}, {29, 30}}},
        Case{"missing character: no move, but kerns the next", "AxB", 1.0f, Pens{{0, 30}, {15, 30}}},
        Case{"multi-byte characters", "\xC3\xA9\xE2\x80\xA6", 1.0f, Pens{{0, 30}, {20, 30}}},
        Case{"spacing 0 stacks every glyph", "AB\xC3\xA9", 0.0f, Pens{{0, 30}, {0, 30}, {0, 30}}},
        Case{"spacing 2 doubles advances and kerning", "AB", 2.0f, Pens{{0, 30}, {34, 30}}},
        Case{"the text ends at a zero byte", std::string("A\0B", 3), 1.0f, Pens{{0, 30}}},
        Case{"empty text", "", 1.0f, Pens{}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(s_Pens(s_Layout(c.text, c.spacing)), c.pens) << c.name;
    }
}

TEST(TextLayout, BrokenUtf8IsDrawnAsTheFallbackWithoutReadingPastTheText)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<float> advances; // pen x of each glyph drawn
    };
    // 'A' advances 20, '?' 12; the kerning A->B (-3) only applies when they are adjacent.
    const std::array cases{
        Case{"lone continuation byte",
             "\x80"
             "A",
             {0, 12}},
        Case{"byte 0xF8",
             "\xF8"
             "A",
             {0, 12}},
        Case{"byte 0xFF", "A\xFF", {0, 20}},
        Case{"lead byte followed by ASCII",
             "\xC3"
             "AB",
             {0, 12, 29}},
        Case{"three-byte sequence broken after two",
             "\xE2\x80"
             "A",
             {0, 12}},
        Case{"two-byte sequence cut by the end", "A\xC3", {0, 20}},
        Case{"four-byte sequence cut by the end", "A\xF0\x9F\x98", {0, 20}},
        Case{"valid character outside the set",
             "\xF0\x9F\x98\x80"
             "A",
             {0}},
    };
    for (const Case& c : cases) {
        // The text is copied into storage of exactly its size: a read past it is caught by
        // the sanitizers and shows as garbage glyphs otherwise.
        const std::vector<char> exact(c.text.begin(), c.text.end());
        const auto shapes = s_Layout(std::string_view(exact.data(), exact.size()));
        std::vector<float> xs;
        for (const glm::vec2& pen : s_Pens(shapes)) {
            xs.push_back(pen.x);
        }
        EXPECT_EQ(xs, c.advances) << c.name;
    }
}

TEST(TextLayout, GlyphRecordsMapTheUnitBoxThroughTheTextTransform)
{
    // Rotate 90 degrees and scale by 2, then move to (100, 50).
    const glm::mat3 transform(glm::vec3(0, 2, 0), glm::vec3(-2, 0, 0), glm::vec3(100, 50, 1));
    const auto shapes = s_Layout("A", 1.0f, transform);
    ASSERT_EQ(shapes.size(), 1u);
    const Shape& glyph = shapes[0];
    EXPECT_EQ(glyph.type, 0u);
    EXPECT_EQ(glyph.transform[0], glm::vec3(0, 40, 0));  // T x (w, 0, 0), w = 20
    EXPECT_EQ(glyph.transform[1], glm::vec3(-68, 0, 0)); // T x (0, h, 0), h = 34
    // Centre (8, 30 - 32 + 17) = (8, 15) mapped: (100 - 2 x 15, 50 + 2 x 8).
    EXPECT_EQ(glyph.transform[2], glm::vec3(70, 66, 1));
    EXPECT_EQ(glyph.color, glm::vec4(1, 0.5f, 0.25f, 1));
    EXPECT_TRUE(glyph.imageIsMsdf);
    EXPECT_FLOAT_EQ(glyph.msdfScale, 4.2f);
    EXPECT_EQ(glyph.image, -1); // the test font has no atlas
    EXPECT_EQ(glyph.uvOffset, glm::vec2(0.1f, 0.2f));
    EXPECT_FLOAT_EQ(glyph.uvScale.x, 0.2f);
    EXPECT_FLOAT_EQ(glyph.uvScale.y, 0.3f);
}

TEST(TextLayout, DecoderReadsEachSequenceOnce)
{
    struct Case {
        std::string text;
        std::vector<std::uint32_t> codePoints;
    };
    const std::array cases{
        Case{"a\xC3\xA9\xE2\x80\xA6\xF0\x9F\x98\x80", {'a', 0xE9, 0x2026, 0x1F600}},
        Case{"\xC0\xAF", {0x2F}}, // overlong forms are accepted
        Case{"\xC3\xC3\xA9", {'?', 0xE9}},
        Case{"\xE2\x80", {'?'}},
        Case{"\xBF\xF8", {'?', '?'}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint32_t> decoded;
        for (std::size_t position = 0; position < c.text.size();) {
            decoded.push_back(orv::render::DecodeUtf8(c.text, position));
        }
        EXPECT_EQ(decoded, c.codePoints) << c.text;
    }
}

} // namespace
} // namespace tarnel::common

/*
 * Lays UTF-8 text out as one Renderer2D box per visible glyph. It walks a pen through the font's
 * pixel space and maps each box to the canvas with the request's transform.
 */
#include "runtime/common/Renderer2D.h"

#include "engine/render/Font.h"

namespace tarnel::common {

namespace {

constexpr std::uint32_t kNewline = 0x0A;
constexpr std::uint32_t kSpace = 0x20;

} // namespace

void Renderer2D::LayoutText(const TextDesc& desc, std::vector<Shape>& shapes)
{
    if (desc.font == nullptr) {
        return;
    }
    const orv::render::Font& font = *desc.font;
    const std::int32_t atlas = font.atlas ? font.atlas->GetBindlessHandle().index : -1;
    const glm::mat3& T = desc.transform;
    glm::vec2 pen(0.0f, font.ascent);
    std::uint32_t previous = 0;
    // Stops at the end of the view or at the first NUL byte; DecodeUtf8 advances position past
    // each decoded character.
    for (std::size_t position = 0; position < desc.text.size() && desc.text[position] != '\0';) {
        const std::uint32_t codePoint = orv::render::DecodeUtf8(desc.text, position);
        if (codePoint == kNewline) {
            pen = glm::vec2(0.0f, pen.y + font.LineAdvance());
            previous = 0;
            continue;
        }
        const auto found = font.glyphs.find(codePoint);
        if (found == font.glyphs.end()) {
            // A character without a glyph still becomes the previous one, so it, not the character
            // before it, is the left side of the next kerning pair.
            previous = codePoint;
            continue;
        }
        const orv::render::Glyph& glyph = found->second;
        float x = pen.x;
        if (previous != 0) {
            const auto kern = font.kerning.find(orv::render::KerningKey(previous, codePoint));
            if (kern != font.kerning.end()) {
                x += desc.spacing * kern->second;
            }
        }
        // A space moves the pen but adds no box.
        if (codePoint != kSpace) {
            const float w = glyph.right - glyph.left;
            const float h = glyph.top - glyph.bottom;
            // Glyph bounds are measured from the pen with top above the baseline, hence pen.y -
            // top. For example, left 1, right 9, top 12 and bottom 0 at pen (0, 30) give an 8 x 12
            // box centred on (5, 24).
            const glm::vec2 centre(x + glyph.left + w * 0.5f, pen.y - glyph.top + h * 0.5f);
            shapes.push_back({.type = 0,
                              .transform = glm::mat3(T * glm::vec3(w, 0.0f, 0.0f), T * glm::vec3(0.0f, h, 0.0f),
                                                     T * glm::vec3(centre, 1.0f)),
                              .color = desc.color,
                              .imageIsMsdf = true,
                              .msdfScale = glyph.distanceRange,
                              .image = atlas,
                              .uvOffset = glyph.uvMin,
                              .uvScale = glyph.uvMax - glyph.uvMin});
        }
        pen.x = x + desc.spacing * glyph.advance;
        previous = codePoint;
    }
}

} // namespace tarnel::common

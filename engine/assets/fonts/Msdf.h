#pragma once

// Multi-channel signed distance fields of glyph outlines: three distances per texel whose
// median, read through a texture sampler, keeps the outline's sharp corners at any size.

#include "engine/assets/fonts/MsdfShape.h"

#include <glm/vec2.hpp>

#include <cstdint>
#include <span>
#include <vector>

struct stbtt_fontinfo;

namespace orv::assets {

struct MsdfResult {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // width x height x 3 floats, row 0 at the top, channels red, green, blue; each is the
    // channel's distance (positive inside) / range + 0.5, not clamped.
    std::vector<float> bitmap;
    int glyphIndex = 0;
    int offsetY = 0; // trunc(y0 * scale) - border
};

// A glyph's outline box in font units.
struct GlyphBox {
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;
};

// stb_truetype truncates the coordinates of CFF outlines to whole font units, so a contour can
// end a unit short of its start and close with a stub that turns back on the edge before it.
// Moves the end of such a contour onto its start in place of the closing line of at most one
// unit in each direction.
void CloseTruncatedContours(std::vector<msdf::OutlineVertex>& outline);

// The size in texels of the field of an outline with box `box`: the box scaled by `scale`
// (pixels per font unit) and rounded up, with `border` texels on every side.
glm::ivec2 MsdfSize(const GlyphBox& box, int border, float scale);

// The field of an outline given in font units: `border` texels around the box scaled by
// `scale` (pixels per font unit), distances measured in outline units (font units / 64) and
// divided by `range`. False, with no bitmap, when the outline has no contour.
bool GenerateMsdf(MsdfResult& result, std::span<const msdf::OutlineVertex> outline, const GlyphBox& box, int border,
                  float scale, float range);

// What GenerateMsdf will cost for the outline, and what finding that out costs, in units of
// about the time of one point's distance to a line: every texel against every edge (a
// quadratic curve costs 4, a cubic curve 20) and every contour; every crossing of the lines
// that find which contours cover area, which side of each is filled and which texels lie
// inside, by the kind of edge crossed, with sorting them; and, whatever the size of the cell,
// the work done once for each vertex, edge and contour of the outline, both here and in
// generating, from reading the outline out of the font (which the caller does twice) to
// colouring it. Found without generating the field, in about a fifth of the time generating
// takes where that work is most of it.
std::uint64_t MsdfWork(std::span<const msdf::OutlineVertex> outline, const GlyphBox& box, int border, float scale);

// The outline of glyph `glyph` of a font opened with stb_truetype, in font units; CFF contours
// truncated short are closed (CloseTruncatedContours).
std::vector<msdf::OutlineVertex> GlyphOutline(const stbtt_fontinfo& font, int glyph);

// The field of glyph `glyph` of a font opened with stb_truetype. False, with no bitmap, for a
// glyph without outline (the space).
bool GenerateGlyphMsdf(MsdfResult& result, const stbtt_fontinfo& font, int glyph, int border, float scale, float range);

} // namespace orv::assets

#include "engine/assets/fonts/Msdf.h"

#include "engine/assets/fonts/MsdfDistance.h"
#include "engine/assets/fonts/MsdfScanline.h"

#include <stb_truetype.h>

#include <glm/common.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace orv::assets {

namespace {

using msdf::Closer;
using msdf::Contour;
using msdf::EdgeSegment;
using msdf::SignedDistance;

constexpr double kFar = 1e24;

double s_Median(double a, double b, double c)
{
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

float s_Median(float a, float b, float c)
{
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// The nearest edge found so far for one channel.
struct ChannelMinimum {
    SignedDistance distance;
    const EdgeSegment* edge = nullptr;
    double t = 0.0;

    void ToPseudo(const glm::dvec2& point)
    {
        if (edge) {
            msdf::ToPseudoDistance(distance, *edge, point, t);
        }
    }
};

struct ChannelTriple {
    std::array<ChannelMinimum, 3> channels;

    double Median() const
    {
        return s_Median(channels[0].distance.distance, channels[1].distance.distance, channels[2].distance.distance);
    }
    void ToPseudo(const glm::dvec2& point)
    {
        for (ChannelMinimum& channel : channels) {
            channel.ToPseudo(point);
        }
    }
};

struct ContourSample {
    std::array<double, 3> distances{};
    double median = 0.0;
};

ChannelTriple s_ContourMinimum(const Contour& contour, const glm::dvec2& point)
{
    ChannelTriple minimum;
    for (const EdgeSegment& edge : contour.edges) {
        double t = 0.0;
        const SignedDistance distance = msdf::EdgeDistance(edge, point, t);
        for (std::size_t c = 0; c < 3; ++c) {
            if ((edge.color & (1u << c)) && Closer(distance, minimum.channels[c].distance)) {
                minimum.channels[c] = {distance, &edge, t};
            }
        }
    }
    return minimum;
}

// The three channel distances at one point of the outline, combined over overlapping contours.
std::array<double, 3> s_SampleShape(const msdf::Shape& shape, const glm::dvec2& point,
                                    std::vector<ContourSample>& samples)
{
    ChannelTriple shapeMinimum;
    double posDist = -kFar;
    double negDist = kFar;
    int winding = 0;
    for (std::size_t i = 0; i < shape.contours.size(); ++i) {
        const Contour& contour = shape.contours[i];
        ChannelTriple minimum = s_ContourMinimum(contour, point);
        for (std::size_t c = 0; c < 3; ++c) {
            if (Closer(minimum.channels[c].distance, shapeMinimum.channels[c].distance)) {
                shapeMinimum.channels[c] = minimum.channels[c];
            }
        }
        minimum.ToPseudo(point);
        ContourSample& sample = samples[i];
        for (std::size_t c = 0; c < 3; ++c) {
            sample.distances[c] = minimum.channels[c].distance.distance;
        }
        sample.median = minimum.Median();
        if (contour.winding > 0 && sample.median >= 0.0 && std::abs(sample.median) < std::abs(posDist)) {
            posDist = sample.median;
        }
        if (contour.winding < 0 && sample.median <= 0.0 && std::abs(sample.median) < std::abs(negDist)) {
            negDist = sample.median;
        }
    }
    shapeMinimum.ToPseudo(point);

    std::array<double, 3> msd{-kFar, -kFar, -kFar};
    double msdMedian = -kFar;
    const auto take = [&](const ContourSample& sample) {
        msd = sample.distances;
        msdMedian = sample.median;
    };
    if (posDist >= 0.0 && std::abs(posDist) <= std::abs(negDist)) {
        winding = 1;
        for (std::size_t i = 0; i < shape.contours.size(); ++i) {
            const ContourSample& sample = samples[i];
            if (shape.contours[i].winding > 0 && sample.median > msdMedian &&
                std::abs(sample.median) < std::abs(negDist)) {
                take(sample);
            }
        }
    } else if (negDist <= 0.0 && std::abs(negDist) <= std::abs(posDist)) {
        msdMedian = kFar;
        winding = -1;
        for (std::size_t i = 0; i < shape.contours.size(); ++i) {
            const ContourSample& sample = samples[i];
            if (shape.contours[i].winding < 0 && sample.median < msdMedian &&
                std::abs(sample.median) < std::abs(posDist)) {
                take(sample);
            }
        }
    } else {
        // No contour has the point on its filled side: it lies outside every outer contour and
        // so outside the outline, also where a hole's contour is nearer than any outer one (a
        // point beyond a thin wall around a counter). The nearest outer contour gives the
        // distance.
        winding = -1;
    }
    for (std::size_t i = 0; i < shape.contours.size(); ++i) {
        if (shape.contours[i].winding != winding && std::abs(samples[i].median) < std::abs(msdMedian)) {
            take(samples[i]);
        }
    }
    if (shapeMinimum.Median() == msdMedian) {
        for (std::size_t c = 0; c < 3; ++c) {
            msd[c] = shapeMinimum.channels[c].distance.distance;
        }
    }
    return msd;
}

// Whether the points of one row of samples, taken left to right, lie inside the outline as the
// font draws it, by the non-zero rule: where the row's crossings with the outline add up to a
// winding other than 0.
class RowInside {
public:
    explicit RowInside(const std::vector<msdf::ScanlineCrossing>& crossings) : m_Crossings(crossings) {}

    bool At(double x)
    {
        for (; m_Crossed < m_Crossings.size() && m_Crossings[m_Crossed].x < x; ++m_Crossed) {
            m_Winding += m_Crossings[m_Crossed].direction;
        }
        return m_Winding != 0;
    }

private:
    const std::vector<msdf::ScanlineCrossing>& m_Crossings;
    std::size_t m_Crossed = 0;
    int m_Winding = 0;
};

// The outline's own inside decides the side where the combined distances disagree with it:
// where a contour overlaps itself, or a filled contour crosses a hole, no choice among the
// contours' distances has the right sign. The three distances change sign together.
void s_TakeSide(std::array<double, 3>& msd, bool inside)
{
    const double median = s_Median(msd[0], msd[1], msd[2]);
    if (median != 0.0 && (median > 0.0) != inside) {
        for (double& distance : msd) {
            distance = -distance;
        }
    }
}

// Where the field's texels sample the outline: texel (x, y), y upward, samples the point
// ((x + originX) / unitsPerTexel, (y + originY) / unitsPerTexel) in outline units.
struct SampleGrid {
    int originX = 0;
    int originY = 0;
    double unitsPerTexel = 1.0;

    SampleGrid(const GlyphBox& box, int border, float scale)
        : originX(static_cast<int>(static_cast<float>(box.x0) * scale) - border),
          originY(static_cast<int>(static_cast<float>(box.y0) * scale) - border),
          unitsPerTexel(64.0 * static_cast<double>(scale))
    {}
    double X(int x) const { return static_cast<double>(x + originX) / unitsPerTexel; }
    double Y(int y) const { return static_cast<double>(y + originY) / unitsPerTexel; }
};

// The work of one texel beyond its edges and contours: the shape's nearest edges, its side,
// clash removal.
constexpr std::uint64_t kTexelWork = 2;
// The work of one texel for each contour beyond its edges: its three pseudo-distances, its
// median, combining it with the others.
constexpr std::uint64_t kContourWork = 4;

// The work done once for each vertex, edge and contour of the outline, whatever the size of the
// cell, here and in GenerateMsdf: a vertex's reading out of the font (twice, by the caller) and
// its place in the shape, an empty contour for a move-to; an edge's building, its share of each
// contour's area and extent, its cutting into rising and falling pieces, their sorting, and their
// taking up and letting go in every sweep, its colouring, and the memory all these take, by kind
// (a curve's pieces are found by solving for its turns); a contour's own lists. Sorting grows
// with the outline: the weights hold up to the largest outline a glyph may have (a quarter of a
// million vertices), where an edge takes 1 to 2.5 us.
constexpr std::uint64_t kVertexWork = 7;
constexpr std::uint64_t kContourSetupWork = 8;

std::uint64_t s_EdgeSetupWork(std::uint32_t kind)
{
    constexpr std::uint64_t kLine = 52;
    constexpr std::uint64_t kQuadratic = 84;
    constexpr std::uint64_t kCubic = 115;
    return kind == msdf::LineTo ? kLine : (kind == msdf::QuadraticTo ? kQuadratic : kCubic);
}

std::uint64_t s_OutlineWork(std::size_t vertexCount, const msdf::Shape& shape)
{
    std::uint64_t work = kVertexWork * vertexCount;
    for (const msdf::Contour& contour : shape.contours) {
        work += kContourSetupWork;
        for (const msdf::EdgeSegment& edge : contour.edges) {
            work += s_EdgeSetupWork(edge.kind);
        }
    }
    return work;
}

using Texel = std::array<float, 3>;

int s_Inside(const Texel& texel)
{
    return (texel[0] > 0.5f) + (texel[1] > 0.5f) + (texel[2] > 0.5f);
}

bool s_ChangesSide(float a, float n)
{
    return !(a > 0.5f && n > 0.5f) && !(a < 0.5f && n < 0.5f);
}

// Two neighbouring texels whose channels disagree in a way that interpolation between them
// turns into a false edge.
bool s_Clashes(const Texel& a, const Texel& n, float threshold)
{
    if ((s_Inside(a) >= 2) != (s_Inside(n) >= 2)) {
        return false;
    }
    const auto mixed = [](const Texel& t) {
        const bool allIn = t[0] > 0.5f && t[1] > 0.5f && t[2] > 0.5f;
        const bool allOut = t[0] < 0.5f && t[1] < 0.5f && t[2] < 0.5f;
        return !allIn && !allOut;
    };
    if (!mixed(a) || !mixed(n)) {
        return false;
    }
    constexpr std::array<std::array<std::size_t, 3>, 3> kPairs{{{0, 1, 2}, {0, 2, 1}, {1, 2, 0}}};
    for (const auto& [first, second, third] : kPairs) {
        if (s_ChangesSide(a[first], n[first]) && s_ChangesSide(a[second], n[second])) {
            return std::abs(a[first] - n[first]) >= threshold && std::abs(a[second] - n[second]) >= threshold &&
                   std::abs(a[third] - 0.5f) >= std::abs(n[third] - 0.5f);
        }
    }
    return false;
}

void s_RemoveClashes(MsdfResult& result, float threshold)
{
    const std::size_t w = result.width;
    const std::size_t h = result.height;
    const auto texel = [&](std::size_t x, std::size_t y) {
        const float* t = &result.bitmap[(y * w + x) * 3];
        return Texel{t[0], t[1], t[2]};
    };
    std::vector<std::size_t> marked;
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            const Texel a = texel(x, y);
            if ((x > 0 && s_Clashes(a, texel(x - 1, y), threshold)) ||
                (x + 1 < w && s_Clashes(a, texel(x + 1, y), threshold)) ||
                (y > 0 && s_Clashes(a, texel(x, y - 1), threshold)) ||
                (y + 1 < h && s_Clashes(a, texel(x, y + 1), threshold))) {
                marked.push_back(y * w + x);
            }
        }
    }
    for (const std::size_t index : marked) {
        float* t = &result.bitmap[index * 3];
        t[0] = t[1] = t[2] = s_Median(t[0], t[1], t[2]);
    }
}

} // namespace

void CloseTruncatedContours(std::vector<msdf::OutlineVertex>& outline)
{
    std::size_t end = outline.size();
    while (end > 0) {
        std::size_t start = end - 1;
        while (start > 0 && outline[start].kind != msdf::MoveTo) {
            --start;
        }
        const std::size_t last = end - 1;
        if (outline[start].kind == msdf::MoveTo && last >= start + 2 && outline[last].kind == msdf::LineTo &&
            outline[last].p == outline[start].p) {
            const glm::vec2 gap = glm::abs(outline[last - 1].p - outline[start].p);
            if (gap.x <= 1.0f && gap.y <= 1.0f) {
                outline[last - 1].p = outline[start].p;
                outline.erase(outline.begin() + static_cast<std::ptrdiff_t>(last));
            }
        }
        end = start;
    }
}

glm::ivec2 MsdfSize(const GlyphBox& box, int border, float scale)
{
    const float b = static_cast<float>(border);
    return {static_cast<int>(std::ceil(static_cast<float>(box.x1 - box.x0) * scale) + 2.0f * b),
            static_cast<int>(std::ceil(static_cast<float>(box.y1 - box.y0) * scale) + 2.0f * b)};
}

bool GenerateMsdf(MsdfResult& result, std::span<const msdf::OutlineVertex> outline, const GlyphBox& box, int border,
                  float scale, float range)
{
    const glm::ivec2 size = MsdfSize(box, border, scale);
    const int w = size.x;
    const int h = size.y;
    if (w <= 0 || h <= 0) {
        return false;
    }
    msdf::Shape shape = msdf::BuildShape(outline);
    if (shape.contours.empty()) {
        return false;
    }
    msdf::DropContoursWithoutArea(shape);
    if (shape.contours.empty()) {
        return false;
    }
    msdf::OrientContours(shape);
    msdf::ColorEdges(shape);
    msdf::ComputeWindings(shape);

    result.width = static_cast<std::uint32_t>(w);
    result.height = static_cast<std::uint32_t>(h);
    result.bitmap.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3, 0.0f);
    const SampleGrid grid(box, border, scale);
    result.offsetY = grid.originY;
    const auto inverseRange = static_cast<float>(1.0 / static_cast<double>(range));
    std::vector<ContourSample> samples(shape.contours.size());
    // The side comes from the outline as the font draws it, the turned contours counted against
    // their turn: turning a contour changes the fill where it overlaps another.
    msdf::ScanlineSweep side(shape, msdf::MonotonePieces(shape));
    std::vector<msdf::ScanlineCrossing> crossings;
    for (int y = 0; y < h; ++y) {
        const int row = box.y0 > box.y1 ? y : h - 1 - y;
        const double sampleY = grid.Y(y);
        side.Cross(sampleY, crossings);
        RowInside inside(crossings);
        for (int x = 0; x < w; ++x) {
            const glm::dvec2 point(grid.X(x), sampleY);
            std::array<double, 3> msd = s_SampleShape(shape, point, samples);
            s_TakeSide(msd, inside.At(point.x));
            float* texel = &result.bitmap[(static_cast<std::size_t>(row) * static_cast<std::size_t>(w) +
                                           static_cast<std::size_t>(x)) *
                                          3];
            for (std::size_t c = 0; c < 3; ++c) {
                texel[c] = static_cast<float>(msd[c]) * inverseRange + 0.5f;
            }
        }
    }
    s_RemoveClashes(result, 0.02f / (scale * range));
    return true;
}

std::uint64_t MsdfWork(std::span<const msdf::OutlineVertex> outline, const GlyphBox& box, int border, float scale)
{
    const glm::ivec2 size = MsdfSize(box, border, scale);
    if (size.x <= 0 || size.y <= 0) {
        return 0;
    }
    // The shape as GenerateMsdf works on it, with the contours it drops for covering no area
    // still in: they are counted as if they were kept.
    msdf::Shape shape = msdf::BuildShape(outline);
    msdf::DropEdgesWithoutLength(shape);
    std::erase_if(shape.contours, [](const msdf::Contour& contour) { return contour.edges.empty(); });
    const msdf::CrossingCounter counter(shape, msdf::MonotonePieces(shape));
    std::uint64_t work = msdf::CoverageWork(shape) + msdf::OrientationWork(shape, counter);
    const SampleGrid grid(box, border, scale);
    for (int y = 0; y < size.y; ++y) {
        work += msdf::ScanlineWork(counter.At(grid.Y(y)));
    }
    msdf::ColorEdges(shape); // splits the contours of one or two edges with a corner
    work += s_OutlineWork(outline.size(), shape);
    std::uint64_t perTexel = kTexelWork;
    for (const msdf::Contour& contour : shape.contours) {
        perTexel += kContourWork;
        for (const msdf::EdgeSegment& edge : contour.edges) {
            perTexel += msdf::EdgeDistanceWork(edge.kind);
        }
    }
    return work + static_cast<std::uint64_t>(size.x) * static_cast<std::uint64_t>(size.y) * perTexel;
}

std::vector<msdf::OutlineVertex> GlyphOutline(const stbtt_fontinfo& font, int glyph)
{
    stbtt_vertex* vertices = nullptr;
    const int count = stbtt_GetGlyphShape(&font, glyph, &vertices);
    std::vector<msdf::OutlineVertex> outline(static_cast<std::size_t>(std::max(count, 0)));
    for (std::size_t i = 0; i < outline.size(); ++i) {
        const stbtt_vertex& v = vertices[i];
        outline[i] = {.kind = v.type,
                      .p = {static_cast<float>(v.x), static_cast<float>(v.y)},
                      .c = {static_cast<float>(v.cx), static_cast<float>(v.cy)},
                      .c1 = {static_cast<float>(v.cx1), static_cast<float>(v.cy1)}};
    }
    stbtt_FreeShape(&font, vertices);
    if (font.cff.size != 0) {
        CloseTruncatedContours(outline);
    }
    return outline;
}

bool GenerateGlyphMsdf(MsdfResult& result, const stbtt_fontinfo& font, int glyph, int border, float scale, float range)
{
    GlyphBox box;
    if (!stbtt_GetGlyphBox(&font, glyph, &box.x0, &box.y0, &box.x1, &box.y1)) {
        return false;
    }
    const glm::ivec2 size = MsdfSize(box, border, scale);
    if (size.x <= 0 || size.y <= 0) {
        return false; // a box turned inside out: no cell to read the outline for
    }
    const std::vector<msdf::OutlineVertex> outline = GlyphOutline(font, glyph);
    result.glyphIndex = glyph;
    return GenerateMsdf(result, outline, box, border, scale, range);
}

} // namespace orv::assets

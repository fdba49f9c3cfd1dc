#pragma once

// Inside and outside of a glyph outline by the nonzero winding rule, worked out apart from the
// distance-field generator: every curve followed through many short lines.

#include "engine/assets/fonts/Msdf.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <vector>

namespace orv::assets::test {

class OutlineInside {
public:
    // The outline in font units, as stb_truetype gives it; points are kept in outline units
    // (font units / 64) like the generator's.
    explicit OutlineInside(std::span<const msdf::OutlineVertex> vertices)
    {
        glm::dvec2 start(0.0), current(0.0);
        bool open = false;
        const auto close = [&] {
            if (open && current != start) {
                m_Lines.push_back({current, start});
            }
        };
        for (const msdf::OutlineVertex& vertex : vertices) {
            const glm::dvec2 end = glm::dvec2(vertex.p) / 64.0;
            const glm::dvec2 c = glm::dvec2(vertex.c) / 64.0;
            const glm::dvec2 c1 = glm::dvec2(vertex.c1) / 64.0;
            if (vertex.kind == msdf::MoveTo) {
                close();
                start = current = end;
                open = true;
                continue;
            }
            const int steps = vertex.kind == msdf::LineTo ? 1 : kCurveSteps;
            glm::dvec2 previous = current;
            for (int i = 1; i <= steps; ++i) {
                const double t = static_cast<double>(i) / steps;
                const double u = 1.0 - t;
                glm::dvec2 point = end;
                if (vertex.kind == msdf::QuadraticTo) {
                    point = u * u * current + 2.0 * u * t * c + t * t * end;
                } else if (vertex.kind == msdf::CubicTo) {
                    point = u * u * u * current + 3.0 * u * u * t * c + 3.0 * u * t * t * c1 + t * t * t * end;
                }
                m_Lines.push_back({previous, point});
                previous = point;
            }
            current = end;
        }
        close();
    }

    // Whether the point is inside: the outline winds around it a non-zero number of times.
    bool Inside(const glm::dvec2& p) const
    {
        int winding = 0;
        for (const auto& [a, b] : m_Lines) {
            const double side = (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y);
            if (a.y <= p.y && b.y > p.y && side > 0.0) {
                ++winding;
            } else if (a.y > p.y && b.y <= p.y && side < 0.0) {
                --winding;
            }
        }
        return winding != 0;
    }

    double Distance(const glm::dvec2& p) const
    {
        double nearest = 1e300;
        for (const auto& [a, b] : m_Lines) {
            const glm::dvec2 ab = b - a;
            const double length2 = glm::dot(ab, ab);
            const double t = length2 > 0.0 ? std::clamp(glm::dot(p - a, ab) / length2, 0.0, 1.0) : 0.0;
            nearest = std::min(nearest, glm::length(a + t * ab - p));
        }
        return nearest;
    }

private:
    static constexpr int kCurveSteps = 32;
    std::vector<std::array<glm::dvec2, 2>> m_Lines;
};

// The texels of a glyph's field (made with GenerateMsdf from the same outline, box, border and
// scale) whose median puts their sample point on the other side of the outline than the
// winding rule does; points closer to the outline than `margin` outline units are not judged.
inline int CountTexelsOnTheWrongSide(const MsdfResult& field, std::span<const msdf::OutlineVertex> vertices,
                                     const GlyphBox& box, int border, float scale, double margin)
{
    const OutlineInside outline(vertices);
    const int originX = static_cast<int>(static_cast<float>(box.x0) * scale) - border;
    const int originY = static_cast<int>(static_cast<float>(box.y0) * scale) - border;
    const double unitsPerTexel = 64.0 * static_cast<double>(scale);
    int wrong = 0;
    for (int y = 0; y < static_cast<int>(field.height); ++y) {
        const int row = box.y0 > box.y1 ? y : static_cast<int>(field.height) - 1 - y;
        for (int x = 0; x < static_cast<int>(field.width); ++x) {
            const float* t =
                &field.bitmap[(static_cast<std::size_t>(row) * field.width + static_cast<std::size_t>(x)) * 3];
            const float median = std::max(std::min(t[0], t[1]), std::min(std::max(t[0], t[1]), t[2]));
            if (median == 0.5f) {
                continue;
            }
            const glm::dvec2 point(static_cast<double>(x + originX) / unitsPerTexel,
                                   static_cast<double>(y + originY) / unitsPerTexel);
            if ((median > 0.5f) != outline.Inside(point) && outline.Distance(point) > margin) {
                ++wrong;
            }
        }
    }
    return wrong;
}

} // namespace orv::assets::test

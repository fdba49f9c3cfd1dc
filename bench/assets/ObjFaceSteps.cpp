// The work splitting OBJ faces into triangles takes, family by family of outlines: for each
// family a file of faces is made (as floats, as the parser reads them) and split by the OBJ
// loader's triangulator within the allowance the loader gives such a file, and a line tells the
// family, its faces and corners, the steps taken and steps a corner, the verdict ("ok", or
// "refused" once the allowance ran out), how many faces came out unsoundly (not n - 2 triangles
// over every corner, a triangle facing back beyond rounding, or, for families of simple and
// weakly simple faces, areas that do not sum to the face's), the processor time of the splits in
// milliseconds and a digest of the triangles. Run it from two builds and compare the lines.
//   obj_face_steps            every family
//   obj_face_steps --list     the families' names, one a line
//   obj_face_steps NAME...    the families named
// Families: coastlines (noisy circles); text glyphs of DejaVu fonts (curves flattened at 64
// segments, holes joined by seams) and plaques with the text cut out of them; scallops (ears
// some corners apart); pads; discs with a far arm; pinwheels; a square walked round; holes and
// plates of round holes joined by seams; combs of straight and bowed teeth; bands between two
// spirals and along a wave, written either way and started anywhere; small folded, crossed and
// point-like faces; a face made to cost the most (a shuffled walk), refused; and noise.

#include "engine/assets/meshes/ObjFaceTriangulation.h"

#include <glm/geometric.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <numbers>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <time.h>

namespace {

using Face = std::vector<glm::dvec3>;
using Outline = std::vector<glm::dvec2>;
constexpr double kPi = std::numbers::pi;

Face s_InPlane(const Outline& outline)
{
    Face face;
    for (const glm::dvec2& p : outline) {
        face.emplace_back(p, 0.0);
    }
    return face;
}

double s_Area(const Outline& outline)
{
    double area = 0.0;
    for (std::size_t k = 0; k < outline.size(); ++k) {
        const glm::dvec2 a = outline[k];
        const glm::dvec2 b = outline[(k + 1) % outline.size()];
        area += a.x * b.y - a.y * b.x;
    }
    return area / 2.0;
}

// A closed outline about a circle of radius 1,000, its radius off by up to `jitter` at each corner.
Outline s_Coastline(int corners, double jitter, unsigned seed, double x)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> noise(1.0 - jitter, 1.0 + jitter);
    Outline outline;
    for (int k = 0; k < corners; ++k) {
        const double angle = 2.0 * kPi * k / corners;
        const double radius = 1000.0 * noise(random);
        outline.emplace_back(x + radius * std::cos(angle), radius * std::sin(angle));
    }
    return outline;
}

// A band of width 0.5 between two spirals, `turns` turns about the origin: out along r = 1 + t
// and back along r = 1.5 + t (angle t), `corners` / 2 corners each way.
Outline s_SpiralBand(double turns, int corners)
{
    const int each = corners / 2;
    const double end = 2.0 * kPi * turns;
    Outline outline;
    for (int k = 0; k < corners; ++k) {
        const double t = end * (k < each ? k : corners - 1 - k) / (each - 1);
        const double r = (k < each ? 1.0 : 1.5) + t;
        outline.emplace_back(r * std::cos(t), r * std::sin(t));
    }
    return outline;
}

// A band of width 0.5 along the wave y = sin(x * 2 pi / 8), `waves` waves long.
Outline s_WavyBand(int waves, int corners)
{
    const int each = corners / 2;
    Outline outline;
    for (int k = 0; k < corners; ++k) {
        const double x = 8.0 * waves * (k < each ? k : corners - 1 - k) / (each - 1);
        const double slope = kPi / 4.0 * std::cos(x * kPi / 4.0);
        const glm::dvec2 across = glm::dvec2(-slope, 1.0) / std::sqrt(1.0 + slope * slope);
        outline.push_back(glm::dvec2(x, std::sin(x * kPi / 4.0)) + (k < each ? -0.25 : 0.25) * across);
    }
    return outline;
}

// Teeth 10 high and 0.5 wide at the top, one a unit along x, closed along the bottom.
Outline s_StraightComb(int teeth)
{
    Outline outline;
    for (int k = 0; k < teeth - 1; ++k) {
        outline.insert(outline.end(), {{k, 0.0}, {k + 0.5, 10.0}});
    }
    outline.insert(outline.end(), {{teeth - 1, 0.0}, {teeth - 1, -1.0}, {0.0, -1.0}});
    return outline;
}

// Teeth 0.5 wide and 100 long, `along` corners up each side, bowed by 0.1; from right to left,
// each up its right side and down its left, then the bottom.
Outline s_BowedComb(int teeth, int along)
{
    Outline outline;
    for (int k = teeth - 1; k >= 0; --k) {
        for (const double side : {0.5, 0.0}) {
            for (int j = 0; j < along; ++j) {
                const double y = 100.0 * (side > 0.0 ? j : along - 1 - j) / (along - 1);
                outline.emplace_back(k + side + 0.1 * std::sin(kPi * y / 100.0), y);
            }
        }
    }
    outline.insert(outline.end(), {{0.0, -1.0}, {teeth - 0.5, -1.0}});
    return outline;
}

// A circle of radius 1,000 of scallops, each a dent of `each` corners turning right between two
// corners on the circle, the only ones turning left: ears lie `each` corners apart.
Outline s_Scallops(int corners, int each)
{
    Outline outline;
    const int scallops = corners / each;
    for (int k = 0; k < scallops * each; ++k) {
        const double s = static_cast<double>(k % each) / each;
        const double angle = 2.0 * kPi * k / (scallops * each);
        const double radius = 1000.0 * (1.0 - 0.001 * std::sin(kPi * s));
        outline.emplace_back(radius * std::cos(angle), radius * std::sin(angle));
    }
    return outline;
}

Outline s_Circle(int corners, glm::dvec2 centre, double radius)
{
    Outline outline;
    for (int k = 0; k < corners; ++k) {
        const double angle = 2.0 * kPi * k / corners;
        outline.push_back(centre + radius * glm::dvec2(std::cos(angle), std::sin(angle)));
    }
    return outline;
}

// A disc of radius 0.05 about (0.5, 0.5), its corners jittered by up to a fifth of its radius,
// with an arm of width 0.000002 out to x = 10,000 along y = 0.5.
Outline s_DiscWithFarArm(int corners)
{
    std::mt19937 random(1);
    std::uniform_real_distribution<double> jitter(0.8, 1.2);
    const double start = std::asin(1e-6 / 0.05);
    Outline outline{{10000.0, 0.499999}, {10000.0, 0.500001}};
    for (int k = 0; k < corners; ++k) {
        const double angle = start + k * (2.0 * kPi - 2.0 * start) / (corners - 1);
        const double radius = k == 0 || k == corners - 1 ? 0.05 : 0.05 * jitter(random);
        outline.push_back(glm::dvec2(0.5) + radius * glm::dvec2(std::cos(angle), std::sin(angle)));
    }
    return outline;
}

// A hub at the origin and petals about it on a circle of radius 1, the hub passed once a petal.
Outline s_Pinwheel(int petals)
{
    Outline outline;
    for (int k = 0; k < petals; ++k) {
        outline.emplace_back(0.0, 0.0);
        for (const double part : {0.1, 0.9}) {
            const double angle = 2.0 * kPi * (k + part) / petals;
            outline.emplace_back(std::cos(angle), std::sin(angle));
        }
    }
    return outline;
}

// Joins holes (wound against `outline`) to it by seams, as modelling programs do: from a
// hole's corner farthest along x to the outline's corner it sees first to its right, holes
// farthest along x first; the seam's two corners are passed twice.
Outline s_JoinHoles(Outline outline, std::vector<Outline> holes)
{
    const auto farthest = [](const Outline& hole) {
        return std::max_element(hole.begin(), hole.end(), [](auto a, auto b) { return a.x < b.x; }) - hole.begin();
    };
    std::sort(holes.begin(), holes.end(),
              [&](const Outline& a, const Outline& b) { return a[farthest(a)].x > b[farthest(b)].x; });
    const auto cross = [](glm::dvec2 u, glm::dvec2 v) { return u.x * v.y - u.y * v.x; };
    for (const Outline& hole : holes) {
        const std::size_t m = farthest(hole);
        const glm::dvec2 from = hole[m];
        const std::size_t n = outline.size();
        double nearest = std::numeric_limits<double>::infinity();
        std::size_t seen = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const glm::dvec2 a = outline[k];
            const glm::dvec2 b = outline[(k + 1) % n];
            if ((a.y <= from.y) == (b.y <= from.y)) {
                continue;
            }
            const double x = a.x + (from.y - a.y) * (b.x - a.x) / (b.y - a.y);
            if (x >= from.x && x < nearest) {
                nearest = x;
                seen = a.x > b.x ? k : (k + 1) % n;
            }
        }
        // A corner turning right inside the triangle from the hole to the ray's hit and the
        // corner seen would hide that corner: the one nearest the ray's way is seen then.
        const glm::dvec2 hit(nearest, from.y);
        const glm::dvec2 corner = outline[seen];
        double best = std::numeric_limits<double>::infinity();
        for (std::size_t k = 0; k < n; ++k) {
            const glm::dvec2 p = outline[k];
            const bool right = cross(p - outline[(k + n - 1) % n], outline[(k + 1) % n] - p) < 0.0;
            const double s0 = cross(hit - from, p - from);
            const double s1 = cross(corner - hit, p - hit);
            const double s2 = cross(from - corner, p - corner);
            const bool inside = (s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0);
            if (k != seen && right && inside && p.x > from.x) {
                const double slope = std::abs(p.y - from.y) / (p.x - from.x);
                if (slope < best) {
                    best = slope;
                    seen = k;
                }
            }
        }
        // A corner passed more than once (a seam's end) is joined where the seam leaves into the face.
        for (std::size_t k = 0; k < n; ++k) {
            const glm::dvec2 p = outline[k];
            const glm::dvec2 out = outline[(k + 1) % n] - p;
            const glm::dvec2 in = outline[(k + n - 1) % n] - p;
            const glm::dvec2 to = from - p;
            const bool convex = cross(out, in) > 0.0;
            const bool into =
                convex ? cross(out, to) > 0.0 && cross(to, in) > 0.0 : cross(out, to) > 0.0 || cross(to, in) > 0.0;
            if (p == outline[seen] && into) {
                seen = k;
                break;
            }
        }
        Outline joined(outline.begin(), outline.begin() + static_cast<std::ptrdiff_t>(seen) + 1);
        for (std::size_t k = 0; k <= hole.size(); ++k) {
            joined.push_back(hole[(m + k) % hole.size()]);
        }
        joined.insert(joined.end(), outline.begin() + static_cast<std::ptrdiff_t>(seen), outline.end());
        outline = std::move(joined);
    }
    return outline;
}

// A square of side `side` with a hole of radius 0.05 at its centre, joined by a seam.
Outline s_SquareWithHole(double side, int corners)
{
    const double h = side / 2.0;
    Outline hole = s_Circle(corners, glm::dvec2(0.0), 0.05);
    std::reverse(hole.begin(), hole.end());
    return s_JoinHoles({{-h, -h}, {h, -h}, {h, h}, {-h, h}}, {hole});
}

// A plate of a grid of round holes of `corners` corners each, joined by seams.
Outline s_Plate(int rows, int corners)
{
    std::vector<Outline> holes;
    for (int k = 0; k < rows * rows; ++k) {
        Outline hole = s_Circle(corners, glm::dvec2(k % rows, k / rows), 0.3);
        std::reverse(hole.begin(), hole.end());
        holes.push_back(std::move(hole));
    }
    return s_JoinHoles({{-1.0, -1.0}, {rows, -1.0}, {rows, rows}, {-1.0, rows}}, std::move(holes));
}

// The glyphs of `text` in a font, `lines` lines of it one under another, each glyph's contours
// as the font winds them (outer ones clockwise), in ems, curves flattened at `segments` segments.
std::vector<std::vector<Outline>> s_Glyphs(const char* font, const char* text, int lines, int segments)
{
    std::ifstream file(font, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    stbtt_fontinfo info{};
    if (bytes.empty() || !stbtt_InitFont(&info, bytes.data(), 0)) {
        std::fprintf(stderr, "obj_face_steps: cannot read the font %s\n", font);
        std::exit(1);
    }
    const double scale = stbtt_ScaleForMappingEmToPixels(&info, 1.0f);
    std::vector<std::vector<Outline>> glyphs;
    for (int line = 0; line < lines; ++line) {
        int x = 0;
        for (const char* c = text; *c; ++c) {
            const int glyph = stbtt_FindGlyphIndex(&info, *c);
            const glm::dvec2 origin(x * scale, -1.25 * line);
            stbtt_vertex* vertices = nullptr;
            const int count = stbtt_GetGlyphShape(&info, glyph, &vertices);
            std::vector<Outline> contours;
            glm::dvec2 at(0.0);
            for (int k = 0; k < count; ++k) {
                const stbtt_vertex& v = vertices[k];
                const glm::dvec2 to(v.x, v.y);
                if (v.type == STBTT_vmove) {
                    contours.emplace_back();
                } else if (v.type == STBTT_vcurve) {
                    const glm::dvec2 control(v.cx, v.cy);
                    for (int s = 1; s < segments; ++s) {
                        const double t = static_cast<double>(s) / segments;
                        const glm::dvec2 p = (1 - t) * (1 - t) * at + 2 * t * (1 - t) * control + t * t * to;
                        contours.back().push_back(origin + scale * p);
                    }
                }
                contours.back().push_back(origin + scale * to);
                at = to;
            }
            stbtt_FreeShape(&info, vertices);
            std::vector<Outline>& kept = glyphs.emplace_back();
            for (Outline& contour : contours) {
                if (contour.size() > 1 && contour.back() == contour.front()) {
                    contour.pop_back();
                }
                if (contour.size() >= 3) {
                    kept.push_back(std::move(contour));
                }
            }
            int advance = 0;
            int bearing = 0;
            stbtt_GetGlyphHMetrics(&info, glyph, &advance, &bearing);
            x += advance;
        }
    }
    return glyphs;
}

bool s_Encloses(const Outline& outline, glm::dvec2 p)
{
    bool inside = false;
    for (std::size_t k = 0, j = outline.size() - 1; k < outline.size(); j = k++) {
        const glm::dvec2 a = outline[k];
        const glm::dvec2 b = outline[j];
        if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) {
            inside = !inside;
        }
    }
    return inside;
}

// Each glyph's outer contours as faces, counter-clockwise, with the holes inside them joined.
std::vector<Face> s_GlyphFaces(const std::vector<std::vector<Outline>>& glyphs)
{
    std::vector<Face> faces;
    for (const std::vector<Outline>& contours : glyphs) {
        std::vector<Outline> outers;
        std::vector<Outline> holes;
        for (Outline contour : contours) {
            std::reverse(contour.begin(), contour.end());
            (s_Area(contour) > 0.0 ? outers : holes).push_back(std::move(contour));
        }
        for (const Outline& outer : outers) {
            std::vector<Outline> inside;
            for (const Outline& hole : holes) {
                if (s_Encloses(outer, hole[0])) {
                    inside.push_back(hole);
                }
            }
            faces.push_back(s_InPlane(s_JoinHoles(outer, std::move(inside))));
        }
    }
    return faces;
}

// A plaque with the glyphs cut out of it, joined by seams, and the glyphs' holes as faces.
std::vector<Face> s_Plaque(const std::vector<std::vector<Outline>>& glyphs)
{
    glm::dvec2 low(std::numeric_limits<double>::infinity());
    glm::dvec2 high(-std::numeric_limits<double>::infinity());
    std::vector<Outline> cut;
    std::vector<Face> faces(1);
    for (const std::vector<Outline>& contours : glyphs) {
        for (const Outline& contour : contours) {
            for (const glm::dvec2& p : contour) {
                low = glm::min(low, p);
                high = glm::max(high, p);
            }
            if (s_Area(contour) < 0.0) {
                cut.push_back(contour);
            } else {
                faces.push_back(s_InPlane(contour));
            }
        }
    }
    low -= 0.5;
    high += 0.5;
    faces[0] = s_InPlane(s_JoinHoles({low, {high.x, low.y}, high, {low.x, high.y}}, std::move(cut)));
    return faces;
}

// A face of a few corners laid in a plane turned out of the axes' and moved far from the origin.
Face s_Turned(const Outline& outline, std::mt19937& random)
{
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const glm::dvec3 offset = 100.0 * glm::dvec3(unit(random), unit(random), unit(random));
    const glm::dvec3 across = glm::normalize(glm::dvec3(unit(random), unit(random), unit(random)));
    const glm::dvec3 up = glm::normalize(glm::cross(across, glm::dvec3(unit(random), unit(random), 1.0)));
    Face face;
    for (const glm::dvec2& p : outline) {
        face.push_back(offset + p.x * across + p.y * up);
    }
    return face;
}

enum class Small { kFolded, kCrossed, kPointLike };

// Faces of 5 to 24 corners: star-shaped ones folded over themselves (a run of their corners
// walked backwards), corners strewn at random (crossed), or strewn within 1e-5 of one place far
// from the origin, where float holds few places (point-like, of no area or next to none).
std::vector<Face> s_SmallFaces(Small kind, int count)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<Face> faces;
    for (int f = 0; f < count; ++f) {
        const auto n = static_cast<std::size_t>(5 + random() % 20);
        Outline outline;
        if (kind == Small::kFolded) {
            std::vector<double> angles(n);
            for (double& angle : angles) {
                angle = 2.0 * kPi * unit(random);
            }
            std::sort(angles.begin(), angles.end());
            const std::size_t first = random() % (n - 2);
            std::reverse(angles.begin() + static_cast<std::ptrdiff_t>(first),
                         angles.begin() + static_cast<std::ptrdiff_t>(first + 2 + random() % (n - first - 1)));
            for (const double angle : angles) {
                outline.push_back((0.5 + unit(random)) * glm::dvec2(std::cos(angle), std::sin(angle)));
            }
        } else {
            const double size = kind == Small::kCrossed ? 1.0 : 1e-5;
            for (std::size_t k = 0; k < n; ++k) {
                outline.emplace_back(size * unit(random), size * unit(random));
            }
        }
        faces.push_back(s_Turned(outline, random));
    }
    return faces;
}

// 100,000 places strewn over the unit square, walked in shuffled rounds by one face of a million
// corners, each place written once or twice a round: no ear anywhere.
Face s_ShuffledWalk()
{
    constexpr int kPlaces = 100000;
    std::mt19937 random(1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Outline places;
    for (int k = 0; k < kPlaces; ++k) {
        places.emplace_back(unit(random), unit(random));
    }
    std::vector<int> round(kPlaces);
    std::iota(round.begin(), round.end(), 0);
    Outline outline;
    while (outline.size() < 1000000) {
        std::shuffle(round.begin(), round.end(), random);
        for (std::size_t k = 0; k < round.size() && outline.size() < 1000000; ++k) {
            for (unsigned times = 1 + random() % 2; times > 0 && outline.size() < 1000000; --times) {
                outline.push_back(places[static_cast<std::size_t>(round[k])]);
            }
        }
    }
    return s_InPlane(outline);
}

// An outline written clockwise (backwards) and started half way along its first side.
Outline s_Written(Outline outline, bool clockwise, bool midway)
{
    if (midway) {
        std::rotate(outline.begin(), outline.begin() + static_cast<std::ptrdiff_t>(outline.size() / 4), outline.end());
    }
    if (clockwise) {
        std::reverse(outline.begin(), outline.end());
    }
    return outline;
}

struct Family {
    std::string name;
    std::function<std::vector<Face>()> faces;
    bool simple; // simple or weakly simple faces, whose triangles' areas must sum to theirs
};

std::vector<Family> s_Families()
{
    std::vector<Family> families;
    const auto add = [&](std::string name, bool simple, std::function<std::vector<Face>()> faces) {
        families.push_back(Family{std::move(name), std::move(faces), simple});
    };
    const auto one = [&](std::string name, std::function<Outline()> outline) {
        add(std::move(name), true, [outline] { return std::vector<Face>{s_InPlane(outline())}; });
    };
    const auto k = [](int corners) { // 100000 as 100k
        return corners % 1000000 == 0 ? std::to_string(corners / 1000000) + "m" : std::to_string(corners / 1000) + "k";
    };
    for (const int jitter : {0, 10, 30}) {
        for (const int n : {1000, 10000, 100000, 200000, 400000}) {
            one("coast-j" + std::to_string(jitter) + "-" + k(n),
                [=] { return s_Coastline(n, jitter / 100.0, 3, 0.0); });
        }
    }
    // Crossed where a sweep along x meets them last: two corners half way round swapped.
    for (const int jitter : {10, 30}) {
        add("coast-j" + std::to_string(jitter) + "-100k-crossed", false, [=] {
            Outline outline = s_Coastline(100000, jitter / 100.0, 3, 0.0);
            std::swap(outline[50000], outline[50001]);
            return std::vector<Face>{s_InPlane(outline)};
        });
    }
    add("coast-pair-100k", true, [] {
        return std::vector<Face>{s_InPlane(s_Coastline(100000, 0.1, 3, 0.0)),
                                 s_InPlane(s_Coastline(100000, 0.1, 4, 3000.0))};
    });
    const std::string fonts = "/usr/share/fonts/truetype/dejavu/";
    const char* text = "The quick brown fox jumps over the lazy dog 0123456789 &%@?";
    for (const auto& [name, font] :
         {std::pair{"sans", "DejaVuSans.ttf"}, std::pair{"thin", "DejaVuSans-ExtraLight.ttf"},
          std::pair{"serif", "DejaVuSerif-Bold.ttf"}}) {
        const std::string path = fonts + font;
        add(std::string("glyphs-") + name, true, [=] { return s_GlyphFaces(s_Glyphs(path.c_str(), text, 1, 64)); });
        add(std::string("plaque-") + name, true, [=] { return s_Plaque(s_Glyphs(path.c_str(), text, 7, 64)); });
    }
    for (const int each : {20, 24, 28, 32}) {
        one("scallops-" + std::to_string(each) + "-100k", [=] { return s_Scallops(100000, each); });
    }
    add("pads-200x2000", true, [] {
        std::vector<Face> faces;
        for (int c = 0; c < 200; ++c) {
            faces.push_back(s_InPlane(s_Circle(2000, glm::dvec2(3.0 * c, 0.0), 1.0)));
        }
        return faces;
    });
    for (const int n : {20000, 50000}) {
        one("disc-arm-" + k(n), [=] { return s_DiscWithFarArm(n); });
    }
    for (const int petals : {4000, 40000}) {
        one("pinwheel-" + k(petals), [=] { return s_Pinwheel(petals); });
    }
    add("square-walked-250k", false, [] {
        Outline outline;
        for (int round = 0; round < 250000; ++round) {
            outline.insert(outline.end(), {{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}});
        }
        return std::vector<Face>{s_InPlane(outline)};
    });
    for (const double side : {1.0, 100.0, 10000.0, 100000.0}) {
        one("hole-side" + std::to_string(static_cast<int>(side)) + "-20k",
            [=] { return s_SquareWithHole(side, 20000); });
    }
    for (const int rows : {10, 20}) {
        one("plate-" + std::to_string(rows * rows) + "holes", [=] { return s_Plate(rows, 200); });
    }
    for (const int teeth : {5000, 50000, 200000}) {
        one("comb-straight-" + std::to_string(teeth), [=] { return s_StraightComb(teeth); });
        // Turned a quarter: the teeth lie across y, so that a sweep along x crosses them all.
        one("comb-turned-" + std::to_string(teeth), [=] {
            Outline outline = s_StraightComb(teeth);
            for (glm::dvec2& p : outline) {
                p = glm::dvec2(-p.y, p.x);
            }
            return outline;
        });
    }
    for (const int n : {100000, 400000, 1600000}) {
        for (const int teeth : {10, 100, 1000}) {
            one("comb-bowed-" + std::to_string(teeth) + "-" + k(n), [=] { return s_BowedComb(teeth, n / teeth / 2); });
        }
    }
    for (const int n : {100000, 400000, 1600000}) {
        for (const double turns : {0.5, 1.0, 2.0, 3.0, 10.0, 25.0, 100.0}) {
            const std::string t = turns == 0.5 ? "0.5" : std::to_string(static_cast<int>(turns));
            one("spiral-t" + t + "-" + k(n), [=] { return s_SpiralBand(turns, n); });
        }
    }
    one("spiral-t1-800k", [] { return s_SpiralBand(1.0, 800000); });
    for (const int n : {100000, 400000, 1600000}) {
        for (const int waves : {10, 30, 100, 300}) {
            one("wave-" + std::to_string(waves) + "-" + k(n), [=] { return s_WavyBand(waves, n); });
        }
    }
    // Bowed teeth turned a quarter, so that a sweep along x crosses them all.
    for (const int n : {400000, 1600000}) {
        one("comb-bowed-turned-100-" + k(n), [=] {
            Outline outline = s_BowedComb(100, n / 200);
            for (glm::dvec2& p : outline) {
                p = glm::dvec2(-p.y, p.x);
            }
            return outline;
        });
    }
    for (const auto& [suffix, clockwise, midway] :
         {std::tuple{"-cw", true, false}, std::tuple{"-mid", false, true}, std::tuple{"-cw-mid", true, true}}) {
        for (const double turns : {0.5, 3.0, 25.0}) {
            const std::string t = turns == 0.5 ? "0.5" : std::to_string(static_cast<int>(turns));
            one("spiral-t" + t + "-400k" + suffix,
                [=] { return s_Written(s_SpiralBand(turns, 400000), clockwise, midway); });
        }
        one(std::string("wave-10-400k") + suffix, [=] { return s_Written(s_WavyBand(10, 400000), clockwise, midway); });
        one(std::string("comb-bowed-100-400k") + suffix,
            [=] { return s_Written(s_BowedComb(100, 2000), clockwise, midway); });
    }
    for (const auto& [name, kind] :
         {std::pair{"small-folded", Small::kFolded}, std::pair{"small-crossed", Small::kCrossed},
          std::pair{"small-point-like", Small::kPointLike}}) {
        add(std::string(name) + "-20k", false, [=] { return s_SmallFaces(kind, 20000); });
    }
    add("shuffled-walk-1m", false, [] { return std::vector<Face>{s_ShuffledWalk()}; });
    one("coast-j10-1m", [] { return s_Coastline(1000000, 0.1, 3, 0.0); });
    return families;
}

// FNV-1a, 64 bits.
std::uint64_t s_Digest(std::uint64_t value, std::span<const std::uint32_t> words)
{
    for (const std::uint32_t word : words) {
        for (int b = 0; b < 4; ++b) {
            value = (value ^ ((word >> (8 * b)) & 0xffu)) * 0x100000001b3ull;
        }
    }
    return value;
}

// Whether a face's triangles are n - 2 over every corner, none facing back beyond its corners'
// rounding to float, and (`simple`) their areas summing to the face's.
bool s_Sound(std::span<const glm::vec3> corners, std::span<const std::uint32_t> triangles, bool simple)
{
    const std::size_t n = corners.size();
    glm::dvec3 normal(0.0);
    for (std::size_t k = 0; k < n; ++k) {
        normal += glm::cross(glm::dvec3(corners[k]), glm::dvec3(corners[(k + 1) % n]));
    }
    if (triangles.size() != 3 * (n - 2)) {
        return false;
    }
    std::vector<std::uint8_t> used(n, 0);
    const glm::dvec3 across = glm::length(normal) > 0.0 ? glm::normalize(normal) : glm::dvec3(0.0);
    double area = 0.0;
    bool back = false;
    for (std::size_t t = 0; t < triangles.size(); t += 3) {
        const glm::dvec3 a = corners[triangles[t]];
        const glm::dvec3 b = corners[triangles[t + 1]];
        const glm::dvec3 c = corners[triangles[t + 2]];
        used[triangles[t]] = used[triangles[t + 1]] = used[triangles[t + 2]] = 1;
        const auto moved = [&](glm::dvec3 p, glm::dvec3 side) {
            return 0.5 * std::numeric_limits<float>::epsilon() *
                   glm::dot(glm::abs(p), glm::abs(glm::cross(side, across)));
        };
        const double facing = glm::dot(glm::cross(b - a, c - a), across);
        back = back || facing < -1.001 * (moved(a, c - b) + moved(b, a - c) + moved(c, b - a));
        area += std::abs(facing);
    }
    const bool everyCorner = std::find(used.begin(), used.end(), 0) == used.end();
    const bool covers = !simple || std::abs(area - glm::length(normal)) <= 1e-5 * glm::length(normal);
    return everyCorner && (!simple || (!back && covers));
}

double s_ProcessMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

void s_Measure(const Family& family)
{
    std::vector<std::vector<glm::vec3>> faces;
    std::size_t corners = 0;
    for (const Face& face : family.faces()) {
        faces.emplace_back(face.begin(), face.end());
        corners += face.size();
    }
    // The loader's allowance for a file of these faces (ObjMeshLoader.cpp).
    orv::assets::loaders::ObjFaceTriangulator triangulator((std::uint64_t(1) << 25) + 256 * corners);
    std::vector<std::vector<std::uint32_t>> split(faces.size());
    bool refused = false;
    const double start = s_ProcessMilliseconds();
    for (std::size_t f = 0; f < faces.size() && !refused; ++f) {
        if (faces[f].size() == 3) {
            split[f] = {0, 1, 2}; // as the loader takes a triangle
        } else {
            refused = !triangulator.Split(faces[f], split[f]);
        }
    }
    const double milliseconds = s_ProcessMilliseconds() - start;
    std::uint64_t digest = 0xcbf29ce484222325ull;
    std::size_t unsound = 0;
    for (std::size_t f = 0; f < faces.size() && !refused; ++f) {
        digest = s_Digest(digest, split[f]);
        unsound += s_Sound(faces[f], split[f], family.simple) ? 0 : 1;
    }
    const std::uint64_t steps = triangulator.Spent();
    std::printf("%-28s faces %6zu corners %8zu steps %11llu a-corner %7.1f %-7s unsound %zu ms %9.1f digest %016llx\n",
                family.name.c_str(), faces.size(), corners, static_cast<unsigned long long>(steps),
                static_cast<double>(steps) / static_cast<double>(corners), refused ? "refused" : "ok", unsound,
                milliseconds, static_cast<unsigned long long>(digest));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<Family> families = s_Families();
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const Family& family : families) {
            std::printf("%s\n", family.name.c_str());
        }
        return 0;
    }
    for (const Family& family : families) {
        bool named = argc == 1;
        for (int i = 1; i < argc; ++i) {
            named = named || family.name == argv[i];
        }
        if (named) {
            s_Measure(family);
        }
    }
    return 0;
}

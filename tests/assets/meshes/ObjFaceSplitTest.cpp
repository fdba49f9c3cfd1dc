// How the OBJ loader splits faces of more than three corners into triangles: the parser's
// split where it is sound, ear clipping in the face's plane where not, and n - 2 triangles over
// every corner for any face, whatever its shape.

#include "engine/assets/meshes/ObjFaceTriangulation.h"
#include "engine/assets/meshes/ObjMeshLoader.h"

#include "assets/ErrorText.h"
#include "assets/FileBytes.h"
#include "assets/meshes/ObjParse.h"

#include <glm/geometric.hpp>
#include <glm/vec2.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <numbers>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

namespace {

using orv::assets::loaders::ObjFaceTriangulator;
using orv::assets::loaders::ObjMeshLoader;
using orv::render::MeshData;

using orv::assets::test::Import;
using orv::assets::test::kDefaultMaterial;

// Faces written as an OBJ file, an object each ("face0", "face1", ...): their positions, then
// the faces.
std::string s_FacesFile(const std::vector<std::vector<glm::dvec3>>& faces)
{
    std::ostringstream text;
    text.precision(9);
    for (const std::vector<glm::dvec3>& corners : faces) {
        for (const glm::dvec3& p : corners) {
            text << "v " << p.x << ' ' << p.y << ' ' << p.z << '\n';
        }
    }
    std::size_t first = 1;
    for (std::size_t f = 0; f < faces.size(); ++f) {
        text << "o face" << f << "\nf";
        for (std::size_t k = 0; k < faces[f].size(); ++k) {
            text << ' ' << first + k;
        }
        text << '\n';
        first += faces[f].size();
    }
    return text.str();
}

// A face's corners written as an OBJ file: its positions, then the one face.
std::string s_FaceFile(const std::vector<glm::dvec3>& corners)
{
    return s_FacesFile({corners});
}

// Triangles as the positions of their corners.
using Triangles = std::vector<glm::vec3>;

Triangles s_Triangles(const MeshData& data, std::uint32_t first, std::uint32_t count)
{
    Triangles triangles;
    for (std::uint32_t i = first; i < first + count; ++i) {
        triangles.push_back(data.positions[data.indices[i]]);
    }
    return triangles;
}

// The OBJ parser's own triangles for a file of one face.
Triangles s_ParserTriangles(const std::string& text)
{
    const orv::assets::test::ParsedObj obj = orv::assets::test::ParseObj(text, true);
    EXPECT_TRUE(obj.parsed);
    Triangles triangles;
    for (const tinyobj::shape_t& shape : obj.shapes) {
        for (const tinyobj::index_t& corner : shape.mesh.indices) {
            const auto k = static_cast<std::size_t>(corner.vertex_index) * 3;
            const std::vector<tinyobj::real_t>& v = obj.attrib.vertices;
            triangles.emplace_back(v[k], v[k + 1], v[k + 2]);
        }
    }
    return triangles;
}

// How triangles cover a face: against its Newell normal `normal` (twice its area).
struct Cover {
    std::size_t triangles = 0;
    std::size_t placesUsed = 0; // distinct corner positions
    std::size_t against = 0;    // triangles facing against the face beyond their own rounding
    double area = 0.0;          // the triangles' areas summed
};

// Whether triangle a, b, c faces against the unit normal `across` by more than rounding its
// corners' coordinates to float accounts for: each coordinate off by up to half a float
// epsilon of its size, moving its corner across the side opposite it (and a thousandth more,
// for the arithmetic).
bool s_FacesBackBeyondRounding(glm::dvec3 a, glm::dvec3 b, glm::dvec3 c, glm::dvec3 across)
{
    const auto moved = [&](glm::dvec3 p, glm::dvec3 side) {
        return 0.5 * std::numeric_limits<float>::epsilon() * glm::dot(glm::abs(p), glm::abs(glm::cross(side, across)));
    };
    const double rounding = moved(a, c - b) + moved(b, a - c) + moved(c, b - a);
    return glm::dot(glm::cross(b - a, c - a), across) < -1.001 * rounding;
}

Cover s_Cover(const Triangles& triangles, glm::dvec3 normal)
{
    Cover cover;
    std::set<std::tuple<float, float, float>> places;
    for (std::size_t t = 0; t + 2 < triangles.size(); t += 3) {
        const glm::dvec3 a = triangles[t];
        const glm::dvec3 b = triangles[t + 1];
        const glm::dvec3 c = triangles[t + 2];
        const glm::dvec3 twiceArea = glm::cross(b - a, c - a);
        cover.area += glm::length(twiceArea) / 2.0;
        cover.against += s_FacesBackBeyondRounding(a, b, c, glm::normalize(normal)) ? 1 : 0;
        ++cover.triangles;
        for (const glm::vec3& p : {triangles[t], triangles[t + 1], triangles[t + 2]}) {
            places.emplace(p.x, p.y, p.z);
        }
    }
    cover.placesUsed = places.size();
    return cover;
}

glm::dvec3 s_NewellNormal(const std::vector<glm::dvec3>& corners)
{
    glm::dvec3 normal(0.0);
    for (std::size_t k = 0; k < corners.size(); ++k) {
        normal += glm::cross(corners[k], corners[(k + 1) % corners.size()]);
    }
    return normal;
}

// The distinct places of a face's corners.
std::size_t s_Places(const std::vector<glm::dvec3>& corners)
{
    std::set<std::tuple<double, double, double>> places;
    for (const glm::dvec3& p : corners) {
        places.emplace(p.x, p.y, p.z);
    }
    return places.size();
}

// n - 2 triangles of the face's facing over all its corners, their areas summing to the face's.
bool s_CoversSoundly(const Triangles& triangles, const std::vector<glm::dvec3>& corners)
{
    const glm::dvec3 normal = s_NewellNormal(corners);
    const Cover cover = s_Cover(triangles, normal);
    return cover.triangles == corners.size() - 2 && cover.placesUsed == s_Places(corners) && cover.against == 0 &&
           std::abs(cover.area - glm::length(normal) / 2.0) <= 1e-5 * glm::length(normal);
}

TEST(ObjFaceSplitTest, FaceWithAHoleJoinedByASeamBecomesTrianglesOfOneFacingThatCoverItOnce)
{
    // Two faces of 64 corners: a unit square with a 58-gon hole of radius 0.3 walked from a seam
    // that the face crosses there and back, the second turned out of every axis plane
    // (fixtures/obj/make_holed_faces.py writes them).
    const auto bytes = orv::assets::test::ReadFileBytes(std::filesystem::path(ORV_TEST_SOURCE_DIR) /
                                                        "tests/assets/meshes/fixtures/obj/square-with-round-hole.obj");
    const MeshData data = ObjMeshLoader::Import("/holed.obj", bytes, kDefaultMaterial);
    const double faceArea = 1.0 - 29.0 * 0.3 * 0.3 * std::sin(2.0 * std::numbers::pi / 58.0);
    ASSERT_EQ(data.subMeshes.size(), 2u);
    for (const orv::render::SubMeshData& face : data.subMeshes) {
        const glm::dvec3 normal = data.normals[data.indices[face.firstIndex]]; // the file's vn
        const Cover cover = s_Cover(s_Triangles(data, face.firstIndex, face.indexCount), normal);
        EXPECT_EQ(cover.triangles, 62u) << face.name;
        EXPECT_EQ(cover.placesUsed, 62u) << face.name << ": every corner is used";
        EXPECT_EQ(cover.against, 0u) << face.name;
        EXPECT_NEAR(cover.area, faceArea, 1e-5) << face.name;
    }
}

TEST(ObjFaceSplitTest, FacesKeepTheParsersSplitWhereItIsSoundAndAreSplitAnewWhereNot)
{
    struct Case {
        const char* name;
        std::vector<glm::dvec3> corners;
        bool parserSound; // whether the parser's own split covers the face soundly
    };
    std::vector<glm::dvec3> circle;
    for (int k = 0; k < 300; ++k) { // more corners than the parser's per-face count (a byte) holds
        const double angle = 2.0 * std::numbers::pi * k / 300.0;
        circle.emplace_back(std::cos(angle), 0.5, std::sin(angle));
    }
    const std::vector<Case> cases{
        {"quad split along 0-2", {{0, 0, 0}, {2, 0, 0}, {2.5, 1, 0}, {0, 1, 0}}, true},
        {"quad split along 1-3", {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {-0.5, 1, 0}}, true},
        {"convex pentagon", {{0, 0, 0}, {2, 0, 1}, {3, 2, 1.5}, {1, 3, 0.5}, {-1, 2, -0.5}}, true},
        {"L-shape", {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}}, true},
        {"arrow", {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {1, 1, 0}, {0, 2, 0}}, true},
        {"U-shape", {{0, 0, 1}, {3, 0, 1}, {3, 2, 1}, {2, 2, 1}, {2, 1, 1}, {1, 1, 1}, {1, 2, 1}, {0, 2, 1}}, true},
        {"circle of 300 corners", circle, true},
        // The parser splits these with triangles facing both ways, or leaves corners out.
        {"arrowhead quad", {{-1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 4, 0}}, false},
        {"convex pentagon away from the origin", {{13, 2, 0}, {8, 0, 0}, {6, -1, 0}, {6, -3, 0}, {9, -6, 0}}, false},
        {"L-shape away from the origin",
         {{-10, 10, 0}, {-8, 10, 0}, {-8, 11, 0}, {-9, 11, 0}, {-9, 12, 0}, {-10, 12, 0}},
         false},
    };
    for (const Case& c : cases) {
        const std::string text = s_FaceFile(c.corners);
        const MeshData data = Import(text);
        const Triangles triangles = s_Triangles(data, 0, static_cast<std::uint32_t>(data.indices.size()));
        const Triangles parser = s_ParserTriangles(text);
        EXPECT_TRUE(s_CoversSoundly(triangles, c.corners)) << c.name;
        EXPECT_EQ(s_CoversSoundly(parser, c.corners), c.parserSound) << c.name;
        if (c.parserSound) {
            EXPECT_EQ(triangles, parser) << c.name << ": as the parser splits it, in its order";
        }
    }

    // Convex and star-shaped faces turned and moved anywhere.
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int kept = 0;
    for (int trial = 0; trial < 400; ++trial) {
        const int n = 4 + static_cast<int>(unit(random) * 12);
        std::vector<double> angles(static_cast<std::size_t>(n));
        for (double& angle : angles) {
            angle = unit(random) * 2.0 * std::numbers::pi;
        }
        std::sort(angles.begin(), angles.end());
        const bool convex = trial % 2 == 0;
        const glm::dvec3 offset(unit(random) * 20 - 10, unit(random) * 20 - 10, unit(random) * 20 - 10);
        const glm::dvec3 across = glm::normalize(glm::dvec3(unit(random) - 0.5, unit(random) - 0.5, unit(random)));
        const glm::dvec3 up = glm::normalize(glm::cross(across, glm::dvec3(unit(random), 1.0, unit(random))));
        std::vector<glm::dvec3> corners;
        for (const double angle : angles) {
            const double radius = convex ? 2.0 : 0.5 + 2.0 * unit(random);
            corners.push_back(offset + radius * (std::cos(angle) * across + std::sin(angle) * up));
        }
        // Star-shaped about the centre is simple only when no gap between angles passes half a turn.
        bool simple = angles.front() + 2.0 * std::numbers::pi - angles.back() < std::numbers::pi;
        for (std::size_t k = 1; k < angles.size(); ++k) {
            simple = simple && angles[k] - angles[k - 1] < std::numbers::pi;
        }
        if (!simple) {
            continue;
        }
        const std::string text = s_FaceFile(corners);
        const MeshData data = Import(text);
        const Triangles triangles = s_Triangles(data, 0, static_cast<std::uint32_t>(data.indices.size()));
        const Triangles parser = s_ParserTriangles(text);
        EXPECT_TRUE(s_CoversSoundly(triangles, corners)) << text;
        if (s_CoversSoundly(parser, corners)) {
            EXPECT_EQ(triangles, parser) << text;
            ++kept;
        }
    }
    EXPECT_GT(kept, 100) << "most of the parser's splits are sound and kept";
}

TEST(ObjFaceSplitTest, CrossedAndFlatFacesLoadAndOnlyAFaceBeyondTheWorkBoundIsRefused)
{
    // A quad whose edges cross, its two loops of unequal area: two triangles over its four
    // corners (either diagonal gives one of area 2 facing back and one of area 1).
    const std::vector<glm::dvec3> crossed{{0, 0, 0}, {2, 2, 0}, {2, 0, 0}, {0, 1, 0}};
    const MeshData crossedData = Import(s_FaceFile(crossed));
    const Cover cover = s_Cover(s_Triangles(crossedData, 0, 6), s_NewellNormal(crossed));
    EXPECT_EQ(cover.triangles, 2u);
    EXPECT_EQ(cover.placesUsed, 4u);
    EXPECT_NEAR(cover.area, 3.0, 1e-6);

    // Faces of no area have no facing to hold a split against: they load as the parser splits
    // them (corners in a line; a quad crossed into two equal loops).
    for (const std::vector<glm::dvec3>& flat :
         {std::vector<glm::dvec3>{{0, 0, 0}, {1, 0, 0}, {3, 0, 0}, {2, 0, 0}, {4, 0, 0}},
          std::vector<glm::dvec3>{{0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}}}) {
        const std::string text = s_FaceFile(flat);
        const MeshData data = Import(text);
        EXPECT_EQ(s_Triangles(data, 0, static_cast<std::uint32_t>(data.indices.size())), s_ParserTriangles(text));
    }

    // A square walked round 10,000 times as one face loads: every pass through a corner is
    // asked at once, with the others at its place.
    std::string walkedRound = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf";
    for (int k = 0; k < 10000; ++k) {
        walkedRound += " 1 2 3 4";
    }
    EXPECT_EQ(Import(walkedRound + "\n").indices.size(), 3u * 39998u);

    // A face of 40,000 corners walking a square's corners in shuffled rounds, each corner
    // written once or twice, has no ear anywhere: it is refused once it has taken the work a file
    // of its size is allowed, naming its line. (bench_obj times such a refusal for a million
    // corners; here the line stays short, since the sanitizer build's string checks read the
    // rest of a line at every number the parser reads.)
    std::string shuffled = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n\nf";
    std::mt19937 random(1);
    std::array<int, 4> round{1, 2, 3, 4};
    for (int written = 0; written < 40000;) {
        std::shuffle(round.begin(), round.end(), random);
        for (const int corner : round) {
            for (unsigned times = 1 + random() % 2; times > 0 && written < 40000; --times, ++written) {
                shuffled += ' ' + std::to_string(corner);
            }
        }
    }
    shuffled += "\n";
    EXPECT_EQ(ErrorText([&] { Import(shuffled, "/shuffled.obj"); }),
              "ObjMeshLoader: Unable to triangulate mesh data: the face on line 6 (40000 corners) takes more work "
              "to split than the file is allowed ('/shuffled.obj')");
}

// The corners of each face of a file, in the parser's order.
std::vector<std::vector<glm::dvec3>> s_FaceCorners(const std::string& text)
{
    const orv::assets::test::ParsedObj obj = orv::assets::test::ParseObj(text, false);
    EXPECT_TRUE(obj.parsed);
    std::vector<std::vector<glm::dvec3>> faces;
    for (const tinyobj::shape_t& shape : obj.shapes) {
        std::size_t at = 0;
        for (const unsigned char count : shape.mesh.num_face_vertices) {
            std::vector<glm::dvec3>& face = faces.emplace_back();
            for (std::size_t k = at; k < at + count; ++k) {
                const auto v = static_cast<std::size_t>(shape.mesh.indices[k].vertex_index) * 3;
                face.emplace_back(obj.attrib.vertices[v], obj.attrib.vertices[v + 1], obj.attrib.vertices[v + 2]);
            }
            at += count;
        }
    }
    return faces;
}

TEST(ObjFaceSplitTest, FacesOfAnyShapeBecomeNMinusTwoTrianglesOverEveryCorner)
{
    // fixtures/obj/make_face_shapes.py writes them. Bent faces face the Newell normal's way
    // where a split can; flat ones also cover themselves once, the spike as flat triangles.
    struct Expected {
        bool oneFacing;
        bool coversOnce; // the triangles' areas sum to the face's
    };
    const std::map<std::string, Expected> expected{
        {"twisted", {true, false}},          {"between-axes", {true, false}}, {"folded-quad", {false, false}},
        {"folded-pentagon", {false, false}}, {"walked-twice", {true, true}},  {"walked-twice-shared", {true, true}},
        {"spike-out", {true, true}},         {"spike-in", {true, true}},      {"touching-squares", {true, true}},
    };
    const std::filesystem::path file =
        std::filesystem::path(ORV_TEST_SOURCE_DIR) / "tests/assets/meshes/fixtures/obj/face-shapes.obj";
    const std::vector<std::byte> bytes = orv::assets::test::ReadFileBytes(file);
    const std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::vector<std::vector<glm::dvec3>> faces = s_FaceCorners(text);
    const MeshData data = ObjMeshLoader::Import("/face-shapes.obj", bytes, kDefaultMaterial);
    ASSERT_EQ(data.subMeshes.size(), expected.size());
    ASSERT_EQ(faces.size(), expected.size());
    for (std::size_t f = 0; f < faces.size(); ++f) {
        const orv::render::SubMeshData& face = data.subMeshes[f];
        const Expected& want = expected.at(face.name);
        const glm::dvec3 normal = s_NewellNormal(faces[f]);
        const Cover cover = s_Cover(s_Triangles(data, face.firstIndex, face.indexCount), normal);
        EXPECT_EQ(cover.triangles, faces[f].size() - 2) << face.name;
        EXPECT_EQ(cover.placesUsed, s_Places(faces[f])) << face.name << ": every corner is used";
        EXPECT_EQ(cover.against == 0, want.oneFacing) << face.name;
        if (want.coversOnce) {
            EXPECT_NEAR(cover.area, glm::length(normal) / 2.0, 1e-6) << face.name;
        }
    }
}

// The outline of a set of cells of a grid, walked once round as one face, counter-clockwise:
// where two cells touch at a corner only, the walk passes that corner twice. Empty when the
// outline is more than one loop (a hole, or cells apart).
std::vector<glm::ivec2> s_CellOutline(unsigned cells, int width, int height)
{
    std::map<std::pair<int, int>, std::vector<glm::ivec2>> out; // edges leaving a corner
    std::set<std::tuple<int, int, int, int>> edges;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (cells >> (y * width + x) & 1u) {
                const glm::ivec2 c[4] = {{x, y}, {x + 1, y}, {x + 1, y + 1}, {x, y + 1}};
                for (int k = 0; k < 4; ++k) {
                    const glm::ivec2 a = c[k];
                    const glm::ivec2 b = c[(k + 1) % 4];
                    if (!edges.erase({b.x, b.y, a.x, a.y})) {
                        edges.emplace(a.x, a.y, b.x, b.y);
                    }
                }
            }
        }
    }
    for (const auto& [ax, ay, bx, by] : edges) {
        out[{ax, ay}].emplace_back(bx - ax, by - ay);
    }
    std::vector<glm::ivec2> outline;
    glm::ivec2 at(std::get<0>(*edges.begin()), std::get<1>(*edges.begin()));
    glm::ivec2 heading = out[{at.x, at.y}].front();
    for (std::size_t step = 0; step < edges.size(); ++step) {
        std::vector<glm::ivec2>& leaving = out[{at.x, at.y}];
        if (leaving.empty()) {
            return {};
        }
        // Turn right where there is a choice: the walk then goes on into the cells touching there.
        const auto right = std::min_element(leaving.begin(), leaving.end(), [&](glm::ivec2 p, glm::ivec2 q) {
            return heading.x * p.y - heading.y * p.x < heading.x * q.y - heading.y * q.x;
        });
        outline.push_back(at);
        heading = *right;
        at += heading;
        leaving.erase(right);
    }
    return at == outline.front() ? outline : std::vector<glm::ivec2>{};
}

TEST(ObjFaceSplitTest, WeaklySimpleFacesOnAGridSplitAsThePartitionsTheyAre)
{
    // Every outline of cells of a 4 x 3 grid walked as one loop, corners in line included,
    // plain and with a spike of half a cell out of and into its first side.
    std::size_t faces = 0;
    std::vector<std::string> refused;
    for (unsigned cells = 1; cells < (1u << 12); ++cells) {
        const std::vector<glm::ivec2> outline = s_CellOutline(cells, 4, 3);
        if (outline.empty()) {
            continue;
        }
        const glm::dvec2 a = outline[0];
        const glm::dvec2 side = glm::dvec2(outline[1]) - a;
        const glm::dvec2 middle = a + 0.5 * side;
        const glm::dvec2 outwards(0.5 * side.y, -0.5 * side.x);
        for (const int spike : {0, 1, -1}) {
            std::vector<glm::dvec3> corners;
            for (std::size_t k = 0; k < outline.size(); ++k) {
                corners.emplace_back(outline[k].x, outline[k].y, 0.0);
                if (k == 0 && spike != 0) {
                    const glm::dvec2 tip = middle + double(spike) * outwards;
                    corners.insert(corners.end(), {{middle, 0.0}, {tip, 0.0}, {middle, 0.0}});
                }
            }
            const std::string text = s_FaceFile(corners);
            const MeshData data = Import(text);
            const Triangles triangles = s_Triangles(data, 0, static_cast<std::uint32_t>(data.indices.size()));
            const Cover cover = s_Cover(triangles, s_NewellNormal(corners));
            ++faces;
            if (cover.triangles != corners.size() - 2 || cover.placesUsed != s_Places(corners) || cover.against != 0 ||
                std::abs(cover.area - glm::length(s_NewellNormal(corners)) / 2.0) > 1e-9) {
                refused.push_back(text);
            }
        }
    }
    EXPECT_GT(faces, 2000u);
    EXPECT_TRUE(refused.empty()) << refused.size() << " of " << faces << " not split soundly, as:\n" << refused[0];
}

// A noisy closed outline, a coastline, about a circle of radius 1,000 around `centre`.
std::vector<glm::dvec3> s_Coastline(int corners, unsigned seed, glm::dvec3 centre)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> noise(0.9, 1.1);
    std::vector<glm::dvec3> outline;
    for (int k = 0; k < corners; ++k) {
        const double angle = 2.0 * std::numbers::pi * k / corners;
        const double radius = 1000.0 * noise(random);
        outline.push_back(centre + glm::dvec3(radius * std::cos(angle), radius * std::sin(angle), 0.0));
    }
    return outline;
}

TEST(ObjFaceSplitTest, AnOutlineOfAHundredThousandCornersSplitsSoundly)
{
    std::vector<glm::dvec3> corners = s_Coastline(100000, 11, glm::dvec3(0.0));
    // Written as floats read back, so that the face's area is the area of what the loader reads.
    for (glm::dvec3& p : corners) {
        p = glm::dvec3(glm::vec3(p));
    }
    const MeshData data = Import(s_FaceFile(corners));
    EXPECT_TRUE(s_CoversSoundly(s_Triangles(data, 0, static_cast<std::uint32_t>(data.indices.size())), corners));
}

// The corners of a file whose objects are one face each, as the parser reads them, by object.
std::vector<std::vector<glm::dvec3>> s_ObjectCorners(const std::string& text)
{
    const orv::assets::test::ParsedObj obj = orv::assets::test::ParseObj(text, false);
    EXPECT_TRUE(obj.parsed);
    std::vector<std::vector<glm::dvec3>> faces;
    for (const tinyobj::shape_t& shape : obj.shapes) {
        std::vector<glm::dvec3>& face = faces.emplace_back();
        for (const tinyobj::index_t& corner : shape.mesh.indices) {
            const auto v = static_cast<std::size_t>(corner.vertex_index) * 3;
            face.emplace_back(obj.attrib.vertices[v], obj.attrib.vertices[v + 1], obj.attrib.vertices[v + 2]);
        }
    }
    return faces;
}

// Every face of a file of one face an object comes out as n - 2 triangles of its facing over
// all its corners, their areas summing to its own; the faces that do not, by name.
std::vector<std::string> s_UnsoundFaces(const std::string& text)
{
    const std::vector<std::vector<glm::dvec3>> faces = s_ObjectCorners(text);
    const MeshData data = Import(text);
    EXPECT_EQ(data.subMeshes.size(), faces.size());
    std::vector<std::string> unsound;
    for (std::size_t f = 0; f < std::min(faces.size(), data.subMeshes.size()); ++f) {
        const orv::render::SubMeshData& face = data.subMeshes[f];
        if (!s_CoversSoundly(s_Triangles(data, face.firstIndex, face.indexCount), faces[f])) {
            unsound.push_back(face.name);
        }
    }
    return unsound;
}

TEST(ObjFaceSplitTest, FacesThatOnceSplitBadlyComeOutSoundly)
{
    // Spikes whose way back stops short of their base, or ends on the way out up to rounding,
    // detailed discs with a long thin arm, a pinwheel of 4,000 petals about one hub, and concave
    // quads far from the origin (fixtures/obj/make_hard_splits.py writes them).
    const auto bytes = orv::assets::test::ReadFileBytes(std::filesystem::path(ORV_TEST_SOURCE_DIR) /
                                                        "tests/assets/meshes/fixtures/obj/hard-splits.obj");
    const std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    EXPECT_EQ(s_UnsoundFaces(text), std::vector<std::string>{});
}

// A square of side `side` around the origin with a `corners`-gon hole of radius `radius` at its
// centre, walked clockwise from a seam to the square's first corner.
std::vector<glm::dvec3> s_SquareWithHole(double side, double radius, int corners)
{
    const double h = side / 2.0;
    std::vector<glm::dvec3> face{{-h, -h, 0.0}, {h, -h, 0.0}, {h, h, 0.0}, {-h, h, 0.0}, {-h, -h, 0.0}};
    for (int k = 0; k <= corners; ++k) {
        const double angle = 1.25 * std::numbers::pi - 2.0 * std::numbers::pi * (k % corners) / corners;
        face.emplace_back(radius * std::cos(angle), radius * std::sin(angle), 0.0);
    }
    return face;
}

// A band of width 0.5 between two spirals, `turns` turns about the origin: out along r = 1 + t
// and back along r = 1.5 + t (angle t), `corners` / 2 corners each way.
std::vector<glm::dvec3> s_SpiralBand(double turns, int corners)
{
    const int each = corners / 2;
    const double end = 2.0 * std::numbers::pi * turns;
    std::vector<glm::dvec3> face;
    for (int k = 0; k < corners; ++k) {
        const double t = end * (k < each ? k : corners - 1 - k) / (each - 1);
        const double r = (k < each ? 1.0 : 1.5) + t;
        face.emplace_back(r * std::cos(t), r * std::sin(t), 0.0);
    }
    return face;
}

// A band of width 0.5 along the wave y = sin(x * 2 pi / 8), `waves` waves long, `corners` / 2
// corners along each side.
std::vector<glm::dvec3> s_WavyBand(int waves, int corners)
{
    const int each = corners / 2;
    std::vector<glm::dvec3> face;
    for (int k = 0; k < corners; ++k) {
        const double x = 8.0 * waves * (k < each ? k : corners - 1 - k) / (each - 1);
        const double slope = std::numbers::pi / 4.0 * std::cos(x * std::numbers::pi / 4.0);
        const glm::dvec2 across = glm::dvec2(-slope, 1.0) / std::sqrt(1.0 + slope * slope);
        const glm::dvec2 p = glm::dvec2(x, std::sin(x * std::numbers::pi / 4.0)) + (k < each ? -0.25 : 0.25) * across;
        face.emplace_back(p, 0.0);
    }
    return face;
}

TEST(ObjFaceSplitTest, FilesOfLargeDetailedFacesLoadWithinTheirAllowance)
{
    struct Case {
        const char* name;
        std::vector<std::vector<glm::dvec3>> faces;
    };
    const std::vector<Case> cases{
        {"two 100,000-corner outlines side by side",
         {s_Coastline(100000, 11, glm::dvec3(0.0)), s_Coastline(100000, 12, glm::dvec3(3000.0, 0.0, 0.0))}},
        {"a 20,000-corner hole of radius 0.05 in a square of side 10,000", {s_SquareWithHole(10000.0, 0.05, 20000)}},
        // Long thin bands, whose ears lie at their ends and along their sides where they turn out.
        {"a band between two spirals of 25 turns, 100,000 corners", {s_SpiralBand(25, 100000)}},
        {"a wavy band of 100 waves, 100,000 corners", {s_WavyBand(100, 100000)}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> unsound;
        EXPECT_NO_THROW(unsound = s_UnsoundFaces(s_FacesFile(c.faces))) << c.name;
        EXPECT_EQ(unsound, std::vector<std::string>{}) << c.name;
    }
}

// A comb of `teeth` teeth 0.5 wide and 100 long, `along` corners up each side, bowed by 0.1:
// from right to left, each up its right side and down its left, then the bottom.
std::vector<glm::dvec3> s_BowedComb(int teeth, int along)
{
    std::vector<glm::dvec3> face;
    for (int k = teeth - 1; k >= 0; --k) {
        for (const double side : {0.5, 0.0}) {
            for (int j = 0; j < along; ++j) {
                const double y = 100.0 * (side > 0.0 ? j : along - 1 - j) / (along - 1);
                face.emplace_back(k + side + 0.1 * std::sin(std::numbers::pi * y / 100.0), y, 0.0);
            }
        }
    }
    face.insert(face.end(), {{0.0, -1.0, 0.0}, {teeth - 0.5, -1.0, 0.0}});
    return face;
}

// A circle of radius 1,000 of dents of `each` corners turning right, between corners on the
// circle that alone turn left: its ears lie `each` corners apart.
std::vector<glm::dvec3> s_Scallops(int corners, int each)
{
    std::vector<glm::dvec3> face;
    for (int k = 0; k < corners; ++k) {
        const double angle = 2.0 * std::numbers::pi * k / corners;
        const double radius = 1000.0 * (1.0 - 0.001 * std::sin(std::numbers::pi * (k % each) / each));
        face.emplace_back(radius * std::cos(angle), radius * std::sin(angle), 0.0);
    }
    return face;
}

TEST(ObjFaceSplitTest, LongThinBandsAndDetailedOutlinesTakeWorkInProportionToTheirCorners)
{
    // Each split alone within the allowance of a file of its corners, as the loader splits it,
    // no more steps a corner than the most given; the same outline written clockwise is the same
    // face. Ear clipping walked round such bands for an ear or two a round, and with the
    // corners cuts had changed tried first it walked longer round others: scallops whose ears
    // lie 24 corners apart took 93 steps a corner, and then 121.
    struct Case {
        const char* name;
        std::vector<glm::dvec3> corners;
        double mostStepsACorner;
    };
    std::vector<glm::dvec3> clockwiseComb = s_BowedComb(100, 2000);
    std::reverse(clockwiseComb.begin(), clockwiseComb.end());
    const std::vector<Case> cases{
        {"a wavy band of 10 waves, 100,000 corners", s_WavyBand(10, 100000), 120.0},
        {"a band between two spirals of 25 turns, 100,000 corners", s_SpiralBand(25, 100000), 120.0},
        {"a band between two spirals of one turn, 400,000 corners", s_SpiralBand(1, 400000), 120.0},
        {"a comb of 10 bowed teeth, 100,000 corners", s_BowedComb(10, 5000), 120.0},
        {"a comb of 100 bowed teeth, 400,000 corners, written clockwise", clockwiseComb, 120.0},
        {"scallops with ears 24 corners apart, 100,000 corners", s_Scallops(100000, 24), 100.0},
    };
    for (const Case& c : cases) {
        const std::vector<glm::vec3> corners(c.corners.begin(), c.corners.end());
        ObjFaceTriangulator triangulator((std::uint64_t(1) << 25) + 256 * corners.size());
        std::vector<std::uint32_t> split;
        if (!triangulator.Split(corners, split)) {
            ADD_FAILURE() << c.name << ": refused for work";
            continue;
        }
        EXPECT_LE(static_cast<double>(triangulator.Spent()) / static_cast<double>(corners.size()), c.mostStepsACorner)
            << c.name;
        Triangles triangles;
        for (const std::uint32_t k : split) {
            triangles.push_back(corners[k]);
        }
        std::vector<glm::dvec3> read(corners.begin(), corners.end());
        EXPECT_TRUE(s_CoversSoundly(triangles, read)) << c.name;
    }
}

} // namespace

// The CPU half of the OBJ mesh loader, and its in-memory stream buffer.

#include "engine/assets/loaders/ObjFaceLines.h"
#include "engine/assets/loaders/ObjMeshLoader.h"

#include "assets/ErrorText.h"
#include "assets/FileBytes.h"
#include "assets/ObjParse.h"

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <istream>
#include <numbers>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

namespace {

using orv::assets::loaders::ObjMeshLoader;
using orv::render::MeshData;

constexpr std::uint32_t kDefaultMaterial = 7;

MeshData Import(const std::string& text, const std::string& path = "/m.obj")
{
    return ObjMeshLoader::Import(path, std::as_bytes(std::span(text.data(), text.size())), kDefaultMaterial);
}

const char* const kCube = R"(# a unit cube: 6 quads over 8 positions and 6 normals
v 0 0 0
v 1 0 0
v 1 1 0
v 0 1 0
v 0 0 1
v 1 0 1
v 1 1 1
v 0 1 1
vn 0 0 -1
vn 0 0 1
vn 0 -1 0
vn 0 1 0
vn -1 0 0
vn 1 0 0
mtllib cube.mtl
o cube
usemtl red
f 1//1 4//1 3//1 2//1
f 5//2 6//2 7//2 8//2
f 1//3 2//3 6//3 5//3
f 4//4 8//4 7//4 3//4
f 1//5 5//5 8//5 4//5
f 2//6 3//6 7//6 6//6
)";

TEST(ObjImportTest, CubeOfQuadsWeldsByPositionAndNormal)
{
    const MeshData data = Import(kCube);
    EXPECT_EQ(data.positions.size(), 24u) << "one vertex per distinct position-normal pair";
    EXPECT_EQ(data.indices.size(), 36u);
    ASSERT_EQ(data.subMeshes.size(), 1u);
    EXPECT_EQ(data.subMeshes[0].name, "cube");
    EXPECT_EQ(data.subMeshes[0].material, kDefaultMaterial) << "usemtl is ignored";
    EXPECT_EQ(data.subMeshes[0].transform, glm::mat4(1.0f));
    EXPECT_EQ(data.normals.size(), 24u);
    EXPECT_TRUE(data.uvs.empty());
    EXPECT_TRUE(data.tangents.empty());
    for (const std::uint32_t index : data.indices) {
        EXPECT_LT(index, data.positions.size());
    }
}

TEST(ObjImportTest, GroupsShareCornersAndMissingStreamsStayEmptyOrZero)
{
    const MeshData data = Import(R"(v 0 0 0
v 1 0 0
v 0 1 0
v 1 1 0
vt 0 0
vt 1 0
vt 0 1
vt 1 1
g first
f 1/1 2/2 3/3
g second
f 2/2 4/4 3/3
g empty
)");
    ASSERT_EQ(data.subMeshes.size(), 2u) << "a group without faces adds no sub-mesh";
    EXPECT_EQ(data.subMeshes[1].name, "second");
    EXPECT_EQ(data.subMeshes[1].firstIndex, 3u);
    EXPECT_EQ(data.positions.size(), 4u) << "corners with equal index triples are one vertex";
    EXPECT_EQ(data.indices, (std::vector<std::uint32_t>{0, 1, 2, 1, 3, 2}));
    EXPECT_TRUE(data.normals.empty()) << "no vn lines, no normals";
    EXPECT_TRUE(data.tangents.empty());
    EXPECT_EQ(data.uvs[3], glm::vec2(1, 1)) << "as written, not flipped";

    // A corner without a normal in a file that has normals reads a zero normal.
    const MeshData partial = Import("v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2 3//1\n");
    ASSERT_EQ(partial.normals.size(), 3u);
    EXPECT_EQ(partial.normals[1], glm::vec3(0.0f));
    EXPECT_EQ(partial.normals[2], glm::vec3(0, 0, 1));
}

TEST(ObjImportTest, NormalsAndUVsTogetherBringTangents)
{
    const MeshData data = Import("v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\n"
                                 "f 1/1/1 2/2/1 3/3/1\n");
    ASSERT_EQ(data.tangents.size(), 3u);
    EXPECT_NEAR(data.tangents[0].x, 1.0f, 1e-5f);
}

TEST(ObjImportTest, BadFilesEndInErrorsNamingTheFile)
{
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"empty", "", "ObjMeshLoader: the file holds no triangles ('/bad.obj')"},
        {"only points and lines", "v 0 0 0\nv 1 0 0\nl 1 2\np 1\n", "holds no triangles"},
        {"position out of range", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n", "('/bad.obj')"},
        {"normal out of range", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//5\n", "('/bad.obj')"},
    };
    for (const Case& c : cases) {
        const std::string error = ErrorText([&] { Import(c.text, "/bad.obj"); });
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.name << ": " << error;
        EXPECT_TRUE(error.starts_with("ObjMeshLoader: ")) << c.name << ": " << error;
    }
}

// A face's corners written as an OBJ file: its positions, then the one face on the line after
// them.
std::string s_FaceFile(const std::vector<glm::dvec3>& corners)
{
    std::ostringstream text;
    text.precision(9);
    for (const glm::dvec3& p : corners) {
        text << "v " << p.x << ' ' << p.y << ' ' << p.z << '\n';
    }
    text << 'f';
    for (std::size_t k = 1; k <= corners.size(); ++k) {
        text << ' ' << k;
    }
    text << '\n';
    return text.str();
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
    std::size_t against = 0;    // triangles facing against the face
    double area = 0.0;          // the triangles' areas summed
};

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
        cover.against += glm::dot(twiceArea, normal) < -1e-6 * glm::length(normal) ? 1 : 0;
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

// n - 2 triangles of the face's facing over all its corners (all distinct), their areas
// summing to the face's.
bool s_CoversSoundly(const Triangles& triangles, const std::vector<glm::dvec3>& corners)
{
    const glm::dvec3 normal = s_NewellNormal(corners);
    const Cover cover = s_Cover(triangles, normal);
    return cover.triangles == corners.size() - 2 && cover.placesUsed == corners.size() && cover.against == 0 &&
           std::abs(cover.area - glm::length(normal) / 2.0) <= 1e-5 * glm::length(normal);
}

TEST(ObjImportTest, FaceWithAHoleJoinedByASeamBecomesTrianglesOfOneFacingThatCoverItOnce)
{
    // Two faces of 64 corners: a unit square with a 58-gon hole of radius 0.3 walked from a seam
    // that the face crosses there and back, the second turned out of every axis plane
    // (fixtures/obj/make_holed_faces.py writes them).
    const auto bytes = orv::assets::test::ReadFileBytes(std::filesystem::path(ORV_TEST_SOURCE_DIR) /
                                                        "tests/assets/fixtures/obj/square-with-round-hole.obj");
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

TEST(ObjImportTest, FacesKeepTheParsersSplitWhereItIsSoundAndAreSplitAnewWhereNot)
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

TEST(ObjImportTest, FacesWithoutASoundSplitAreRefusedNamingTheirLineWhileFlatOnesLoad)
{
    // A quad whose edges cross, its two loops of unequal area: no triangles of one facing
    // cover it. Lines end in CR LF here; the face is on line 7.
    const std::string crossed = "# a crossed quad\r\nv 0 0 0\r\nv 2 2 0\r\nv 2 0 0\r\nv 0 1 0\r\n\r\n"
                                "f 1 2 3 4\r\nf 1 3 2\r\n";
    EXPECT_EQ(ErrorText([&] { Import(crossed, "/crossed.obj"); }),
              "ObjMeshLoader: Unable to triangulate mesh data: the face on line 7 (4 corners) does not split into "
              "triangles of one facing ('/crossed.obj')");

    // Faces of no area have no facing to hold a split against: they load as the parser splits
    // them (corners in a line; a quad crossed into two equal loops).
    for (const std::vector<glm::dvec3>& flat :
         {std::vector<glm::dvec3>{{0, 0, 0}, {1, 0, 0}, {3, 0, 0}, {2, 0, 0}, {4, 0, 0}},
          std::vector<glm::dvec3>{{0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}}}) {
        const std::string text = s_FaceFile(flat);
        const MeshData data = Import(text);
        EXPECT_EQ(s_Triangles(data, 0, static_cast<std::uint32_t>(data.indices.size())), s_ParserTriangles(text));
    }

    // A face of 40,000 corners (a square walked round and round) is refused once it has taken
    // the work a file of its size is allowed. (bench_obj times the same refusal for a million
    // corners; here the line stays short, since the sanitizer build's string checks read the
    // rest of a line at every number the parser reads.)
    std::string huge = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n\nf";
    for (int k = 0; k < 10000; ++k) {
        huge += " 1 2 3 4";
    }
    huge += "\n";
    EXPECT_EQ(ErrorText([&] { Import(huge, "/huge.obj"); }),
              "ObjMeshLoader: Unable to triangulate mesh data: the face on line 6 (40000 corners) takes more work "
              "to split than the file is allowed ('/huge.obj')");
}

TEST(ObjImportTest, FaceLinesAreTheParsersFacesInOrder)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::size_t> lines;
    };
    const std::string v = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0 0\nvn 0 0 1\n"; // lines 1 to 6
    const std::vector<Case> cases{
        {"groups, blanks and comments",
         v + "g a\n  f\t1 2 3\n# f 1 2 3\n\ng b\nusemtl m\nf 1/1 2/1 3/1 4/1\nfo 1 2 3\nf 1 2\nf 1//1 2//1 3//1",
         {8, 13, 16}},
        {"CR and CR LF line ends", "v 0 0 0\rv 1 0 0\r\nv 0 1 0\r\r\nf 1 2 3\rf 3 2 1\r\n", {5, 6}},
        {"a backslash joins no lines", v + "f 1 2 3\\\n4\nf 1 2 3 4\n", {7, 9}},
        {"a line ends for the parser at a NUL byte", v + std::string("f 1 2 3\0 4\nf 4 3 2\n", 19), {7, 8}},
    };
    for (const Case& c : cases) {
        const std::vector<orv::assets::loaders::ObjFaceLine> faces =
            orv::assets::loaders::FindObjFaceLines(std::as_bytes(std::span(c.text.data(), c.text.size())));
        const orv::assets::test::ParsedObj obj = orv::assets::test::ParseObj(c.text, false);
        ASSERT_TRUE(obj.parsed) << c.name;
        std::vector<std::size_t> parserCounts;
        for (const tinyobj::shape_t& shape : obj.shapes) {
            parserCounts.insert(parserCounts.end(), shape.mesh.num_face_vertices.begin(),
                                shape.mesh.num_face_vertices.end());
        }
        std::vector<std::size_t> counts;
        std::vector<std::size_t> lines;
        for (const orv::assets::loaders::ObjFaceLine& face : faces) {
            counts.push_back(face.corners);
            lines.push_back(face.line);
        }
        EXPECT_EQ(counts, parserCounts) << c.name;
        EXPECT_EQ(lines, c.lines) << c.name;
    }
}

TEST(InMemoryBufferTest, SeeksWithinItsBytesAndRefusesPositionsOutside)
{
    const std::string text = "0123456789";
    InMemoryBuffer buffer(std::as_bytes(std::span(text.data(), text.size())));
    std::istream stream(&buffer);
    stream.seekg(3, std::ios_base::beg);
    EXPECT_EQ(stream.get(), '3');
    stream.seekg(2, std::ios_base::cur);
    EXPECT_EQ(stream.get(), '6');
    stream.seekg(-1, std::ios_base::end);
    EXPECT_EQ(stream.get(), '9');
    EXPECT_EQ(stream.tellg(), 10);
    stream.seekg(11, std::ios_base::beg);
    EXPECT_TRUE(stream.fail()) << "past the end";
    stream.clear();
    stream.seekg(-1, std::ios_base::beg);
    EXPECT_TRUE(stream.fail()) << "before the start";
}

} // namespace

// The CPU half of the OBJ mesh loader, and its in-memory stream buffer.

#include "engine/assets/meshes/ObjFaceLines.h"
#include "engine/assets/meshes/ObjMeshLoader.h"

#include "assets/ErrorText.h"
#include "assets/FileBytes.h"
#include "assets/meshes/ObjParse.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <istream>
#include <string>

namespace {

using orv::assets::loaders::ObjMeshLoader;
using orv::render::MeshData;

using orv::assets::test::Import;
using orv::assets::test::kDefaultMaterial;

// Each face gives all four of its corners one normal, and each position lies on three faces with
// three normals. That makes 24 distinct position-normal pairs and 6 × 2 × 3 = 36 indices once the
// quads are split.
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
    // Import passes the text to ObjMeshLoader::Import as bytes, with the path "/m.obj" and
    // kDefaultMaterial.
    const MeshData data = Import(kCube);
    EXPECT_EQ(data.positions.size(), 24u) << "one vertex per distinct position-normal pair";
    EXPECT_EQ(data.indices.size(), 36u);
    ASSERT_EQ(data.subMeshes.size(), 1u);
    EXPECT_EQ(data.subMeshes[0].name, "cube");
    EXPECT_EQ(data.subMeshes[0].material, kDefaultMaterial) << "usemtl is ignored";
    // An OBJ object carries no placement, so its sub-mesh is expected to stand at the identity.
    EXPECT_EQ(data.subMeshes[0].transform, glm::mat4(1.0f));
    EXPECT_EQ(data.normals.size(), 24u);
    EXPECT_TRUE(data.uvs.empty());
    EXPECT_TRUE(data.tangents.empty());
    // Every index must name a vertex that exists; this bounds the welded buffers rather than the
    // file's 8 positions.
    for (const std::uint32_t index : data.indices) {
        EXPECT_LT(index, data.positions.size());
    }
}

TEST(ObjImportTest, GroupsShareCornersAndMissingStreamsStayEmptyOrZero)
{
    // The second group reuses corners 2/2 and 3/3 from the first and adds only 4/4. That gives
    // four vertices and puts the second sub-mesh's first index at 3, after the first triangle.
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
    // uvs[3] is the vertex first made from corner 4/4, so it holds the file's fourth vt, (1, 1).
    EXPECT_EQ(data.uvs[3], glm::vec2(1, 1)) << "as written, not flipped";

    // A corner without a normal in a file that has normals reads a zero normal.
    const MeshData partial = Import("v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2 3//1\n");
    // The corners 1//1, 2 and 3//1 differ in their index triples, so none weld and there are three
    // normals.
    ASSERT_EQ(partial.normals.size(), 3u);
    EXPECT_EQ(partial.normals[1], glm::vec3(0.0f));
    EXPECT_EQ(partial.normals[2], glm::vec3(0, 0, 1));

    // So does an empty texture coordinate or normal, for which the parser reads on into the
    // next corner's number (here texture coordinates 2, 3 and 4, and normal 2).
    const MeshData empty = Import("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                                  "vn 0 0 1\nvn 0 1 0\nf 1/ 2/ 3/ 4\nf 1/1/ 2/2/1 3/3/1\n");
    // Each vertex is expected to get a texture coordinate once any corner names one, whether or
    // not its own corner does.
    ASSERT_EQ(empty.uvs.size(), empty.positions.size());
    // The quad splits into two triangles, so its corners fill the first six of the nine indices;
    // the last three are the triangle's.
    for (std::size_t k = 0; k < empty.indices.size() - 3; ++k) {
        EXPECT_EQ(empty.uvs[empty.indices[k]], glm::vec2(0.0f)) << "corner " << k << " of the quad";
    }
    EXPECT_EQ(empty.normals[empty.indices[empty.indices.size() - 3]], glm::vec3(0.0f)) << "the triangle's first";
}

TEST(ObjImportTest, NormalsAndUVsTogetherBringTangents)
{
    // With u running along +x (position 2 has u = 1) and v along +y, the tangent that follows u is
    // expected to point along +x.
    const MeshData data = Import("v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\n"
                                 "f 1/1/1 2/2/1 3/3/1\n");
    ASSERT_EQ(data.tangents.size(), 3u);
    EXPECT_NEAR(data.tangents[0].x, 1.0f, 1e-5f);
}

// A one-triangle OBJ file as UTF-16 text, after `mark`.
std::string s_Utf16(const std::string& mark, bool bigEndian)
{
    // Each character becomes two bytes, the zero byte first for big-endian and second for
    // little-endian, so "v" becomes 'v', '\0' in the little-endian case.
    std::string text = mark;
    for (const char c : std::string("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")) {
        text += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return text;
}

TEST(ObjImportTest, BadFilesEndInErrorsNamingTheFile)
{
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // Some cases give the whole expected message and others only a fragment; the checks below look
    // for the fragment anywhere in the error and need only the "ObjMeshLoader: " prefix at its
    // start.
    const std::vector<Case> cases{
        {"empty", "", "ObjMeshLoader: the file holds no triangles ('/bad.obj')"},
        {"only points and lines", "v 0 0 0\nv 1 0 0\nl 1 2\np 1\n", "holds no triangles"},
        {"position out of range", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n",
         "ObjMeshLoader: the face on line 4 refers to position 9 of 3 ('/bad.obj')"},
        {"position of a quad out of range", "v 0 0 0\nv 1 0 0\nv 0 1 0\n\nf 1 2 3 4\n",
         "ObjMeshLoader: the face on line 5 refers to position 4 of 3 ('/bad.obj')"},
        {"texture coordinate out of range", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/2 3/1\n",
         "ObjMeshLoader: the face on line 5 refers to texture coordinate 2 of 1 ('/bad.obj')"},
        {"normal out of range", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//5\n",
         "ObjMeshLoader: the face on line 5 refers to normal 5 of 1 ('/bad.obj')"},
        {"index zero", "v 0 0 0\nv 1 0 0\n# a comment\nv 0 1 0\nf 1 2 0\n",
         "ObjMeshLoader: parse error on line 5: Failed parse `f' line"},
        {"position counting back before the first", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 -4\n",
         "ObjMeshLoader: the face on line 4 refers to position -4 of 3 ('/bad.obj')"},
        {"texture coordinate counting back before the first", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/1 3/-2\n",
         "ObjMeshLoader: the face on line 5 refers to texture coordinate -2 of 1 ('/bad.obj')"},
        // Numbers the parser reads with atoi as other than written: past int it wraps round
        // (onto position 1 here), a run of digits too long for a long reads as -1 (the last
        // position), and it reads the digits before a point.
        {"index past 32 bits", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 2 3 4294967297\n",
         "ObjMeshLoader: the face on line 4 has the index 4294967297, beyond the 32-bit range the parser reads"},
        {"negative index past 32 bits", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 2 3 -4294967295\n",
         "has the index -4294967295, beyond the 32-bit range the parser reads"},
        {"index past 64 bits", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 99999999999999999999\n",
         "has the index 99999999999999999999, beyond the 32-bit range the parser reads"},
        {"normal past 32 bits", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//4294967297\n",
         "has the index 4294967297, beyond the 32-bit range the parser reads"},
        {"index with a fraction", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3.5\n",
         "ObjMeshLoader: the face on line 4 has the index '3.5', which is no whole number ('/bad.obj')"},
        {"index with an exponent", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/1e0 3/1\n",
         "has the index '1e0', which is no whole number"},
        {"UTF-16 with a byte order mark", s_Utf16("\xFF\xFE", false), "the file is UTF-16 text"},
        {"UTF-16 big-endian with a byte order mark", s_Utf16("\xFE\xFF", true), "the file is UTF-16 text"},
        {"UTF-16 without a byte order mark", s_Utf16("", false), "the file is UTF-16 text"},
    };
    for (const Case& c : cases) {
        // Every case uses the path "/bad.obj", so the messages that quote a path can be matched in
        // full.
        const std::string error = ErrorText([&] { Import(c.text, "/bad.obj"); });
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.name << ": " << error;
        EXPECT_TRUE(error.starts_with("ObjMeshLoader: ")) << c.name << ": " << error;
    }
}

TEST(ObjImportTest, AUtf8ByteOrderMarkIsSkipped)
{
    // A quad after the mark, as Windows editors save files (fixtures/obj/make_hard_splits.py).
    const auto bytes = orv::assets::test::ReadFileBytes(std::filesystem::path(ORV_TEST_SOURCE_DIR) /
                                                        "tests/assets/meshes/fixtures/obj/byte-order-mark.obj");
    // The bytes are read from a fixture under the test source directory, so the mark reaches the
    // loader unchanged.
    const MeshData data = ObjMeshLoader::Import("/mark.obj", bytes, kDefaultMaterial);
    EXPECT_EQ(data.positions.size(), 4u);
    EXPECT_EQ(data.indices.size(), 6u);
    // Position 0 is read from the first line, the one that follows the mark.
    EXPECT_EQ(data.positions[0], glm::vec3(0.0f)) << "the first line is read";
}

TEST(ObjImportTest, FaceLinesAreTheParsersFacesInOrder)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::size_t> lines;
    };
    // Case 1 runs: "g a" 7, the face 8, comment 9, blank 10, "g b" 11, usemtl 12, the quad 13,
    // "fo" 14, the two-corner "f 1 2" 15 and the last face 16. That last face is read without a
    // final newline, and neither "fo" nor a face with two corners counts.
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
        std::vector<orv::assets::loaders::ObjFaceLine> faces;
        orv::assets::loaders::ObjFaceLineReader reader(std::as_bytes(std::span(c.text.data(), c.text.size())));
        std::vector<orv::assets::loaders::ObjCornerNumbers> corners;
        while (reader.Next(faces.emplace_back(), corners)) {
        }
        faces.pop_back();
        // The parser runs without triangulating, so its per-face corner counts line up one for one
        // with the reader's faces.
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
    // After each get the position moves on by one: 3 reads '3', then 4 + 2 = 6 reads '6', then end
    // − 1 = 9 reads '9' and leaves the position at 10.
    stream.seekg(3, std::ios_base::beg);
    EXPECT_EQ(stream.get(), '3');
    stream.seekg(2, std::ios_base::cur);
    EXPECT_EQ(stream.get(), '6');
    stream.seekg(-1, std::ios_base::end);
    EXPECT_EQ(stream.get(), '9');
    EXPECT_EQ(stream.tellg(), 10);
    stream.seekg(11, std::ios_base::beg);
    EXPECT_TRUE(stream.fail()) << "past the end";
    // A stream with failbit set skips seekg entirely, so without clearing it the seek before the
    // start would never reach the buffer.
    stream.clear();
    stream.seekg(-1, std::ios_base::beg);
    EXPECT_TRUE(stream.fail()) << "before the start";
}

} // namespace

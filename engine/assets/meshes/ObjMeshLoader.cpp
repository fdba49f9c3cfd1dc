#include "engine/assets/meshes/ObjMeshLoader.h"

#include "engine/assets/AssetManager.h"
#include "engine/assets/LoaderErrors.h"
#include "engine/assets/MaterialLibrary.h"
#include "engine/assets/meshes/ObjFaceLines.h"
#include "engine/assets/meshes/ObjFaceTriangulation.h"
#include "engine/assets/meshes/ObjText.h"
#include "engine/assets/meshes/ObjVertexWeld.h"
#include "engine/render/Mesh.h"

#include <tiny_obj_loader.h>

#include <fmt/format.h>

#include <algorithm>
#include <istream>
#include <limits>
#include <stdexcept>

InMemoryBuffer::InMemoryBuffer(std::span<const std::byte> bytes)
{
    // The get area is only read: the buffer never writes through these pointers.
    char* begin = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
    setg(begin, begin, begin + bytes.size());
}

InMemoryBuffer::~InMemoryBuffer() = default;

InMemoryBuffer::pos_type InMemoryBuffer::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                 std::ios_base::openmode which)
{
    if (!(which & std::ios_base::in)) {
        return pos_type(off_type(-1));
    }
    const off_type size = egptr() - eback();
    off_type base = 0;
    if (direction == std::ios_base::cur) {
        base = gptr() - eback();
    } else if (direction == std::ios_base::end) {
        base = size;
    }
    const off_type target = base + offset;
    if (target < 0 || target > size) {
        return pos_type(off_type(-1));
    }
    setg(eback(), eback() + target, egptr());
    return pos_type(target);
}

InMemoryBuffer::pos_type InMemoryBuffer::seekpos(pos_type position, std::ios_base::openmode which)
{
    return seekoff(off_type(position), std::ios_base::beg, which);
}

namespace orv::assets::loaders {

namespace {

[[noreturn]] void s_Fail(std::string_view path, std::string_view what)
{
    throw std::runtime_error(fmt::format("ObjMeshLoader: {} ('{}')", what, path));
}

// Element `index` of a flat array of `width`-float elements (an index the face's check found
// in range); -1 reads zeros.
template <int Width>
glm::vec<Width, float> s_Element(const std::vector<tinyobj::real_t>& values, int index)
{
    glm::vec<Width, float> element(0.0f);
    if (index < 0) {
        return element;
    }
    for (int k = 0; k < Width; ++k) {
        element[k] = static_cast<float>(values[static_cast<std::size_t>(index) * Width + static_cast<std::size_t>(k)]);
    }
    return element;
}

// Where a texture coordinate or normal is missing: -1, as the parser marks it.
constexpr int kNone = -1;

constexpr const char* kUnmatched = "the parser's faces do not match the file's face lines";

// The file's face lines, read one by one in step with the parser's faces (ObjFaceLines.h): the
// one at hand and its corners' numbers.
struct FaceLines {
    ObjFaceLineReader reader;
    ObjFaceLine face;
    std::vector<ObjCornerNumbers> numbers;
};

// Fails naming `what`, found at the face line at hand; but where the parser misreads a number
// of a later face line, the first it misreads is named, as it would be before anything else.
[[noreturn]] void s_FailAtFace(std::string_view path, FaceLines& lines, std::string_view what)
{
    const std::string misread = lines.reader.FindMisread();
    s_Fail(path, misread.empty() ? what : std::string_view(misread));
}

// Reads the next face line; false at the end of the file. A number on it that the parser
// misreads (the first of the file) is what is wrong with the file.
bool s_NextFace(std::string_view path, FaceLines& lines)
{
    if (!lines.reader.Next(lines.face, lines.numbers)) {
        return false;
    }
    if (!lines.reader.Misread().empty()) {
        s_Fail(path, lines.reader.Misread());
    }
    return true;
}

// The corners of the face line at hand as the parser read them (`parsed`), checked against the
// line's numbers (read as the parser reads them, ObjFaceLines.h) and taken from these into
// `corners`. Each index must be in its array, counting back from the elements given before the
// face when negative, and be what the parser read; but an empty texture coordinate or normal,
// which the parser reads from the next corner's number, is none.
void s_TakeCorners(std::string_view path, const tinyobj::attrib_t& attrib, FaceLines& lines,
                   std::span<const tinyobj::index_t> parsed, std::vector<ObjCorner>& corners)
{
    constexpr const char* kWhat[3] = {"position", "texture coordinate", "normal"};
    const std::size_t sizes[3] = {attrib.vertices.size() / 3, attrib.texcoords.size() / 2, attrib.normals.size() / 3};
    const ObjFaceLine& face = lines.face;
    corners.clear();
    for (std::size_t k = 0; k < parsed.size(); ++k) {
        const int read[3] = {parsed[k].vertex_index, parsed[k].texcoord_index, parsed[k].normal_index};
        int taken[3] = {kNone, kNone, kNone};
        for (int part = 0; part < 3; ++part) {
            const std::int64_t written = lines.numbers[k][static_cast<std::size_t>(part)];
            if (written == 0) {
                continue;
            }
            const std::int64_t index =
                written > 0 ? written - 1 : static_cast<std::int64_t>(face.before[part]) + written;
            if (index < 0 || static_cast<std::uint64_t>(index) >= sizes[part]) {
                s_FailAtFace(path, lines,
                             fmt::format("the face on line {} refers to {} {} of {}", face.line, kWhat[part], written,
                                         sizes[part]));
            }
            if (read[part] != index) {
                s_FailAtFace(path, lines, kUnmatched);
            }
            taken[part] = read[part];
        }
        if (taken[0] == kNone) {
            s_FailAtFace(path, lines, kUnmatched);
        }
        corners.push_back(ObjCorner{taken[0], taken[1], taken[2]});
    }
}

// Work allowed for ear clipping a file's faces (steps of ObjTriangulationWork, 8 to 40
// nanoseconds each on faces of 1,000 to a million corners, the most where a face's corners are
// strewn at random and each step reads far memory, and up to about 80 on faces of 8 million
// corners, whose memory lies far beyond the processor's caches): a fixed amount, and more for
// each corner of the file. Ordinary faces take 40 to 170 steps a corner (outlines with up to
// 10 % jitter up to 200,000 corners, text glyphs with their holes joined by seams, small detail
// in a large face or far from its largest coordinate, plates of holes joined by seams, a hub
// passed through again and again, long thin bands such as spirals and serpentines); rougher
// outlines more (30 % jitter: 190 at 100,000 corners, 250 at 200,000). So a file of many such
// faces loads, while a face made to cost the most is refused after at most about 10 to 13
// microseconds a corner of a face of up to a million corners (7 to 13 s for a million corners
// walking 100,000 places in shuffled rounds), and about 15 to 21 at 4 to 8 million.
constexpr std::uint64_t kTriangulationWork = std::uint64_t(1) << 25;
constexpr std::uint64_t kTriangulationWorkPerCorner = 256;

// The allowance of a file whose faces have `corners` corners in all.
std::uint64_t s_TriangulationAllowance(std::size_t corners)
{
    return kTriangulationWork + kTriangulationWorkPerCorner * corners;
}

// The file's faces as triangles, split with its triangulator, their corners welded into
// vertices and appended to `indices`; the other members are kept from face to face (the
// corners of the face at hand, as taken from its line).
struct FaceSplit {
    ObjFaceTriangulator& triangulator;
    ObjVertexWeld& weld;
    std::vector<std::uint32_t>& indices;
    std::vector<ObjCorner> corners;
    std::vector<glm::vec3> positions;
    std::vector<std::uint32_t> split;
};

// Appends the corners of the triangles of one face of 4 or more corners, `faces.corners`.
void s_SplitFace(std::string_view path, const tinyobj::attrib_t& attrib, FaceLines& lines, FaceSplit& faces)
{
    const std::span<const ObjCorner> corners = faces.corners;
    faces.positions.clear();
    for (const ObjCorner& corner : corners) {
        faces.positions.push_back(s_Element<3>(attrib.vertices, corner.position));
    }
    faces.split.clear();
    if (!faces.triangulator.Split(faces.positions, faces.split)) {
        s_FailAtFace(path, lines,
                     fmt::format("Unable to triangulate mesh data: the face on line {} ({} corners) takes more work "
                                 "to split than the file is allowed",
                                 lines.face.line, corners.size()));
    }
    for (const std::uint32_t k : faces.split) {
        faces.indices.push_back(faces.weld.Weld(corners[k]));
    }
}

// Appends the parser's faces of one shape as triangles. Its faces are matched in order with
// the file's face lines, which give each its line and its true corner count (the parser keeps
// the count in a byte), and its corners are taken as the line holds them (s_TakeCorners).
void s_Triangulate(std::string_view path, const tinyobj::attrib_t& attrib, const tinyobj::mesh_t& mesh,
                   FaceLines& lines, FaceSplit& faces)
{
    std::size_t offset = 0;
    for (const unsigned char counted : mesh.num_face_vertices) {
        if (!s_NextFace(path, lines)) {
            s_FailAtFace(path, lines, kUnmatched);
        }
        const std::size_t corners = lines.face.corners;
        if (corners % 256 != counted || corners > mesh.indices.size() - offset) {
            s_FailAtFace(path, lines, kUnmatched);
        }
        s_TakeCorners(path, attrib, lines, std::span(mesh.indices.data() + offset, corners), faces.corners);
        offset += corners;
        if (corners == 3) {
            for (const ObjCorner& corner : faces.corners) {
                faces.indices.push_back(faces.weld.Weld(corner));
            }
        } else {
            s_SplitFace(path, attrib, lines, faces);
        }
    }
    if (offset != mesh.indices.size()) {
        s_FailAtFace(path, lines, kUnmatched);
    }
}

render::MeshData s_Import(std::string_view path, std::span<const std::byte> bytes, std::uint32_t defaultMaterial)
{
    if (IsUtf16Text(bytes)) {
        s_Fail(path, "the file is UTF-16 text; OBJ files are read as ASCII or UTF-8");
    }
    bytes = SkipUtf8Mark(bytes);
    InMemoryBuffer buffer(bytes);
    std::istream stream(&buffer);
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warning;
    std::string error;
    // No material reader: the file's material libraries are not opened (nothing of them is
    // used). Faces come as written and are split into triangles here.
    if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warning, &error, &stream, nullptr, false)) {
        s_Fail(path, DescribeObjParseError(error));
    }
    std::size_t parsedCorners = 0;
    std::size_t parsedFaces = 0;
    for (const tinyobj::shape_t& shape : shapes) {
        parsedCorners += shape.mesh.indices.size();
        parsedFaces += shape.mesh.num_face_vertices.size();
    }
    // The allowance is the file's corners (those of its face lines, with which every corner
    // the parser read must match).
    ObjFaceTriangulator triangulator(s_TriangulationAllowance(parsedCorners));
    FaceLines lines{.reader = ObjFaceLineReader(bytes), .face = {}, .numbers = {}};

    render::MeshData data;
    // A face of n corners makes n - 2 triangles.
    data.indices.reserve(3 * (parsedCorners - std::min(parsedCorners, 2 * parsedFaces)));
    // Most models have about one vertex per position (or texture coordinate, or normal, whichever
    // they have most of), and none has more than one per corner.
    const std::size_t elements =
        std::max({attrib.vertices.size() / 3, attrib.texcoords.size() / 2, attrib.normals.size() / 3});
    ObjVertexWeld weld(std::min(parsedCorners, elements));
    FaceSplit split{.triangulator = triangulator, .weld = weld, .indices = data.indices};
    for (const tinyobj::shape_t& shape : shapes) {
        const std::size_t firstIndex = data.indices.size();
        s_Triangulate(path, attrib, shape.mesh, lines, split);
        if (data.indices.size() == firstIndex) {
            continue;
        }
        data.subMeshes.push_back(render::SubMeshData{
            .name = shape.name,
            .material = defaultMaterial,
            .firstIndex = static_cast<std::uint32_t>(firstIndex),
            .indexCount = static_cast<std::uint32_t>(data.indices.size() - firstIndex),
        });
    }
    if (s_NextFace(path, lines)) {
        s_FailAtFace(path, lines, kUnmatched);
    }
    if (data.indices.empty()) {
        s_Fail(path, "the file holds no triangles");
    }
    const std::vector<ObjCorner>& corners = weld.Vertices();
    if (corners.size() > std::numeric_limits<std::uint32_t>::max()) {
        s_Fail(path, "more vertices than 32-bit indices reach");
    }

    const bool hasNormals = !attrib.normals.empty();
    const bool hasUVs = !attrib.texcoords.empty();
    data.positions.reserve(corners.size());
    data.normals.reserve(hasNormals ? corners.size() : 0);
    data.uvs.reserve(hasUVs ? corners.size() : 0);
    for (const ObjCorner& corner : corners) {
        data.positions.push_back(s_Element<3>(attrib.vertices, corner.position));
        if (hasNormals) {
            data.normals.push_back(s_Element<3>(attrib.normals, corner.normal));
        }
        if (hasUVs) {
            data.uvs.push_back(s_Element<2>(attrib.texcoords, corner.uv));
        }
    }
    if (hasNormals && hasUVs) {
        render::GenerateTangents(data);
    }
    return data;
}

} // namespace

render::MeshData ObjMeshLoader::Import(std::string_view path, std::span<const std::byte> bytes,
                                       std::uint32_t defaultMaterial)
{
    return ReportAllocationFailure([&] { return s_Import(path, bytes, defaultMaterial); },
                                   [&](std::string_view what) { s_Fail(path, what); });
}

std::shared_ptr<render::Mesh> ObjMeshLoader::Load(std::string_view path, std::span<const std::byte> bytes,
                                                  AssetManager& manager)
{
    if (!m_Device) {
        s_Fail(path, "no GPU device to create the mesh on");
    }
    const std::uint32_t material = static_cast<std::uint32_t>(manager.GetMaterialLibrary().GetIndex("default"));
    const render::MeshData data = Import(path, bytes, material);
    return ReportAllocationFailure(
        [&] {
            auto mesh = std::make_shared<render::Mesh>();
            render::UploadMeshData(*m_Device, data, fmt::format("OBJ ({}): primitive local transform", path), *mesh);
            mesh->BuildAccelerationStructures(*m_Device, nullptr);
            return mesh;
        },
        [&](std::string_view what) { s_Fail(path, what); });
}

} // namespace orv::assets::loaders

#include "engine/assets/meshes/ObjMeshLoader.h"

#include "engine/assets/AssetManager.h"
#include "engine/assets/LoaderErrors.h"
#include "engine/assets/MaterialLibrary.h"
#include "engine/assets/meshes/ObjFaceLines.h"
#include "engine/assets/meshes/ObjFaceTriangulation.h"
#include "engine/assets/meshes/ObjText.h"
#include "engine/render/Mesh.h"

#include <tiny_obj_loader.h>

#include <fmt/format.h>

#include <istream>
#include <limits>
#include <stdexcept>
#include <unordered_map>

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

struct Corner {
    int position;
    int uv;
    int normal;
    bool operator==(const Corner&) const = default;
};

struct CornerHash {
    std::size_t operator()(const Corner& c) const noexcept
    {
        const auto p = static_cast<std::size_t>(c.position);
        const auto t = static_cast<std::size_t>(c.uv);
        const auto n = static_cast<std::size_t>(c.normal);
        return p ^ ((n ^ (t << 10)) << 10);
    }
};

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

// An index of a face's corner past its array is an error of the file, named with the face's
// line; -1 gives none.
template <int Width>
void s_CheckIndex(std::string_view path, const std::vector<tinyobj::real_t>& values, int index, const char* what,
                  std::size_t line)
{
    if (index >= 0 && static_cast<std::size_t>(index) >= values.size() / Width) {
        s_Fail(path,
               fmt::format("the face on line {} refers to {} {} of {}", line, what, index + 1, values.size() / Width));
    }
}

void s_CheckCorners(std::string_view path, const tinyobj::attrib_t& attrib, std::span<const tinyobj::index_t> corners,
                    std::size_t line)
{
    for (const tinyobj::index_t& corner : corners) {
        if (corner.vertex_index < 0) {
            s_Fail(path, fmt::format("a corner of the face on line {} has no position", line));
        }
        s_CheckIndex<3>(path, attrib.vertices, corner.vertex_index, "position", line);
        s_CheckIndex<2>(path, attrib.texcoords, corner.texcoord_index, "texture coordinate", line);
        s_CheckIndex<3>(path, attrib.normals, corner.normal_index, "normal", line);
    }
}

// Work allowed for ear clipping a file's faces (steps of ObjTriangulationWork, 8 to 40
// nanoseconds each, the most where a face's corners are strewn at random and each step reads
// far memory): a fixed amount, and more for each corner of the file. Ordinary faces take 40 to
// 170 steps a corner (outlines with up to 10 % jitter up to 200,000 corners, text glyphs with
// their holes joined by seams, small detail in a large face or far from its largest
// coordinate, plates of holes joined by seams, a hub passed through again and again); rougher
// outlines more (30 % jitter: 190 at 100,000 corners, 250 at 200,000). So a file of many such
// faces loads, while a face made to cost the most is refused after at most about 10
// microseconds a corner of the file (7 to 11 s for a million corners walking 100,000 places
// in shuffled rounds).
constexpr std::uint64_t kTriangulationWork = std::uint64_t(1) << 25;
constexpr std::uint64_t kTriangulationWorkPerCorner = 256;

std::uint64_t s_TriangulationAllowance(std::span<const ObjFaceLine> faceLines)
{
    std::uint64_t corners = 0;
    for (const ObjFaceLine& face : faceLines) {
        corners += face.corners;
    }
    return kTriangulationWork + kTriangulationWorkPerCorner * corners;
}

// A shape's faces as triangles, split with the file's triangulator; the other members are kept
// from face to face.
struct ShapeSplit {
    ObjFaceTriangulator& triangulator;
    std::vector<tinyobj::index_t> triangles;
    std::vector<glm::vec3> positions;
    std::vector<std::uint32_t> split;
};

// Appends the corners of the triangles of one face of 4 or more corners.
void s_SplitFace(std::string_view path, const tinyobj::attrib_t& attrib, std::span<const tinyobj::index_t> corners,
                 std::size_t line, ShapeSplit& shape)
{
    shape.positions.clear();
    for (const tinyobj::index_t& corner : corners) {
        shape.positions.push_back(s_Element<3>(attrib.vertices, corner.vertex_index));
    }
    shape.split.clear();
    if (!shape.triangulator.Split(shape.positions, shape.split)) {
        s_Fail(path, fmt::format("Unable to triangulate mesh data: the face on line {} ({} corners) takes more work "
                                 "to split than the file is allowed",
                                 line, corners.size()));
    }
    for (const std::uint32_t k : shape.split) {
        shape.triangles.push_back(corners[k]);
    }
}

// The parser's faces of one shape, as triangles. Its faces are matched in order with the
// file's face lines, which give each its line and its true corner count (the parser keeps the
// count in a byte).
std::vector<tinyobj::index_t> s_Triangulate(std::string_view path, const tinyobj::attrib_t& attrib,
                                            const tinyobj::mesh_t& mesh, std::span<const ObjFaceLine> faceLines,
                                            std::size_t& nextFace, ObjFaceTriangulator& triangulator)
{
    ShapeSplit shape{.triangulator = triangulator};
    shape.triangles.reserve(mesh.indices.size());
    std::size_t offset = 0;
    for (const unsigned char counted : mesh.num_face_vertices) {
        const std::size_t left = mesh.indices.size() - offset;
        if (nextFace == faceLines.size() || faceLines[nextFace].corners % 256 != counted ||
            faceLines[nextFace].corners > left) {
            s_Fail(path, "the parser's faces do not match the file's face lines");
        }
        const ObjFaceLine face = faceLines[nextFace++];
        const std::span<const tinyobj::index_t> corners(mesh.indices.data() + offset, face.corners);
        offset += face.corners;
        s_CheckCorners(path, attrib, corners, face.line);
        if (corners.size() == 3) {
            shape.triangles.insert(shape.triangles.end(), corners.begin(), corners.end());
        } else {
            s_SplitFace(path, attrib, corners, face.line, shape);
        }
    }
    if (offset != mesh.indices.size()) {
        s_Fail(path, "the parser's faces do not match the file's face lines");
    }
    return std::move(shape.triangles);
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
    const std::vector<ObjFaceLine> faceLines = FindObjFaceLines(bytes);
    ObjFaceTriangulator triangulator(s_TriangulationAllowance(faceLines));
    std::size_t nextFace = 0;

    render::MeshData data;
    std::unordered_map<Corner, std::uint32_t, CornerHash> vertexIds;
    std::vector<Corner> corners; // by vertex id
    for (const tinyobj::shape_t& shape : shapes) {
        const std::vector<tinyobj::index_t> indices =
            s_Triangulate(path, attrib, shape.mesh, faceLines, nextFace, triangulator);
        const std::size_t triangles = indices.size() / 3;
        if (triangles == 0) {
            continue;
        }
        const std::size_t firstIndex = data.indices.size();
        for (std::size_t i = 0; i < triangles * 3; ++i) {
            const Corner corner{indices[i].vertex_index, indices[i].texcoord_index, indices[i].normal_index};
            const auto [it, inserted] = vertexIds.try_emplace(corner, static_cast<std::uint32_t>(corners.size()));
            if (inserted) {
                corners.push_back(corner);
            }
            data.indices.push_back(it->second);
        }
        data.subMeshes.push_back(render::SubMeshData{
            .name = shape.name,
            .material = defaultMaterial,
            .firstIndex = static_cast<std::uint32_t>(firstIndex),
            .indexCount = static_cast<std::uint32_t>(data.indices.size() - firstIndex),
        });
    }
    if (nextFace != faceLines.size()) {
        s_Fail(path, "the parser's faces do not match the file's face lines");
    }
    if (data.indices.empty()) {
        s_Fail(path, "the file holds no triangles");
    }
    if (corners.size() > std::numeric_limits<std::uint32_t>::max()) {
        s_Fail(path, "more vertices than 32-bit indices reach");
    }

    const bool hasNormals = !attrib.normals.empty();
    const bool hasUVs = !attrib.texcoords.empty();
    data.positions.reserve(corners.size());
    for (const Corner& corner : corners) {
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

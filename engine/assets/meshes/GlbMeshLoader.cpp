/*
 * Turns a GLB held in memory into one render mesh. Load runs Import, which wraps s_Import: it
 * parses through s_Parse, works out world matrices, then walks the nodes in index order and
 * appends each triangle primitive of each node's mesh into a single MeshData through a shared
 * PrimitiveState. Upload then puts that data on the GPU, adds the skin's joint buffer and builds
 * acceleration structures. Vertices are stored in their primitive's own space, and each submesh
 * carries its node's world matrix. Import and Upload each run under ReportAllocationFailure, so an
 * allocation failure in either ends in glb::Fail with the file's path.
 */
#include "engine/assets/meshes/GlbMeshLoader.h"

#include "engine/assets/AssetManager.h"
#include "engine/assets/LoaderErrors.h"
#include "engine/assets/meshes/GlbFileCheck.h"
#include "engine/assets/meshes/GlbParts.h"
#include "engine/render/Mesh.h"
#include "engine/render/Skin.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/mat3x3.hpp>
#include <glm/matrix.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

namespace orv::assets::loaders {

namespace {

using glb::AccessorView;
using glb::CheckAccessor;
using glb::Source;

// The file's buffers are its binary chunk (or data URIs): nothing is read from disk.
bool s_NoFileExists(const std::string&, void*)
{
    return false;
}
std::string s_KeepPath(const std::string& path, void*)
{
    return path;
}
// Appends to the parser's error text, so its failure message names the external file it was asked
// for.
bool s_NoFileRead(std::vector<unsigned char>*, std::string* error, const std::string& path, void*)
{
    if (error) {
        *error += "external file '" + path + "' is not read";
    }
    return false;
}
bool s_NoFileWrite(std::string*, const std::string&, const std::vector<unsigned char>&, void*)
{
    return false;
}
// Embedded images stay undecoded here: the asset manager's image loaders decode them.
bool s_KeepImageBytes(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int,
                      void*)
{
    return true;
}

tinygltf::Model s_Parse(std::string_view path, std::span<const std::byte> bytes)
{
    // LoadBinaryFromMemory takes an unsigned int length, so a larger span would be cut short by
    // the cast below; for example, 2^32 + 5 bytes would be read as 5.
    if (bytes.size() > std::numeric_limits<unsigned int>::max()) {
        glb::Fail(path, fmt::format("GLB data error: {} bytes exceed the 4 GiB a GLB can hold", bytes.size()));
    }
    // Runs before the parser, so its errors are reported in place of the parser's own, or instead
    // of a silent misreading.
    glb::CheckFile(path, bytes);
    tinygltf::TinyGLTF parser;
    parser.SetFsCallbacks(tinygltf::FsCallbacks{.FileExists = s_NoFileExists,
                                                .ExpandFilePath = s_KeepPath,
                                                .ReadWholeFile = s_NoFileRead,
                                                .WriteWholeFile = s_NoFileWrite,
                                                .user_data = nullptr});
    // With this loader installed, images keep their encoded bytes, which s_TextureSlot later hands
    // to the asset manager.
    parser.SetImageLoader(s_KeepImageBytes, nullptr);
    tinygltf::Model model;
    std::string error;
    std::string warning;
    const bool parsed =
        parser.LoadBinaryFromMemory(&model, &error, &warning, reinterpret_cast<const unsigned char*>(bytes.data()),
                                    static_cast<unsigned int>(bytes.size()), "");
    if (!parsed) {
        // Strips the trailing newlines and spaces the parser leaves on its message; an empty
        // message gets a generic text instead.
        while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) {
            error.pop_back();
        }
        glb::Fail(path, fmt::format("GLB parse error: {}", error.empty() ? "not a binary glTF 2.0 file" : error));
    }
    return model;
}

glm::mat4 s_LocalMatrix(const tinygltf::Node& node)
{
    // A 16-value matrix takes precedence over translation, rotation and scale. glTF stores it
    // column-major, the same order as glm's value_ptr.
    if (node.matrix.size() == 16) {
        glm::mat4 matrix;
        for (int i = 0; i < 16; ++i) {
            glm::value_ptr(matrix)[i] = static_cast<float>(node.matrix[static_cast<std::size_t>(i)]);
        }
        return matrix;
    }
    // Builds T * R * S, so a point is scaled first, then rotated, then translated; any part that
    // is absent stays the identity.
    glm::mat4 local(1.0f);
    if (node.translation.size() == 3) {
        local = glm::translate(local, glm::vec3(node.translation[0], node.translation[1], node.translation[2]));
    }
    if (node.rotation.size() == 4) {
        // glTF gives the quaternion as x, y, z, w, but glm::quat's constructor takes w first.
        local *= glm::mat4_cast(glm::quat(static_cast<float>(node.rotation[3]), static_cast<float>(node.rotation[0]),
                                          static_cast<float>(node.rotation[1]), static_cast<float>(node.rotation[2])));
    }
    if (node.scale.size() == 3) {
        local = glm::scale(local, glm::vec3(node.scale[0], node.scale[1], node.scale[2]));
    }
    return local;
}

// World matrices from the default scene (scene 0 when none is named; every parentless node
// when the file has no scene). Nodes outside it keep the zero matrix. A node reached twice
// (the file's node graph is not a tree) keeps its first matrix.
std::vector<glm::mat4> s_WorldMatrices(const Source& source)
{
    const tinygltf::Model& model = source.model;
    const std::size_t count = model.nodes.size();
    // Nodes the traversal never reaches keep this zero matrix.
    std::vector<glm::mat4> world(count, glm::mat4(0.0f));
    std::vector<bool> reached(count, false);
    const auto checkNode = [&](int index) {
        if (index < 0 || static_cast<std::size_t>(index) >= count) {
            source.DataError(fmt::format("node {} does not exist", index));
        }
        return static_cast<std::size_t>(index);
    };
    std::vector<int> roots;
    if (!model.scenes.empty()) {
        // A file with scenes but no "scene" property has defaultScene negative, so scene 0 is
        // used.
        const int scene = model.defaultScene >= 0 ? model.defaultScene : 0;
        if (static_cast<std::size_t>(scene) >= model.scenes.size()) {
            source.DataError(fmt::format("default scene {} does not exist", scene));
        }
        roots = model.scenes[static_cast<std::size_t>(scene)].nodes;
    } else {
        // With no scenes, a root is any node that no other node lists as a child; checkNode also
        // validates every child index here.
        std::vector<bool> isChild(count, false);
        for (const tinygltf::Node& node : model.nodes) {
            for (const int child : node.children) {
                isChild[checkNode(child)] = true;
            }
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (!isChild[i]) {
                roots.push_back(static_cast<int>(i));
            }
        }
    }
    std::vector<std::pair<std::size_t, glm::mat4>> stack; // node, parent's world matrix
    // Roots are pushed in reverse so they pop in file order: for roots [2, 5], 5 is pushed first
    // and 2 is visited first.
    for (auto it = roots.rbegin(); it != roots.rend(); ++it) {
        stack.emplace_back(checkNode(*it), glm::mat4(1.0f));
    }
    while (!stack.empty()) {
        const auto [index, parent] = stack.back();
        stack.pop_back();
        // Skipping reached nodes keeps a cycle in the node graph from looping forever.
        if (reached[index]) {
            continue;
        }
        reached[index] = true;
        // Each stack entry carries its parent's world matrix, so a node's world matrix is that
        // matrix times its local one.
        world[index] = parent * s_LocalMatrix(model.nodes[index]);
        const std::vector<int>& children = model.nodes[index].children;
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            stack.emplace_back(checkNode(*it), world[index]);
        }
    }
    return world;
}

// Appends `view`'s elements (N floats each) into `stream` at `base`, padding the stream up to
// there with zeros.
template <typename Vec>
void s_AppendFloats(const AccessorView& view, std::vector<Vec>& stream, std::size_t base)
{
    // Fills any gap up to base with zeros, which happens when earlier primitives lacked this
    // stream. For example, with 10 elements, base 40 and count 5, the size becomes 45 and elements
    // 10 to 39 are zero.
    stream.resize(base + view.count, Vec(0));
    // When count is 0, stream[base] would lie one past the end.
    if (view.count > 0) {
        ReadFloats(view, glm::value_ptr(stream[base]));
    }
}

struct PrimitiveState {
    render::MeshData& data;
    // Set only when the file has at least one skin; it is both the bound that JOINTS_0 is checked
    // against and the index of the rest joint.
    std::optional<std::uint32_t> jointCount; // of the first skin, when the file has one
    bool hasTangents = false;
    bool skinned = false;
    // Vertices (first, count) of primitives without both JOINTS_0 and WEIGHTS_0.
    std::vector<std::pair<std::size_t, std::size_t>> unskinned;
};

// The accessor of attribute `name`, or -1 when the primitive has none.
int s_Attribute(const tinygltf::Primitive& primitive, const char* name)
{
    const auto it = primitive.attributes.find(name);
    return it == primitive.attributes.end() ? -1 : it->second;
}

AccessorView s_CheckAttribute(const Source& source, int accessor, std::initializer_list<int> types,
                              std::initializer_list<int> componentTypes, const char* name, std::size_t count)
{
    const AccessorView view = CheckAccessor(source, accessor, types, componentTypes, name);
    if (view.count != count) {
        source.DataError(fmt::format("{} has {} elements for {} positions", name, view.count, count));
    }
    return view;
}

void s_AppendIndices(const Source& source, const tinygltf::Primitive& primitive, std::size_t base, std::size_t count,
                     render::MeshData& data)
{
    const std::size_t first = data.indices.size();
    if (primitive.indices < 0) {
        // Without indices, the vertices are taken in order and a trailing partial triangle is
        // dropped: 7 vertices give 6 indices.
        for (std::size_t i = 0; i < count - count % 3; ++i) {
            data.indices.push_back(static_cast<std::uint32_t>(base + i));
        }
    } else {
        const AccessorView view =
            CheckAccessor(source, primitive.indices, {TINYGLTF_TYPE_SCALAR}, glb::kUnsigned, "indices");
        data.indices.resize(first + view.count);
        glb::ReadUints(view, data.indices.data() + first);
        for (std::size_t i = first; i < data.indices.size(); ++i) {
            // Each index is checked against this primitive's own vertex count before base shifts
            // it into the shared stream.
            if (data.indices[i] >= count) {
                source.DataError(
                    fmt::format("index {} is not below the primitive's {} vertices", data.indices[i], count));
            }
            data.indices[i] += static_cast<std::uint32_t>(base);
        }
        // For example, 8 indices read here keep 6.
        data.indices.resize(data.indices.size() - (data.indices.size() - first) % 3); // whole triangles only
    }
}

// A mirroring node turns the file's counter-clockwise triangles clockwise in the world: swap
// two corners of each so that they face the way they do in the file.
void s_FlipWinding(render::MeshData& data, std::size_t firstIndex)
{
    // The i + 2 bound stops the loop at the last whole triangle.
    for (std::size_t i = firstIndex; i + 2 < data.indices.size(); i += 3) {
        std::swap(data.indices[i + 1], data.indices[i + 2]);
    }
}

void s_AppendSkinning(const Source& source, const tinygltf::Primitive& primitive, std::size_t base, std::size_t count,
                      PrimitiveState& state)
{
    render::MeshData& data = state.data;
    // A primitive that has only one of the two attributes is still recorded as unskinned, even
    // though that attribute is read below.
    if (s_Attribute(primitive, "JOINTS_0") < 0 || s_Attribute(primitive, "WEIGHTS_0") < 0) {
        state.unskinned.emplace_back(base, count);
    }
    if (const int joints = s_Attribute(primitive, "JOINTS_0"); joints >= 0) {
        const AccessorView view = s_CheckAttribute(
            source, joints, {TINYGLTF_TYPE_VEC4},
            {TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT}, "JOINTS_0", count);
        // Non-empty here: s_AppendPrimitive returns before this point when count is 0.
        data.joints.resize(base + count, glm::uvec4(0));
        glb::ReadUints(view, glm::value_ptr(data.joints[base]));
        // Whenever a skin will be built, every index names one of its joints (a skin of no
        // joints takes none).
        if (state.jointCount) {
            for (std::size_t v = base; v < base + count; ++v) {
                for (int k = 0; k < 4; ++k) {
                    // All four slots are checked, including those whose weight is zero.
                    if (data.joints[v][k] >= *state.jointCount) {
                        source.DataError(fmt::format("JOINTS_0 names joint {} of a skin of {} joints",
                                                     data.joints[v][k], *state.jointCount));
                    }
                }
            }
        }
        state.skinned = true;
    }
    if (const int weights = s_Attribute(primitive, "WEIGHTS_0"); weights >= 0) {
        const AccessorView view =
            s_CheckAttribute(source, weights, {TINYGLTF_TYPE_VEC4}, glb::kFloatOrNormalized, "WEIGHTS_0", count);
        s_AppendFloats(view, data.weights, base);
        for (std::size_t v = base; v < base + count; ++v) {
            const float sum = data.weights[v].x + data.weights[v].y + data.weights[v].z + data.weights[v].w;
            // Weights are scaled to sum to 1; for example, (2, 2, 0, 0) becomes (0.5, 0.5, 0, 0).
            // A vertex whose weights sum to zero is left as it is.
            if (sum > 0.0f) {
                data.weights[v] /= sum;
            }
        }
    }
}

void s_AppendPrimitive(const Source& source, const tinygltf::Primitive& primitive, const std::string& name,
                       std::uint32_t material, const glm::mat4& world, PrimitiveState& state)
{
    render::MeshData& data = state.data;
    glb::CheckZeroAccessors(source, {{s_Attribute(primitive, "POSITION"), "POSITION"},
                                     {primitive.indices, "indices"},
                                     {s_Attribute(primitive, "NORMAL"), "NORMAL"},
                                     {s_Attribute(primitive, "TEXCOORD_0"), "TEXCOORD_0"},
                                     {s_Attribute(primitive, "TANGENT"), "TANGENT"},
                                     {s_Attribute(primitive, "JOINTS_0"), "JOINTS_0"},
                                     {s_Attribute(primitive, "WEIGHTS_0"), "WEIGHTS_0"}});
    const AccessorView positions =
        CheckAccessor(source, s_Attribute(primitive, "POSITION"), {TINYGLTF_TYPE_VEC3}, glb::kFloatOnly, "POSITION");
    // The vertex count before this primitive; it offsets this primitive's indices and locates its
    // slice in every stream.
    const std::size_t base = data.positions.size();
    const std::size_t count = positions.count;
    // The largest index, base + count - 1, must fit the 32-bit index stream.
    if (base + count > std::numeric_limits<std::uint32_t>::max()) {
        source.DataError("more vertices than 32-bit indices reach");
    }
    // Returns before any stream grows, so an empty primitive adds no submesh.
    if (count == 0) {
        return; // contributes nothing
    }
    s_AppendFloats(positions, data.positions, base);
    const std::size_t firstIndex = data.indices.size();
    // Indices are appended before the normals because GenerateNormals reads this primitive's
    // triangles.
    s_AppendIndices(source, primitive, base, count, data);

    if (const int normals = s_Attribute(primitive, "NORMAL"); normals >= 0) {
        s_AppendFloats(s_CheckAttribute(source, normals, {TINYGLTF_TYPE_VEC3}, glb::kFloatOnly, "NORMAL", count),
                       data.normals, base);
    } else {
        // Generated for this primitive's own vertices once the stream reaches them.
        // Generated for this primitive's own vertices from the file's winding, before a
        // mirror flips it: the normal matrix mirrors them along with the positions.
        data.normals.resize(base + count, glm::vec3(0.0f, 1.0f, 0.0f));
        // Only the index range added for this primitive is passed, so vertices of earlier
        // primitives keep their normals.
        render::GenerateNormals(data, firstIndex, data.indices.size() - firstIndex);
    }
    // A negative determinant of the upper 3x3 means the node mirrors; for example, a scale of (-1,
    // 1, 1) gives -1.
    if (glm::determinant(glm::mat3(world)) < 0.0f) {
        s_FlipWinding(data, firstIndex);
    }
    if (const int uvs = s_Attribute(primitive, "TEXCOORD_0"); uvs >= 0) {
        s_AppendFloats(
            s_CheckAttribute(source, uvs, {TINYGLTF_TYPE_VEC2}, glb::kFloatOrNormalized, "TEXCOORD_0", count), data.uvs,
            base);
    }
    if (const int tangents = s_Attribute(primitive, "TANGENT"); tangents >= 0) {
        const AccessorView view =
            s_CheckAttribute(source, tangents, {TINYGLTF_TYPE_VEC4}, glb::kFloatOnly, "TANGENT", count);
        // Read as vec4 because TANGENT has four components; only x, y and z are stored, and the
        // fourth (glTF's handedness sign) is not kept.
        std::vector<glm::vec4> full(count);
        glb::ReadFloats(view, glm::value_ptr(full[0]));
        data.tangents.resize(base + count, glm::vec3(0.0f));
        for (std::size_t v = 0; v < count; ++v) {
            data.tangents[base + v] = glm::vec3(full[v]);
        }
        // Once any primitive supplies tangents, no tangents are generated for any part of the
        // mesh.
        state.hasTangents = true;
    }
    s_AppendSkinning(source, primitive, base, count, state);
    // The submesh spans the indices this primitive added, after the winding flip, and keeps the
    // node's world matrix.
    data.subMeshes.push_back(render::SubMeshData{
        .name = name,
        .material = material,
        .firstIndex = static_cast<std::uint32_t>(firstIndex),
        .indexCount = static_cast<std::uint32_t>(data.indices.size() - firstIndex),
        .transform = world,
    });
}

// In a skinned mesh, the vertices of primitives that carry no skinning (no JOINTS_0 or no
// WEIGHTS_0) would have all-zero weights and collapse to the origin in every pose. They are
// bound wholly to one more joint after the skin's own, which no animation moves and whose
// matrix therefore stays the identity: they keep their bind-pose position. False when every
// primitive is skinned, or the mesh gets no weights (and so no skinning) at all.
bool s_BindToRestJoint(PrimitiveState& state)
{
    render::MeshData& data = state.data;
    // Weights or joints that were never filled mean no primitive carried them, so nothing is bound
    // to the rest joint.
    if (state.unskinned.empty() || data.joints.empty() || data.weights.empty()) {
        return false;
    }
    // jointCount is set here because this is reached only when the file has skins. Its value is
    // one past the skin's last joint, the extra joint passed to ImportSkin.
    const glm::uvec4 restJoint(*state.jointCount, 0, 0, 0);
    for (const auto& [first, count] : state.unskinned) {
        std::fill_n(data.joints.begin() + static_cast<std::ptrdiff_t>(first), count, restJoint);
        std::fill_n(data.weights.begin() + static_cast<std::ptrdiff_t>(first), count, glm::vec4(1, 0, 0, 0));
    }
    return true;
}

GlbImport s_Import(std::string_view path, std::span<const std::byte> bytes, AssetManager& manager)
{
    const tinygltf::Model model = s_Parse(path, bytes);
    const Source source{.path = path, .model = model};
    if (model.meshes.empty()) {
        glb::Fail(path, "GLB contains no meshes");
    }
    GlbImport result;
    const glb::JointMap joints = glb::MapJoints(source);
    PrimitiveState state{.data = result.data};
    if (!model.skins.empty()) {
        state.jointCount = glb::JointCount(source);
    }
    const std::vector<glm::mat4> world = s_WorldMatrices(source);
    // Nodes are walked in index order, so a mesh named by two nodes is appended twice, once with
    // each node's world matrix.
    for (std::size_t n = 0; n < model.nodes.size(); ++n) {
        const int meshIndex = model.nodes[n].mesh;
        if (meshIndex < 0) {
            continue;
        }
        if (static_cast<std::size_t>(meshIndex) >= model.meshes.size()) {
            source.DataError(fmt::format("node {} names mesh {}, which does not exist", n, meshIndex));
        }
        const tinygltf::Mesh& mesh = model.meshes[static_cast<std::size_t>(meshIndex)];
        for (const tinygltf::Primitive& primitive : mesh.primitives) {
            // The material is resolved before the mode check, so a primitive that is skipped still
            // enters its material into the library.
            const std::uint32_t material = glb::ResolveMaterial(source, primitive.material, manager);
            // Only triangle lists that have positions are taken; other modes and primitives
            // without POSITION add no geometry.
            if (primitive.mode != TINYGLTF_MODE_TRIANGLES || s_Attribute(primitive, "POSITION") < 0) {
                continue;
            }
            s_AppendPrimitive(source, primitive, mesh.name, material, world[n], state);
        }
    }
    render::MeshData& data = result.data;
    if (data.positions.empty()) {
        glb::Fail(path, "GLB contains no usable geometry");
    }
    data.PadStreams();
    // Tangents are generated only when no primitive supplied them and some UVs exist.
    if (!state.hasTangents && !data.uvs.empty()) {
        render::GenerateTangents(data);
    }
    // A skin is built only when the file has skins and at least one primitive supplied JOINTS_0.
    if (!model.skins.empty() && state.skinned) {
        const bool restJoint = s_BindToRestJoint(state);
        result.skin = glb::ImportSkin(source, joints, restJoint);
    }
    return result;
}

} // namespace

GlbImport::GlbImport() = default;
GlbImport::~GlbImport() = default;
GlbImport::GlbImport(GlbImport&&) noexcept = default;

GlbImport GlbMeshLoader::Import(std::string_view path, std::span<const std::byte> bytes, AssetManager& manager)
{
    return ReportAllocationFailure([&] { return s_Import(path, bytes, manager); },
                                   [&](std::string_view what) { glb::Fail(path, what); });
}

std::shared_ptr<render::Mesh> GlbMeshLoader::Upload(gpu::Device& device, std::string_view path, GlbImport&& import)
{
    auto mesh = std::make_shared<render::Mesh>();
    render::UploadMeshData(device, import.data, fmt::format("GLB ({}): primitive local transform", path), *mesh);
    // The skin is attached only when the uploaded mesh has a joints stream.
    if (import.skin && mesh->joints) {
        import.skin->CreateJointBuffer(device, fmt::format("GLB ({}): joint matrices", path));
        mesh->skin = std::move(import.skin);
    }
    mesh->BuildAccelerationStructures(device, nullptr);
    return mesh;
}

std::shared_ptr<render::Mesh> GlbMeshLoader::Load(std::string_view path, std::span<const std::byte> bytes,
                                                  AssetManager& manager)
{
    // Checked before anything is parsed, so a missing device fails without reading the file.
    if (!m_Device) {
        glb::Fail(path, "no GPU device to create the mesh on");
    }
    GlbImport import = Import(path, bytes, manager);
    return ReportAllocationFailure([&] { return Upload(*m_Device, path, std::move(import)); },
                                   [&](std::string_view what) { glb::Fail(path, what); });
}

} // namespace orv::assets::loaders

#pragma once

// Small binary glTF files for the mesh loader's tests, assembled with the shared GLB builder.

#include "tools/sample-production/GlbBuilder.h"

#include <tiny_gltf.h>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace glb_test {

using Bytes = std::vector<std::byte>;

using GlbBuilder = tarnel::tools::GlbBuilder;

inline std::vector<double> Doubles(const glm::vec3& v)
{
    return {v.x, v.y, v.z};
}

inline std::vector<double> Doubles(const glm::quat& q)
{
    return {q.x, q.y, q.z, q.w};
}

// A column of three joints along +y (root, middle, leaf at y = 0, 1, 2), listed child first in
// the skin (leaf, middle, root), skinning a vertical strip of triangles: one vertex ring per
// joint, each bound fully to its joint. Two animations: "still" moves no joint (it drives a
// node outside the skin); "bend" moves the root by translation (LINEAR), turns the middle
// (STEP) and scales the leaf (CUBICSPLINE).
struct SkinnedColumn {
    // Joint order in the skin: leaf, middle, root.
    static constexpr std::uint32_t kLeaf = 0;
    static constexpr std::uint32_t kMiddle = 1;
    static constexpr std::uint32_t kRoot = 2;

    // With `unskinnedPrimitive`, the column's mesh has a second primitive without JOINTS_0 and
    // WEIGHTS_0: one triangle (vertices 6 to 8) at x = 5 to 6.
    static Bytes Write(bool inverseBindMatrices = true, bool unskinnedPrimitive = false)
    {
        GlbBuilder b;
        // Two vertices per joint height (x = 0 and x = 1): six vertices, four triangles.
        const std::vector<glm::vec3> positions{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 2, 0}, {1, 2, 0}};
        const std::vector<std::uint32_t> indices{0, 1, 3, 0, 3, 2, 2, 3, 5, 2, 5, 4};
        tinygltf::Primitive primitive = b.Triangles(positions, indices);
        const std::vector<std::uint16_t> joints{kRoot,   0, 0, 0, kRoot, 0, 0, 0, kMiddle, 0, 0, 0,
                                                kMiddle, 0, 0, 0, kLeaf, 0, 0, 0, kLeaf,   0, 0, 0};
        primitive.attributes["JOINTS_0"] =
            b.Accessor(joints, TINYGLTF_TYPE_VEC4, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT);
        // Weights summing to 2 on the first vertex: the loader normalises them.
        const std::vector<glm::vec4> weights{{2, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0},
                                             {1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}};
        primitive.attributes["WEIGHTS_0"] = b.Accessor(weights, TINYGLTF_TYPE_VEC4);
        std::vector<tinygltf::Primitive> primitives{primitive};
        if (unskinnedPrimitive) {
            primitives.push_back(b.Triangles({{5, 0, 0}, {6, 0, 0}, {5, 1, 0}}, {0, 1, 2}));
        }
        const int mesh = b.Mesh("column", primitives);

        b.Node("skinned", mesh);
        const int root = b.Node("root");
        const int middle = b.Node("middle", -1, false);
        const int leaf = b.Node("leaf", -1, false);
        const int outside = b.Node("outside");
        b.model.nodes[static_cast<std::size_t>(root)].children = {middle};
        b.model.nodes[static_cast<std::size_t>(middle)].children = {leaf};
        b.model.nodes[static_cast<std::size_t>(middle)].translation = {0, 1, 0};
        // The leaf is given as a matrix: translate (0, 1, 0), scale 2 on x.
        b.model.nodes[static_cast<std::size_t>(leaf)].matrix = {2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1};
        b.model.nodes[0].skin = 0;

        tinygltf::Skin skin;
        skin.name = "column";
        skin.joints = {leaf, middle, root};
        if (inverseBindMatrices) {
            // Inverse of each joint's bind global matrix (translations 2, 1, 0 along y;
            // the leaf's x scale of 2 included).
            const std::vector<glm::mat4> inverse{glm::inverse(glm::mat4(glm::vec4(2, 0, 0, 0), glm::vec4(0, 1, 0, 0),
                                                                        glm::vec4(0, 0, 1, 0), glm::vec4(0, 2, 0, 1))),
                                                 glm::inverse(glm::mat4(glm::vec4(1, 0, 0, 0), glm::vec4(0, 1, 0, 0),
                                                                        glm::vec4(0, 0, 1, 0), glm::vec4(0, 1, 0, 1))),
                                                 glm::mat4(1.0f)};
            skin.inverseBindMatrices = b.Accessor(inverse, TINYGLTF_TYPE_MAT4);
        }
        b.model.skins.push_back(skin);

        tinygltf::Animation still;
        still.name = "still";
        AddChannel(b, still, outside, "translation", "LINEAR", {0.0f, 1.0f},
                   std::vector<glm::vec3>{{0, 0, 0}, {1, 1, 1}});
        b.model.animations.push_back(still);

        tinygltf::Animation bend;
        bend.name = "bend";
        AddChannel(b, bend, root, "translation", "LINEAR", {0.0f, 2.0f}, std::vector<glm::vec3>{{0, 0, 0}, {4, 0, 0}});
        const glm::quat q0(1, 0, 0, 0);
        const glm::quat q1 = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 0, 1));
        AddChannel(b, bend, middle, "rotation", "STEP", {0.0f, 1.0f},
                   std::vector<glm::vec4>{{q0.x, q0.y, q0.z, q0.w}, {q1.x, q1.y, q1.z, q1.w}});
        // Cubic spline: (in-tangent, value, out-tangent) per key; tangents are decoys.
        AddChannel(b, bend, leaf, "scale", "CUBICSPLINE", {0.0f, 1.0f},
                   std::vector<glm::vec3>{{9, 9, 9}, {2, 1, 1}, {9, 9, 9}, {7, 7, 7}, {2, 3, 1}, {7, 7, 7}});
        // A morph-weight channel is skipped.
        AddChannel(b, bend, leaf, "weights", "LINEAR", {0.0f, 1.0f}, std::vector<glm::vec3>{{0, 0, 0}, {1, 1, 1}});
        b.model.animations.push_back(bend);
        return b.Write();
    }

    template <typename Value>
    static void AddChannel(GlbBuilder& b, tinygltf::Animation& animation, int node, const std::string& path,
                           const std::string& interpolation, const std::vector<float>& times,
                           const std::vector<Value>& values)
    {
        b.Channel(animation, node, path, interpolation, times, values);
    }
};

} // namespace glb_test

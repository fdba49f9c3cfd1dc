#pragma once

// A GLB file of one square of side 2 in the xy plane around the origin, normal +z, with a
// non-metallic material of base colour (0.8, 0.2, 0.2) named `materialName`.

#include "assets/meshes/GlbTestFiles.h"

namespace tarnel::common::test {

inline glb_test::Bytes RedSquareGlb(const std::string& materialName)
{
    glb_test::GlbBuilder b;
    const int material = b.Material(materialName, {0.8f, 0.2f, 0.2f});
    b.model.materials[static_cast<std::size_t>(material)].pbrMetallicRoughness.metallicFactor = 0.0;
    tinygltf::Primitive square =
        b.Triangles({{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}}, {0, 1, 2, 0, 2, 3}, material);
    square.attributes["NORMAL"] = b.Accessor(std::vector<glm::vec3>(4, glm::vec3(0, 0, 1)), TINYGLTF_TYPE_VEC3);
    b.Node("square", b.Mesh("square", {square}));
    return b.Write();
}

} // namespace tarnel::common::test

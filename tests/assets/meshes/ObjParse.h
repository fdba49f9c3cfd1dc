#pragma once

// The OBJ parser run by itself on a file's text, as the OBJ tests and benchmark hold the
// loader against it, and the loader's CPU half on a file's text.

#include "engine/assets/meshes/ObjMeshLoader.h"

#include <tiny_obj_loader.h>

#include <istream>
#include <span>
#include <string>
#include <vector>

namespace orv::assets::test {

struct ParsedObj {
    bool parsed = false;
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
};

// `triangulate`: with the parser's own split of faces into triangles. The parser reads the text
// where it is, as the loader has it read its bytes.
inline ParsedObj ParseObj(const std::string& text, bool triangulate)
{
    InMemoryBuffer buffer(std::as_bytes(std::span(text.data(), text.size())));
    std::istream stream(&buffer);
    ParsedObj obj;
    std::vector<tinyobj::material_t> materials;
    std::string warning;
    std::string error;
    obj.parsed =
        tinyobj::LoadObj(&obj.attrib, &obj.shapes, &materials, &warning, &error, &stream, nullptr, triangulate);
    return obj;
}

// The material the OBJ tests give every sub-mesh.
constexpr std::uint32_t kDefaultMaterial = 7;

inline render::MeshData Import(const std::string& text, const std::string& path = "/m.obj")
{
    return loaders::ObjMeshLoader::Import(path, std::as_bytes(std::span(text.data(), text.size())), kDefaultMaterial);
}

} // namespace orv::assets::test

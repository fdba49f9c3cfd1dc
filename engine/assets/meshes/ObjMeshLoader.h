#pragma once

#include "engine/assets/IAssetLoader.h"
#include "engine/render/MeshData.h"

#include <cstddef>
#include <memory>
#include <span>
#include <streambuf>
#include <string_view>

// A read-only stream buffer over bytes held elsewhere, so that a parser can read them as a
// std::istream without a copy. Positions outside the bytes are refused (the stream fails).
class InMemoryBuffer final : public std::streambuf {
public:
    explicit InMemoryBuffer(std::span<const std::byte> bytes);
    ~InMemoryBuffer() override;

protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
};

namespace orv::assets::loaders {

// ".obj" (Wavefront OBJ text): one sub-mesh per object or group, vertices welded by their
// (position, texture coordinate, normal) index triple across the file, every sub-mesh drawn
// with the "default" material and the identity transform, no skin. Normals and texture
// coordinates only when the file has them (a face corner without one reads zeros); tangents
// when it has both. A face of more corners is split into n - 2 triangles over all its corners,
// as the OBJ parser splits it where that split is sound, and by ear clipping in the face's plane
// where not (ObjFaceTriangulation.h); no face is refused for its shape, only one whose split
// takes more work than the file is allowed, naming its line. A parse error names its line, and
// so does an index out of range, or one the parser would read as another (past its 32-bit
// range, or no whole number: ObjFaceLines.h); an empty texture coordinate or normal ("1/")
// is none. UTF-16 text is refused as such, and a UTF-8 byte order mark is skipped.
// Failures throw std::runtime_error "ObjMeshLoader: <what> ('<path>')".
class ObjMeshLoader final : public IAssetLoader<render::Mesh> {
public:
    explicit ObjMeshLoader(gpu::Device* device) : m_Device(device) {}

    bool CanLoad(std::string_view extension) const override { return extension == ".obj"; }
    std::shared_ptr<render::Mesh> Load(std::string_view path, std::span<const std::byte> bytes,
                                       AssetManager& manager) override;

    // The CPU half of Load: parse, weld, generate tangents. `defaultMaterial` is given to
    // every sub-mesh.
    static render::MeshData Import(std::string_view path, std::span<const std::byte> bytes,
                                   std::uint32_t defaultMaterial);

private:
    gpu::Device* m_Device;
};

} // namespace orv::assets::loaders

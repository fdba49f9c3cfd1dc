#pragma once

#include "engine/assets/IAssetLoader.h"
#include "engine/render/MeshData.h"

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace orv::render {
class Mesh;
class Skin;
} // namespace orv::render

namespace orv::assets::loaders {

// What a ".glb" file turns into before anything reaches the GPU (embedded textures aside,
// which are images of the asset manager): the geometry and, for a skinned file, the skin of
// its first skin and all its animations (no joint buffer yet).
struct GlbImport {
    GlbImport();
    ~GlbImport();
    GlbImport(GlbImport&&) noexcept;

    render::MeshData data;
    std::unique_ptr<render::Skin> skin;
};

// ".glb" (binary glTF 2.0): every triangle primitive of every mesh node in one set of streams,
// one sub-mesh per primitive placed by its node's world matrix, glTF materials registered in
// the material library, embedded textures loaded as images, and the first skin with every
// animation. Every size and index of the file is checked before use. Failures throw
// std::runtime_error "GlbMeshLoader: <what> ('<path>')", what being "GLB data error: ...",
// "GLB parse error: ...", "GLB contains no meshes" or "GLB contains no usable geometry".
class GlbMeshLoader final : public IAssetLoader<render::Mesh> {
public:
    explicit GlbMeshLoader(gpu::Device* device) : m_Device(device) {}

    bool CanLoad(std::string_view extension) const override { return extension == ".glb"; }
    std::shared_ptr<render::Mesh> Load(std::string_view path, std::span<const std::byte> bytes,
                                       AssetManager& manager) override;

    // The CPU half of Load: parse, geometry, materials, textures and skin.
    static GlbImport Import(std::string_view path, std::span<const std::byte> bytes, AssetManager& manager);
    // The GPU half: buffers, joint-matrix buffer and acceleration structures.
    static std::shared_ptr<render::Mesh> Upload(gpu::Device& device, std::string_view path, GlbImport&& import);

private:
    gpu::Device* m_Device;
};

} // namespace orv::assets::loaders

// glTF materials and their embedded textures, entered into the material library.

#include "engine/assets/AssetManager.h"
#include "engine/assets/MaterialLibrary.h"
#include "engine/assets/meshes/GlbParts.h"
#include "engine/gpu/Image.h"

#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <span>

namespace orv::assets::loaders::glb {

namespace {

// Images without a name are numbered over the whole run.
std::atomic<std::uint32_t> s_UnnamedImages{0};

// The bindless slot of the image of texture `textureIndex`, loading it through the manager;
// -1 for no texture or an image that is not stored in the file.
std::int32_t s_TextureSlot(const Source& source, int textureIndex, AssetManager& manager)
{
    // A negative index means the slot has no texture.
    if (textureIndex < 0) {
        return -1;
    }
    const tinygltf::Model& model = source.model;
    if (static_cast<std::size_t>(textureIndex) >= model.textures.size()) {
        source.DataError(fmt::format("texture {} does not exist", textureIndex));
    }
    const int imageIndex = model.textures[static_cast<std::size_t>(textureIndex)].source;
    if (imageIndex < 0) {
        return -1;
    }
    if (static_cast<std::size_t>(imageIndex) >= model.images.size()) {
        source.DataError(fmt::format("texture {} names image {}, which does not exist", textureIndex, imageIndex));
    }
    const tinygltf::Image& image = model.images[static_cast<std::size_t>(imageIndex)];
    // The name is chosen before the bufferView test, so the shared counter also advances for
    // images that are skipped below. An unnamed image named by two textures gets two different
    // names.
    std::string name = image.name.empty() ? fmt::format("unnamed_{}", s_UnnamedImages++) : image.name;
    if (image.bufferView < 0) {
        return -1; // only images stored in the file are loaded
    }
    // The MIME type only adds a suffix to the key; any other type leaves the name without one.
    if (image.mimeType == "image/jpeg") {
        name += ".jpg";
    } else if (image.mimeType == "image/png") {
        name += ".png";
    }
    // The parser checked that the view and its buffer exist; the range is checked here.
    const tinygltf::BufferView& view = model.bufferViews[static_cast<std::size_t>(image.bufferView)];
    const std::vector<unsigned char>& buffer = model.buffers[static_cast<std::size_t>(view.buffer)].data;
    // The offset is compared first, so that the subtraction cannot wrap. For example, a buffer of
    // 100 bytes with offset 90 and length 20 fails, since 20 > 100 - 90.
    if (view.byteOffset > buffer.size() || view.byteLength > buffer.size() - view.byteOffset) {
        source.DataError(fmt::format("image {} lies outside its buffer", imageIndex));
    }
    // Keyed by the GLB's path and the image name, so textures that share a named image in one file
    // share one load.
    const std::string key = fmt::format("{}/tarnel_recurse/{}", source.path, name);
    gpu::Image* loaded = nullptr;
    // An image already held under the key is reused instead of being decoded again.
    if (manager.Contains(key)) {
        loaded = manager.Find<gpu::Image>(key).value_or(nullptr);
    } else {
        const auto* bytes = reinterpret_cast<const std::byte*>(buffer.data() + view.byteOffset);
        loaded = manager.LoadFromMemory<gpu::Image>(key, std::span(bytes, view.byteLength),
                                                    std::filesystem::file_time_type::min());
    }
    // The slot is the index of the image's bindless handle; an image that could not be found or
    // loaded gives -1.
    return loaded ? loaded->GetBindlessHandle().index : -1;
}

glm::vec3 s_Vec3(const std::vector<double>& values, glm::vec3 fallback)
{
    // Only the first three values are taken, so the alpha of a four-value baseColorFactor is
    // dropped; fewer than three values give the fallback.
    return values.size() >= 3 ? glm::vec3(values[0], values[1], values[2]) : fallback;
}

Material s_BuildMaterial(const Source& source, const tinygltf::Material& gltf, AssetManager& manager)
{
    const tinygltf::PbrMetallicRoughness& pbr = gltf.pbrMetallicRoughness;
    Material material;
    material.baseColor.value = s_Vec3(pbr.baseColorFactor, glm::vec3(1.0f));
    material.baseColor.textureIndex = s_TextureSlot(source, pbr.baseColorTexture.index, manager);
    // Roughness goes in y and metallic in z, the green and blue channels glTF uses for the
    // metallicRoughness texture.
    material.metalRough.value =
        glm::vec3(0.0f, static_cast<float>(pbr.roughnessFactor), static_cast<float>(pbr.metallicFactor));
    material.metalRough.textureIndex = s_TextureSlot(source, pbr.metallicRoughnessTexture.index, manager);
    // The constant normal is the tangent-space up vector (0, 0, 1).
    material.normal.value = glm::vec3(0.0f, 0.0f, 1.0f);
    material.normal.textureIndex = s_TextureSlot(source, gltf.normalTexture.index, manager);
    material.emissive.value = s_Vec3(gltf.emissiveFactor, glm::vec3(0.0f));
    material.emissive.textureIndex = s_TextureSlot(source, gltf.emissiveTexture.index, manager);
    material.registered = true;
    return material;
}

} // namespace

std::uint32_t ResolveMaterial(const Source& source, int index, AssetManager& manager)
{
    MaterialLibrary& library = manager.GetMaterialLibrary();
    // A primitive with no material gets the library's "default" entry.
    if (index < 0) {
        return static_cast<std::uint32_t>(library.GetIndex("default"));
    }
    if (static_cast<std::size_t>(index) >= source.model.materials.size()) {
        source.DataError(fmt::format("material {} does not exist", index));
    }
    const tinygltf::Material& gltf = source.model.materials[static_cast<std::size_t>(index)];
    // A named material is keyed by its name alone, so materials of the same name in different
    // files share whichever was added first.
    const std::string key = gltf.name.empty() ? fmt::format("{}#material{}", source.path, index) : gltf.name;
    if (library.Contains(key)) {
        return static_cast<std::uint32_t>(library.GetIndex(key));
    }
    // The material is built, and its textures loaded, only the first time its key is seen.
    return static_cast<std::uint32_t>(library.Add(key, s_BuildMaterial(source, gltf, manager)));
}

} // namespace orv::assets::loaders::glb

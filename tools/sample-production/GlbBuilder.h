#pragma once

// Assembles small binary glTF files as a tinygltf model and writes them with tinygltf's own
// writer: the sample production's meshes and the mesh loader's test files.

#include <tiny_gltf.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <glm/glm.hpp>

namespace tarnel::tools {

using GlbBytes = std::vector<std::byte>;

class GlbBuilder {
public:
    GlbBuilder()
    {
        model.asset.version = "2.0";
        model.buffers.emplace_back();
        model.scenes.emplace_back();
        model.defaultScene = 0;
    }

    // Appends `values` to the binary buffer (4-byte aligned) behind a new view and accessor.
    template <typename T>
    int Accessor(const std::vector<T>& values, int type, int componentType = TINYGLTF_COMPONENT_TYPE_FLOAT)
    {
        const int view = View(values.data(), values.size() * sizeof(T));
        tinygltf::Accessor accessor;
        accessor.bufferView = view;
        accessor.type = type;
        accessor.componentType = componentType;
        accessor.count = values.size() * sizeof(T) / ElementSize(type, componentType);
        model.accessors.push_back(accessor);
        return static_cast<int>(model.accessors.size()) - 1;
    }

    int View(const void* data, std::size_t size)
    {
        std::vector<unsigned char>& buffer = model.buffers[0].data;
        buffer.resize((buffer.size() + 3) & ~std::size_t{3});
        tinygltf::BufferView view;
        view.buffer = 0;
        view.byteOffset = buffer.size();
        view.byteLength = size;
        const auto* bytes = static_cast<const unsigned char*>(data);
        buffer.insert(buffer.end(), bytes, bytes + size);
        model.bufferViews.push_back(view);
        return static_cast<int>(model.bufferViews.size()) - 1;
    }

    // A mesh of one primitive per attribute set; returns the mesh index.
    int Mesh(const std::string& name, std::vector<tinygltf::Primitive> primitives)
    {
        tinygltf::Mesh mesh;
        mesh.name = name;
        mesh.primitives = std::move(primitives);
        model.meshes.push_back(mesh);
        return static_cast<int>(model.meshes.size()) - 1;
    }

    // A triangle primitive over `positions` (and `indices` when not empty).
    tinygltf::Primitive Triangles(const std::vector<glm::vec3>& positions,
                                  const std::vector<std::uint32_t>& indices = {}, int material = -1)
    {
        tinygltf::Primitive primitive;
        primitive.mode = TINYGLTF_MODE_TRIANGLES;
        primitive.material = material;
        primitive.attributes["POSITION"] = Accessor(positions, TINYGLTF_TYPE_VEC3);
        if (!indices.empty()) {
            primitive.indices = Accessor(indices, TINYGLTF_TYPE_SCALAR, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT);
        }
        return primitive;
    }

    // A node (a root of the scene when `root`), optionally with a mesh.
    int Node(const std::string& name, int mesh = -1, bool root = true)
    {
        tinygltf::Node node;
        node.name = name;
        node.mesh = mesh;
        model.nodes.push_back(node);
        const int index = static_cast<int>(model.nodes.size()) - 1;
        if (root) {
            model.scenes[0].nodes.push_back(index);
        }
        return index;
    }

    int Material(const std::string& name, glm::vec3 baseColor = glm::vec3(1.0f))
    {
        tinygltf::Material material;
        material.name = name;
        material.pbrMetallicRoughness.baseColorFactor = {baseColor.r, baseColor.g, baseColor.b, 1.0};
        model.materials.push_back(material);
        return static_cast<int>(model.materials.size()) - 1;
    }

    // An animation channel of `node` over keyframe times and values (vec3 or vec4 outputs; a
    // cubic spline gives in-tangent, value and out-tangent per key).
    template <typename Value>
    void Channel(tinygltf::Animation& animation, int node, const std::string& path, const std::string& interpolation,
                 const std::vector<float>& times, const std::vector<Value>& values)
    {
        tinygltf::AnimationSampler sampler;
        sampler.input = Accessor(times, TINYGLTF_TYPE_SCALAR);
        sampler.output = Accessor(values, sizeof(Value) == 12 ? TINYGLTF_TYPE_VEC3 : TINYGLTF_TYPE_VEC4);
        sampler.interpolation = interpolation;
        animation.samplers.push_back(sampler);
        tinygltf::AnimationChannel channel;
        channel.sampler = static_cast<int>(animation.samplers.size()) - 1;
        channel.target_node = node;
        channel.target_path = path;
        animation.channels.push_back(channel);
    }

    // A texture over a PNG image stored in the binary buffer; returns the texture index.
    int PngTexture(const std::string& name, const std::vector<unsigned char>& png)
    {
        tinygltf::Image image;
        image.name = name;
        image.mimeType = "image/png";
        image.bufferView = View(png.data(), png.size());
        model.images.push_back(image);
        tinygltf::Texture texture;
        texture.source = static_cast<int>(model.images.size()) - 1;
        model.textures.push_back(texture);
        return static_cast<int>(model.textures.size()) - 1;
    }

    GlbBytes Write()
    {
        std::ostringstream out;
        tinygltf::TinyGLTF writer;
        writer.WriteGltfSceneToStream(&model, out, false, true);
        const std::string text = out.str();
        GlbBytes bytes(text.size());
        std::memcpy(bytes.data(), text.data(), text.size());
        return bytes;
    }

    tinygltf::Model model;

private:
    static std::size_t ElementSize(int type, int componentType)
    {
        const std::size_t component =
            componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE || componentType == TINYGLTF_COMPONENT_TYPE_BYTE ? 1
            : componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT || componentType == TINYGLTF_COMPONENT_TYPE_SHORT
                ? 2
                : 4;
        return component * static_cast<std::size_t>(tinygltf::GetNumComponentsInType(static_cast<std::uint32_t>(type)));
    }
};

} // namespace tarnel::tools

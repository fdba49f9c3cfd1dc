#pragma once

#include <string_view>

// The asset types the manager hands out. They belong to other areas; the manager only
// stores and returns pointers to them, so declarations are enough here.
namespace orv::gpu {
class Device;
class Image;
} // namespace orv::gpu

namespace orv::render {
class Mesh;
class Font;
class Terrain;
} // namespace orv::render

namespace orv::audio {
class AudioSystem;
struct SoundHandle;
} // namespace orv::audio

namespace orv::assets {

// What the cache records about the kind of an asset. Every kind has exactly one of these
// objects (a static member of its traits), so its address identifies the kind.
struct AssetKindInfo {
    std::string_view name; // for messages: "image", "mesh", ...
};

using AssetKind = const AssetKindInfo*;

// Specialise with `static constexpr AssetKindInfo info{"name"};` to make T loadable through
// the manager. The five kinds of the player are declared below.
template <typename T>
struct AssetKindTraits;

template <>
struct AssetKindTraits<gpu::Image> {
    static constexpr AssetKindInfo info{"image"};
};
template <>
struct AssetKindTraits<audio::SoundHandle> {
    static constexpr AssetKindInfo info{"sound"};
};
template <>
struct AssetKindTraits<render::Mesh> {
    static constexpr AssetKindInfo info{"mesh"};
};
template <>
struct AssetKindTraits<render::Font> {
    static constexpr AssetKindInfo info{"font"};
};
template <>
struct AssetKindTraits<render::Terrain> {
    static constexpr AssetKindInfo info{"terrain"};
};

template <typename T>
constexpr AssetKind KindOf()
{
    return &AssetKindTraits<T>::info;
}

} // namespace orv::assets

#pragma once

#include "engine/assets/AssetKinds.h"

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

namespace orv::assets {

class AssetManager;

// The part of a loader the manager needs without knowing the asset type.
class AssetLoaderBase {
public:
    virtual ~AssetLoaderBase() = default;
    // The extension with its dot (".png"); loaders compare exactly and case-sensitively.
    virtual bool CanLoad(std::string_view extension) const = 0;
};

// A loader of one asset kind. Load receives the whole file; it copies what it keeps. The path
// serves debug names, messages and derived paths; the manager lets a loader load further
// assets. A loader may return an empty pointer: the manager then caches null for the path.
template <typename T>
class IAssetLoader : public AssetLoaderBase {
public:
    virtual std::shared_ptr<T> Load(std::string_view path, std::span<const std::byte> bytes, AssetManager& manager) = 0;
    // Release hook for loaders that keep outside state per asset; the manager never calls it.
    virtual void Unload(T& /*asset*/) {}
};

} // namespace orv::assets

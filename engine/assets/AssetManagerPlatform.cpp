#include "engine/assets/AssetManager.h"

#include "engine/platform/Platform.h"

#include <stdexcept>

namespace orv::assets {

namespace {

platform::Vfs& VfsOf(platform::Platform* platform)
{
    if (!platform) {
        throw std::invalid_argument("AssetManager: no platform to read files from");
    }
    return platform->GetVfs();
}

} // namespace

// Its own file: only this constructor needs the platform object.
AssetManager::AssetManager(const AssetManagerDesc& desc) : AssetManager(VfsOf(desc.platform), desc)
{}

} // namespace orv::assets

/*
 * Turns a virtual-file-system path into a cached, kind-checked asset. Load and LoadFromMemory (in
 * the header) read through m_ReadFile and m_LastWriteTime, pick a loader from the per-kind lists
 * in m_LoaderLists, and hand the result to m_Store. m_Cache maps each key to the asset, its kind
 * and its file's write time; m_FindCurrent drops entries whose file has changed and settled. Every
 * asset a reload or re-store replaces passes through m_Release to the deferred-release hook
 * instead of being destroyed on the spot.
 */
#include "engine/assets/AssetManager.h"

#include "engine/assets/GpuUpload.h"
#include "engine/assets/MaterialLibrary.h"
#include "engine/assets/meshes/GlbMeshLoader.h"
#include "engine/assets/images/ImageLoaders.h"
#include "engine/assets/meshes/ObjMeshLoader.h"
#include "engine/assets/sounds/SoundLoader.h"
#include "engine/assets/terrain/TerrainLoader.h"
#include "engine/assets/fonts/TtfFontLoader.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

namespace orv::assets {

namespace {

// A change younger than this may still be in progress: the file is reloaded once it has
// stayed untouched this long.
constexpr auto kReloadSettleTime = std::chrono::milliseconds(500);

} // namespace

// The base is constructed first, so this->error() already returns the moved-in VfsError when
// m_Message is formatted.
AssetFileError::AssetFileError(std::string_view path, platform::VfsError error)
    : std::bad_expected_access<platform::VfsError>(std::move(error)),
      m_Message(fmt::format("AssetManager: cannot read '{}': {}", path, this->error().message))
{}

AssetManager::AssetManager(platform::Vfs& vfs, const AssetManagerDesc& desc)
    : m_Vfs(&vfs), m_Device(desc.device), m_Audio(desc.audio),
      m_DeferRelease(desc.deferRelease ? desc.deferRelease : DeviceDeferredRelease(desc.device)), m_Cache(8)
{
    m_Cache.max_load_factor(1.0f);
    // Creating the five lists up front fixes their order and means the sound list exists even
    // without an audio system; with no sound loader, Load of a sound finds an empty list and
    // throws "no loader".
    for (AssetKind kind : {KindOf<render::Terrain>(), KindOf<render::Font>(), KindOf<render::Mesh>(),
                           KindOf<audio::SoundHandle>(), KindOf<gpu::Image>()}) {
        m_LoaderLists.push_back(LoaderList{kind, {}});
    }
    // Runs before m_Materials exists; the default loaders are given only the device or the audio
    // system.
    m_RegisterDefaultLoaders();
    m_Materials = std::make_unique<MaterialLibrary>();
}

AssetManager::~AssetManager()
{
    // Assets first (they may refer to what the loaders hold), then the loaders, the image list
    // first; the material library goes last with its member.
    m_Cache.clear();
    while (!m_LoaderLists.empty()) {
        m_LoaderLists.pop_back();
    }
}

// Within a kind, the first loader whose CanLoad accepts the extension wins, so the three image
// loaders are asked in the order they are registered here.
void AssetManager::m_RegisterDefaultLoaders()
{
    // Images, terrain, meshes, fonts, then sounds (only with an audio system).
    RegisterLoader<gpu::Image>(std::make_unique<loaders::StbImageLoader>(m_Device));
    RegisterLoader<gpu::Image>(std::make_unique<loaders::ExrImageLoader>(m_Device));
    RegisterLoader<gpu::Image>(std::make_unique<loaders::TerrainTileLoader>(m_Device));
    RegisterLoader<render::Terrain>(std::make_unique<loaders::TerrainLoader>(m_Device));
    RegisterLoader<render::Mesh>(std::make_unique<loaders::ObjMeshLoader>(m_Device));
    RegisterLoader<render::Mesh>(std::make_unique<loaders::GlbMeshLoader>(m_Device));
    RegisterLoader<render::Font>(std::make_unique<loaders::TtfFontLoader>(m_Device));
    if (m_Audio != nullptr) {
        RegisterLoader<audio::SoundHandle>(std::make_unique<loaders::AudioNativeLoader>(m_Audio));
    }
}

// Matches a path cached as any kind and does no staleness check.
bool AssetManager::Contains(std::string_view path) const
{
    return m_Cache.find(path) != m_Cache.end();
}

MaterialLibrary& AssetManager::GetMaterialLibrary()
{
    return *m_Materials;
}

// Kinds are compared by address, one AssetKindInfo per kind, so a path cached as another kind
// throws here for Find, Load and LoadFromMemory alike.
const AssetManager::CacheEntry* AssetManager::m_FindEntry(std::string_view key, AssetKind kind) const
{
    const auto it = m_Cache.find(key);
    if (it == m_Cache.end()) {
        return nullptr;
    }
    if (it->second.kind != kind) {
        throw std::runtime_error(
            fmt::format("AssetManager: '{}' is loaded as {}, not as {}", key, it->second.kind->name, kind->name));
    }
    return &it->second;
}

const AssetManager::CacheEntry* AssetManager::m_FindCurrent(std::string_view path, AssetKind kind)
{
    const CacheEntry* entry = m_FindEntry(path, kind);
    if (!entry) {
        return nullptr;
    }
    // Any difference counts, including a write time older than the cached one.
    const std::filesystem::file_time_type written = m_LastWriteTime(path);
    if (written == entry->writeTime) {
        return entry;
    }
    // Example: the file was written at T. At T+200 ms the old asset is still served; at T+600 ms
    // the entry is dropped and Load reads the file again.
    if (std::filesystem::file_time_type::clock::now() - written < kReloadSettleTime) {
        return entry;
    }
    // A fresh lookup gives a mutable iterator; the asset is moved out before the erase so that it
    // reaches the release hook instead of dying with the entry.
    const auto it = m_Cache.find(path);
    std::shared_ptr<void> previous = std::move(it->second.asset);
    m_Cache.erase(it);
    m_Release(std::move(previous));
    return nullptr;
}

void AssetManager::m_Store(std::string_view key, AssetKind kind, std::shared_ptr<void> asset,
                           std::filesystem::file_time_type writeTime)
{
    auto it = m_Cache.find(key);
    if (it == m_Cache.end()) {
        m_Cache.emplace(std::string(key), CacheEntry{std::move(asset), kind, writeTime});
        return;
    }
    // The new asset is in place before the old one is handed off, so the entry never points at a
    // released asset.
    std::shared_ptr<void> previous = std::exchange(it->second.asset, std::move(asset));
    it->second.kind = kind;
    it->second.writeTime = writeTime;
    m_Release(std::move(previous));
}

void AssetManager::m_Release(std::shared_ptr<void> asset)
{
    // A loader may return null, and m_Store passes nothing on for a new key; neither case reaches
    // the hook.
    if (asset) {
        // The lambda holds the manager's last reference; the asset dies when the hook runs it,
        // which is immediately without a device.
        m_DeferRelease([held = std::move(asset)]() mutable { held.reset(); });
    }
}

const std::vector<std::unique_ptr<AssetLoaderBase>>& AssetManager::m_LoadersOf(AssetKind kind) const
{
    // A kind with no list yields this empty list, so LoadFromMemory's loop does nothing and it
    // throws.
    static const std::vector<std::unique_ptr<AssetLoaderBase>> none;
    const auto it = std::find_if(m_LoaderLists.begin(), m_LoaderLists.end(),
                                 [kind](const LoaderList& list) { return list.kind == kind; });
    return it == m_LoaderLists.end() ? none : it->loaders;
}

void AssetManager::m_AddLoader(AssetKind kind, std::unique_ptr<AssetLoaderBase> loader)
{
    auto it = std::find_if(m_LoaderLists.begin(), m_LoaderLists.end(),
                           [kind](const LoaderList& list) { return list.kind == kind; });
    if (it == m_LoaderLists.end()) {
        // Kinds beyond the five built-in ones are appended after them.
        it = m_LoaderLists.insert(m_LoaderLists.end(), LoaderList{kind, {}});
    }
    it->loaders.push_back(std::move(loader));
}

void AssetManager::m_ThrowNoLoader(std::string_view key)
{
    throw std::runtime_error(fmt::format("AssetManager: no loader registered for '{}'", key));
}

void AssetManager::m_ThrowOutOfMemory(std::string_view key)
{
    throw std::runtime_error(fmt::format("AssetManager: not enough memory to load '{}'", key));
}

std::vector<std::byte> AssetManager::m_ReadFile(std::string_view path)
{
    auto file = m_Vfs->Open(path);
    if (!file) {
        // Open and read failures both name the path and keep the VfsError.
        throw AssetFileError(path, std::move(file.error()));
    }
    auto bytes = file->ReadBytes();
    if (!bytes) {
        throw AssetFileError(path, std::move(bytes.error()));
    }
    return std::move(*bytes);
}

std::filesystem::file_time_type AssetManager::m_LastWriteTime(std::string_view path)
{
    return m_Vfs->LastWriteTime(path);
}

} // namespace orv::assets

#pragma once

#include "engine/assets/AssetKinds.h"
#include "engine/assets/IAssetLoader.h"
#include "engine/assets/LoaderErrors.h"
#include "engine/platform/Vfs.h"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orv::platform {
class Platform;
} // namespace orv::platform

namespace orv::assets {

class MaterialLibrary;

// Releases an asset once the frames that may still use it are done. The device's deferred
// deletion in the player.
using DeferredRelease = std::function<void(std::move_only_function<void()>)>;

struct AssetManagerDesc {
    platform::Platform* platform = nullptr; // whose file system the manager reads
    gpu::Device* device = nullptr;          // for the image, mesh, font and terrain loaders
    audio::AudioSystem* audio = nullptr;    // for the sound loader; may be null
    // Receives the assets a reload (or a new LoadFromMemory of the same key) replaces.
    // Unset: the device's deferred deletion, or an immediate release without a device.
    DeferredRelease deferRelease;
};

// A file the manager could not open or read. Keeps the file system's error (as the
// std::bad_expected_access of the VfsError that reading it would throw) and names the file.
class AssetFileError : public std::bad_expected_access<platform::VfsError> {
public:
    AssetFileError(std::string_view path, platform::VfsError error);
    const char* what() const noexcept override { return m_Message.c_str(); }

private:
    std::string m_Message;
};

// Turns a path of the virtual file system into a loaded asset: picks the loader by the path's
// extension, reads the file, caches the result under the exact path and owns it. Users get
// non-owning pointers, valid until the manager goes or the asset is reloaded, so they ask
// again each time they need the asset. Main thread only.
class AssetManager {
public:
    // Reads through the platform's file system.
    explicit AssetManager(const AssetManagerDesc& desc);
    // Reads through the given file system (desc.platform is not used); for tools and tests.
    AssetManager(platform::Vfs& vfs, const AssetManagerDesc& desc);
    ~AssetManager();
    AssetManager(const AssetManager&) = delete;
    AssetManager& operator=(const AssetManager&) = delete;

    // The cached asset, or the file loaded by the first loader of T's kind that takes its
    // extension. A cached file whose last-write time changed at least 500 ms ago is loaded
    // again (only disk mounts change). Throws std::runtime_error when no loader takes the
    // extension or the path is cached as another kind; file errors throw AssetFileError.
    template <typename T>
    T* Load(std::string_view path);

    // Load for bytes already in memory, cached under key (replacing any entry).
    template <typename T>
    T* LoadFromMemory(std::string_view key, std::span<const std::byte> bytes,
                      std::filesystem::file_time_type writeTime);

    bool Contains(std::string_view path) const;

    // The cached asset without loading; empty when the path is not cached.
    template <typename T>
    std::optional<T*> Find(std::string_view path) const;

    MaterialLibrary& GetMaterialLibrary();

    // Appends a loader to the list of its kind; earlier loaders are asked first.
    template <typename T>
    void RegisterLoader(std::unique_ptr<IAssetLoader<T>> loader)
    {
        m_AddLoader(KindOf<T>(), std::move(loader));
    }

    gpu::Device* GetDevice() const { return m_Device; }
    audio::AudioSystem* GetAudioSystem() const { return m_Audio; }

private:
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    struct CacheEntry {
        std::shared_ptr<void> asset;
        AssetKind kind = nullptr;
        std::filesystem::file_time_type writeTime; // of the file when it was loaded
    };
    struct LoaderList {
        AssetKind kind = nullptr;
        std::vector<std::unique_ptr<AssetLoaderBase>> loaders;
    };
    using Cache = std::unordered_map<std::string, CacheEntry, StringHash, std::equal_to<>>;

    // The entry of key, checked against kind; null when not cached.
    const CacheEntry* m_FindEntry(std::string_view key, AssetKind kind) const;
    // The entry of path when it may be served; drops it (through the deferred release) when its
    // file changed long enough ago, and returns null then or when not cached.
    const CacheEntry* m_FindCurrent(std::string_view path, AssetKind kind);
    void m_Store(std::string_view key, AssetKind kind, std::shared_ptr<void> asset,
                 std::filesystem::file_time_type writeTime);
    void m_Release(std::shared_ptr<void> asset);
    const std::vector<std::unique_ptr<AssetLoaderBase>>& m_LoadersOf(AssetKind kind) const;
    void m_AddLoader(AssetKind kind, std::unique_ptr<AssetLoaderBase> loader);
    void m_RegisterDefaultLoaders();
    [[noreturn]] static void m_ThrowNoLoader(std::string_view key);
    [[noreturn]] static void m_ThrowOutOfMemory(std::string_view key);

    std::vector<std::byte> m_ReadFile(std::string_view path);
    std::filesystem::file_time_type m_LastWriteTime(std::string_view path);

    std::unique_ptr<MaterialLibrary> m_Materials;
    std::vector<LoaderList> m_LoaderLists; // terrain, font, mesh, sound, image, then others
    platform::Vfs* m_Vfs = nullptr;
    gpu::Device* m_Device = nullptr;
    audio::AudioSystem* m_Audio = nullptr;
    DeferredRelease m_DeferRelease;
    Cache m_Cache;
};

template <typename T>
T* AssetManager::Load(std::string_view path)
{
    if (const CacheEntry* entry = m_FindCurrent(path, KindOf<T>())) {
        return static_cast<T*>(entry->asset.get());
    }
    const std::vector<std::byte> bytes = m_ReadFile(path);
    return LoadFromMemory<T>(path, bytes, m_LastWriteTime(path));
}

template <typename T>
T* AssetManager::LoadFromMemory(std::string_view key, std::span<const std::byte> bytes,
                                std::filesystem::file_time_type writeTime)
{
    m_FindEntry(key, KindOf<T>()); // a key cached as another kind throws here
    const std::string extension = std::filesystem::path(key).extension().string();
    for (const auto& base : m_LoadersOf(KindOf<T>())) {
        if (base->CanLoad(extension)) {
            auto& loader = static_cast<IAssetLoader<T>&>(*base);
            // Loaders report their own allocation failures; this names the file for one that does not.
            std::shared_ptr<T> asset = ReportAllocationFailure([&] { return loader.Load(key, bytes, *this); },
                                                               [&](std::string_view) { m_ThrowOutOfMemory(key); });
            m_Store(key, KindOf<T>(), std::shared_ptr<void>(std::move(asset)), writeTime);
            break;
        }
    }
    if (const CacheEntry* entry = m_FindEntry(key, KindOf<T>())) {
        return static_cast<T*>(entry->asset.get());
    }
    m_ThrowNoLoader(key);
}

template <typename T>
std::optional<T*> AssetManager::Find(std::string_view path) const
{
    if (const CacheEntry* entry = m_FindEntry(path, KindOf<T>())) {
        return static_cast<T*>(entry->asset.get());
    }
    return std::nullopt;
}

} // namespace orv::assets

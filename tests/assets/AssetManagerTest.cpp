/*
 * Checks the asset cache against a disk provider over a fresh host directory, using a fake loader
 * whose result depends on the path's extension. Counters record opens per file, loader calls and
 * destroyed assets, so each test can tell a cache hit from a reread and see when an old asset
 * dies. SetUp mounts the directory before it builds the manager. The manager's deferRelease queues
 * each release instead of running it, and a test runs the queued function itself to end a replaced
 * asset. The platform fixture instead reads through a real window's file system and defers
 * releases to a GPU device.
 */
#include "engine/assets/AssetManager.h"
#include "engine/assets/MaterialLibrary.h"
#include "engine/gpu/Device.h"
#include "engine/platform/DiskProvider.h"
#include "engine/platform/Platform.h"
#include "engine/platform/Vfs.h"

#include "assets/ErrorText.h"
#include "assets/TestDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The content holds the loaded file's bytes as text. The destructor bumps the counter that
// `destroyed` points at, so a test sees exactly when the last reference goes.
struct FakeAsset {
    std::string content;
    int* destroyed = nullptr;
    ~FakeAsset()
    {
        if (destroyed) {
            ++*destroyed;
        }
    }
};
struct OtherAsset {};

} // namespace

// These give each test kind the name that the manager's errors use; the kind-mismatch test expects
// "loaded as fake, not as other".
template <>
struct orv::assets::AssetKindTraits<FakeAsset> {
    static constexpr AssetKindInfo info{"fake"};
};
template <>
struct orv::assets::AssetKindTraits<OtherAsset> {
    static constexpr AssetKindInfo info{"other"};
};

namespace {

namespace fs = std::filesystem;
using orv::assets::AssetManager;
using orv::platform::VfsError;
using orv::platform::VfsProviderDesc;

// The disk provider over a host directory, counting the opens per relative path.
struct HostDirectory {
    fs::path root;
    std::map<std::string, int> opens;

    VfsProviderDesc Provider()
    {
        VfsProviderDesc provider = orv::platform::vfs::MakeDiskProvider(root);
        // The disk provider's own open is captured by value and called first. Only successful
        // opens are counted, keyed by the relative path the provider gets: loading "/a.fake"
        // counts under "a.fake". The lambda captures `this`; the fixture declares `dir` before
        // `vfs`, so the directory outlives the mount that holds it.
        provider.open = [this, open = provider.open](std::string_view rel) {
            auto file = open(rel);
            if (file) {
                ++opens[std::string(rel)];
            }
            return file;
        };
        return provider;
    }
};

// Takes ".fake" (file content as the asset), ".null" (an empty pointer) and ".bad" (throws).
class FakeLoader final : public orv::assets::IAssetLoader<FakeAsset> {
public:
    FakeLoader(int& loads, int& destroyed) : m_Loads(loads), m_Destroyed(destroyed) {}
    bool CanLoad(std::string_view extension) const override
    {
        return extension == ".fake" || extension == ".null" || extension == ".bad";
    }
    // Every call is counted, including the throwing and null ones, so `loads` shows whether the
    // manager called the loader again or answered from its cache.
    std::shared_ptr<FakeAsset> Load(std::string_view path, std::span<const std::byte> bytes, AssetManager&) override
    {
        ++m_Loads;
        if (path.ends_with(".bad")) {
            throw std::runtime_error("FakeLoader: bad file");
        }
        if (path.ends_with(".null")) {
            return nullptr;
        }
        auto asset = std::make_shared<FakeAsset>();
        asset->content.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        asset->destroyed = &m_Destroyed;
        return asset;
    }

private:
    int& m_Loads;
    int& m_Destroyed;
};

class OtherLoader final : public orv::assets::IAssetLoader<OtherAsset> {
public:
    // This loader also claims ".fake", so a path already cached as FakeAsset has a loader for
    // OtherAsset too. The mismatch test therefore checks that the manager refuses by the cached
    // kind.
    bool CanLoad(std::string_view extension) const override { return extension == ".fake"; }
    std::shared_ptr<OtherAsset> Load(std::string_view, std::span<const std::byte>, AssetManager&) override
    {
        return std::make_shared<OtherAsset>();
    }
};

class AssetManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir.root = FreshTestDirectory();
        ASSERT_TRUE(vfs.Mount("/", dir.Provider()).has_value());
        orv::assets::AssetManagerDesc desc;
        // Each release is stored, not run; tests call the queued function to end the old asset's
        // life at a point they choose.
        desc.deferRelease = [this](std::move_only_function<void()> release) { deferred.push_back(std::move(release)); };
        manager = std::make_unique<AssetManager>(vfs, desc);
        manager->RegisterLoader<FakeAsset>(std::make_unique<FakeLoader>(loads, destroyed));
        manager->RegisterLoader<OtherAsset>(std::make_unique<OtherLoader>());
    }

    // The file is backdated by `age`, one hour by default, so a freshly written file counts as
    // settled. Shorter ages test the reload delay.
    void Write(const std::string& name, const std::string& content,
               std::chrono::milliseconds age = std::chrono::hours(1))
    {
        const fs::path path = dir.root / name;
        std::ofstream(path, std::ios::binary) << content;
        fs::last_write_time(path, fs::file_time_type::clock::now() - age);
    }

    HostDirectory dir;
    orv::platform::Vfs vfs;
    int loads = 0;
    int destroyed = 0;
    std::vector<std::move_only_function<void()>> deferred;
    // Declared last, so it is destroyed first, while the VFS, the counters and the queue its
    // deferRelease pushes to still exist.
    std::unique_ptr<AssetManager> manager;
};

TEST_F(AssetManagerTest, SecondRequestComesFromTheCacheWithoutReading)
{
    Write("a.fake", "alpha");
    FakeAsset* first = manager->Load<FakeAsset>("/a.fake");
    FakeAsset* second = manager->Load<FakeAsset>("/a.fake");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->content, "alpha");
    // Only one open: the second Load returned the cached asset without opening the file.
    EXPECT_EQ(dir.opens["a.fake"], 1);
    EXPECT_EQ(loads, 1);
    EXPECT_TRUE(manager->Contains("/a.fake"));
    EXPECT_EQ(manager->Find<FakeAsset>("/a.fake"), std::optional<FakeAsset*>(first));
    EXPECT_EQ(manager->Find<FakeAsset>("/other.fake"), std::nullopt);
}

TEST_F(AssetManagerTest, PathsAreCachedExactlyAsGiven)
{
    Write("x.fake", "x");
    FakeAsset* absolute = manager->Load<FakeAsset>("/x.fake");
    // "/x.fake" and "x.fake" reach the same file but are different cache keys, so the file is
    // loaded twice.
    FakeAsset* relative = manager->Load<FakeAsset>("x.fake");
    EXPECT_NE(absolute, relative);
    EXPECT_EQ(loads, 2);
    EXPECT_TRUE(manager->Contains("x.fake"));
}

TEST_F(AssetManagerTest, ExtensionWithoutLoaderReadsTheFileThenThrowsEveryTime)
{
    // An uppercase extension, an extension no loader claims, no extension, and ".fake" only in a
    // directory name. The file is opened on each attempt, because the failure is not cached.
    for (const std::string name : {"B.FAKE", "a.webp", "noext", "dir.fake/file"}) {
        SCOPED_TRACE(name);
        // This is needed for "dir.fake/file"; for the other names the parent is the root itself.
        fs::create_directories((dir.root / name).parent_path());
        Write(name, "data");
        for (int attempt = 1; attempt <= 2; ++attempt) {
            EXPECT_EQ(ErrorText([&] { manager->Load<FakeAsset>("/" + name); }),
                      "AssetManager: no loader registered for '/" + name + "'");
            EXPECT_EQ(dir.opens[name], attempt);
        }
        EXPECT_FALSE(manager->Contains("/" + name));
    }
    EXPECT_EQ(loads, 0);
}

TEST_F(AssetManagerTest, MissingFileThrowsTheFileSystemErrorBeforeAnyLoaderIsAsked)
{
    for (const char* path : {"/missing.webp", "/missing.fake"}) {
        try {
            manager->Load<FakeAsset>(path);
            ADD_FAILURE() << "no error for " << path;
        } catch (const std::bad_expected_access<VfsError>& error) {
            // The message must name the path and carry the manager's prefix. `loads` stays 0 even
            // for ".fake", which a loader does claim.
            EXPECT_EQ(error.error().code, 0);
            EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
            EXPECT_TRUE(std::string(error.what()).starts_with("AssetManager: cannot read")) << error.what();
        }
    }
    EXPECT_EQ(loads, 0);
}

TEST_F(AssetManagerTest, PathCachedAsOneKindIsNotServedAsAnother)
{
    Write("a.fake", "alpha");
    manager->Load<FakeAsset>("/a.fake");
    EXPECT_EQ(ErrorText([&] { manager->Load<OtherAsset>("/a.fake"); }),
              "AssetManager: '/a.fake' is loaded as fake, not as other");
    // Find throws on a kind mismatch rather than returning nullopt, LoadFromMemory is refused the
    // same way, and the cached FakeAsset stays as it was.
    EXPECT_THROW(manager->Find<OtherAsset>("/a.fake"), std::runtime_error);
    const std::byte bytes[1] = {};
    EXPECT_THROW(manager->LoadFromMemory<OtherAsset>("/a.fake", bytes, {}), std::runtime_error);
    EXPECT_EQ(manager->Load<FakeAsset>("/a.fake")->content, "alpha");
}

TEST_F(AssetManagerTest, ChangedFileIsReloadedOnceTheChangeIsHalfASecondOld)
{
    Write("a.fake", "old");
    FakeAsset* original = manager->Load<FakeAsset>("/a.fake");

    Write("a.fake", "new", std::chrono::milliseconds(200));
    // A change that is 200 ms old is too recent: the cached asset comes back and the file is not
    // reloaded.
    EXPECT_EQ(manager->Load<FakeAsset>("/a.fake"), original);
    EXPECT_EQ(loads, 1);

    // At 600 ms the change is past half a second, so the next Load opens the file again and
    // replaces the entry.
    fs::last_write_time(dir.root / "a.fake", fs::file_time_type::clock::now() - std::chrono::milliseconds(600));
    FakeAsset* reloaded = manager->Load<FakeAsset>("/a.fake");
    EXPECT_EQ(reloaded->content, "new");
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(dir.opens["a.fake"], 2);

    // The old asset waits for the deferred release: frames in flight may still read it.
    ASSERT_EQ(deferred.size(), 1u);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(original->content, "old");
    deferred.front()();
    EXPECT_EQ(destroyed, 1);

    // Settled again: served from the cache.
    EXPECT_EQ(manager->Load<FakeAsset>("/a.fake"), reloaded);
    EXPECT_EQ(loads, 2);
}

TEST_F(AssetManagerTest, LoadFromMemoryReplacesTheEntryThroughTheDeferredRelease)
{
    const std::string text = "one";
    const auto bytes = std::as_bytes(std::span(text));
    // LoadFromMemory opens no file; the path serves only as the cache key. A second call with the
    // same key runs the loader again instead of returning the cached asset, and the first asset
    // goes to the deferred queue.
    FakeAsset* first = manager->LoadFromMemory<FakeAsset>("/mesh.glb#0.fake", bytes, {});
    EXPECT_EQ(first->content, "one");
    EXPECT_EQ(dir.opens.size(), 0u);
    FakeAsset* second = manager->LoadFromMemory<FakeAsset>("/mesh.glb#0.fake", bytes, {});
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(manager->Find<FakeAsset>("/mesh.glb#0.fake"), std::optional<FakeAsset*>(second));
    EXPECT_EQ(deferred.size(), 1u);
    EXPECT_EQ(destroyed, 0);
}

TEST_F(AssetManagerTest, EmptyResultIsCachedAndFailuresAreNot)
{
    Write("a.null", "");
    // The loader's nullptr is cached, so the second call returns nullptr without reaching the
    // loader. A throw is not cached, so each call runs the loader again and `loads` goes from 1 to
    // 3.
    EXPECT_EQ(manager->Load<FakeAsset>("/a.null"), nullptr);
    EXPECT_EQ(manager->Load<FakeAsset>("/a.null"), nullptr);
    EXPECT_TRUE(manager->Contains("/a.null"));
    EXPECT_EQ(loads, 1);

    Write("a.bad", "");
    EXPECT_THROW(manager->Load<FakeAsset>("/a.bad"), std::runtime_error);
    EXPECT_THROW(manager->Load<FakeAsset>("/a.bad"), std::runtime_error);
    EXPECT_FALSE(manager->Contains("/a.bad"));
    EXPECT_EQ(loads, 3);
}

TEST_F(AssetManagerTest, ImageLoadersAreRegisteredAndCompareExtensionsExactly)
{
    Write("pic.PNG", "x");
    // The manager registers the image loaders itself. Extensions are matched case-sensitively, so
    // ".PNG" finds none. The terrain tile loader is reached, its own error passes through
    // unchanged, and nothing is cached.
    EXPECT_EQ(ErrorText([&] { manager->Load<orv::gpu::Image>("/pic.PNG"); }),
              "AssetManager: no loader registered for '/pic.PNG'");
    Write("tile.terraintile", "not a tile at all");
    EXPECT_EQ(ErrorText([&] { manager->Load<orv::gpu::Image>("/tile.terraintile"); }),
              "TerrainTileLoader: '/tile.terraintile' is not a terrain tile (no \"TLIT\" magic number)");
    EXPECT_FALSE(manager->Contains("/tile.terraintile"));
}

TEST_F(AssetManagerTest, OwnsTheMaterialLibrary)
{
    // The default material exists from the start at index 0.
    EXPECT_TRUE(manager->GetMaterialLibrary().Contains("default"));
    EXPECT_EQ(manager->GetMaterialLibrary().GetIndex("default"), 0);
}

// Needs an X server (run under Xvfb): the platform opens a window, the device runs on lavapipe.
class AssetManagerPlatformTest : public ::testing::Test {
protected:
    static orv::platform::WindowDesc SmallWindow()
    {
        orv::platform::WindowDesc window;
        window.title = "assets";
        window.width = 160;
        window.height = 90;
        // The window mounts no disk of its own, so files come only from the mount that SetUp
        // places at "/" over `root`.
        window.mountDisk = false;
        return window;
    }

    void SetUp() override
    {
        ASSERT_TRUE(platform.GetVfs().Mount("/", orv::platform::vfs::MakeDiskProvider(root)).has_value());
    }

    void Write(const std::string& name, const std::string& content, std::chrono::milliseconds age)
    {
        std::ofstream(root / name, std::ios::binary) << content;
        fs::last_write_time(root / name, fs::file_time_type::clock::now() - age);
    }

    // Declared before `platform`, so the directory exists by the time SetUp mounts it.
    const fs::path root = FreshTestDirectory();
    orv::platform::Platform platform{SmallWindow()};
    int loads = 0;
    int destroyed = 0;
};

TEST_F(AssetManagerPlatformTest, ReadsThroughThePlatformsFileSystem)
{
    Write("p.fake", "through the platform", std::chrono::hours(1));
    // This manager gets its file system from the platform. A desc with no platform is refused in
    // the constructor.
    AssetManager manager(orv::assets::AssetManagerDesc{&platform, nullptr, nullptr, {}});
    manager.RegisterLoader<FakeAsset>(std::make_unique<FakeLoader>(loads, destroyed));
    EXPECT_EQ(manager.Load<FakeAsset>("/p.fake")->content, "through the platform");

    EXPECT_EQ(ErrorText([] { AssetManager none(orv::assets::AssetManagerDesc{}); }),
              "AssetManager: no platform to read files from");
}

TEST_F(AssetManagerPlatformTest, ReloadedAssetLivesUntilTheDeviceRunsItsDeferredDeletions)
{
    orv::gpu::Device device(platform);
    AssetManager manager(orv::assets::AssetManagerDesc{&platform, &device, nullptr, {}});
    manager.RegisterLoader<FakeAsset>(std::make_unique<FakeLoader>(loads, destroyed));
    Write("p.fake", "old", std::chrono::hours(1));
    FakeAsset* original = manager.Load<FakeAsset>("/p.fake");
    // The file is one second old, past the half-second delay, so the next Load reloads it. With a
    // device given, the old asset's release waits for the device's deferred deletions, which
    // WaitIdle runs.
    Write("p.fake", "new", std::chrono::seconds(1));
    EXPECT_EQ(manager.Load<FakeAsset>("/p.fake")->content, "new");
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(original->content, "old");
    device.WaitIdle();
    EXPECT_EQ(destroyed, 1);
}

} // namespace

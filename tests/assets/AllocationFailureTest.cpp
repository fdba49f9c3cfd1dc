// Every loader ends an allocation that fails while it reads a file in its usual error naming
// the file. This binary's global operator new can be told to fail its n-th allocation from
// now; each load is run once per allocation it makes, failing that one.

#include "engine/assets/AssetManager.h"
#include "engine/assets/meshes/GlbMeshLoader.h"
#include "engine/assets/images/ImageLoaders.h"
#include "engine/assets/meshes/ObjMeshLoader.h"
#include "engine/assets/terrain/TerrainLoader.h"

#include "assets/meshes/GlbTestFiles.h"
#include "assets/TestDirectory.h"
#include "allocation/ReplacedOperatorNew.h"
#include "assets/TestImages.h"
#include "platform/AddressSpace.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <execinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>

namespace {

// Allocations left before the one that fails; negative: none fails.
std::atomic<long long> g_AllocationsBeforeFailure{-1};
std::atomic<bool> g_Failed{false};
thread_local bool t_Inspecting = false;

// Whether the allocation comes from inside the system's glTF parser (tinygltf), which ends the
// process on a failed allocation: a fault of that library, not ours to mend. What it
// allocates is bounded by the file's size; its allocations are not failed here.
bool s_InsideGltfParser()
{
    t_Inspecting = true;
    void* frames[64];
    const int count = backtrace(frames, 64);
    bool inside = false;
    for (int i = 0; i < count && !inside; ++i) {
        Dl_info info;
        inside = dladdr(frames[i], &info) != 0 && info.dli_fname != nullptr &&
                 std::strstr(info.dli_fname, "libtinygltf") != nullptr;
    }
    t_Inspecting = false;
    return inside;
}

} // namespace

void* replaced_new::Allocate(std::size_t size, std::size_t alignment)
{
    if (!t_Inspecting && g_AllocationsBeforeFailure.load(std::memory_order_relaxed) >= 0 &&
        g_AllocationsBeforeFailure.fetch_sub(1, std::memory_order_relaxed) == 0) {
        if (s_InsideGltfParser()) {
            g_AllocationsBeforeFailure = 0; // the next allocation outside it fails instead
        } else {
            g_Failed = true;
            throw std::bad_alloc();
        }
    }
    return FromMalloc(size, alignment);
}

namespace {

using Bytes = std::vector<std::byte>;

Bytes AsBytes(std::string_view text)
{
    const auto* begin = reinterpret_cast<const std::byte*>(text.data());
    return Bytes(begin, begin + text.size());
}

// Runs `load` failing its first, second, ... allocation in turn until a run makes no more
// allocations than that: every run that failed an allocation must end in an error naming
// `path` (or get by without it), never in a bare std::bad_alloc. Returns how many runs failed
// an allocation.
int FailEachAllocation(const std::string& path, const std::function<void()>& load)
{
    int failures = 0;
    for (long long n = 0;; ++n) {
        std::string error;
        g_Failed = false;
        g_AllocationsBeforeFailure = n;
        try {
            load();
            g_AllocationsBeforeFailure = -1;
        } catch (const std::bad_alloc&) {
            g_AllocationsBeforeFailure = -1;
            error = "a bare std::bad_alloc";
        } catch (const std::exception& thrown) {
            g_AllocationsBeforeFailure = -1; // before anything here allocates
            error = thrown.what();
        }
        if (!g_Failed) {
            return failures;
        }
        ++failures;
        // A load may also get by without the allocation (a sort without its scratch buffer).
        const bool named = error.empty() || error.find(path) != std::string::npos;
        EXPECT_TRUE(named) << "allocation " << n << " failed: " << error;
        if (!named) {
            return failures; // one report is enough
        }
    }
}

class LoaderAllocationFailures : public testing::Test {
protected:
    orv::platform::Vfs vfs;
    orv::assets::AssetManager manager{vfs, orv::assets::AssetManagerDesc{}};
};

TEST_F(LoaderAllocationFailures, MeshLoadersNameTheFile)
{
    const Bytes glb = glb_test::SkinnedColumn::Write(true, true);
    EXPECT_GT(FailEachAllocation("/column.glb",
                                 [&] { orv::assets::loaders::GlbMeshLoader::Import("/column.glb", glb, manager); }),
              100);
    const Bytes obj = AsBytes("v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\n"
                              "f 1/1/1 2/2/1 3/3/1\nf 2/2/1 4/1/1 3/3/1\n");
    EXPECT_GT(
        FailEachAllocation("/quad.obj", [&] { orv::assets::loaders::ObjMeshLoader::Import("/quad.obj", obj, 0); }), 10);
}

// Without a device the image loaders decode, then stop at the image; the terrain loader reads
// its file and the grid, then stops at the terrain.
TEST_F(LoaderAllocationFailures, ImageAndTerrainLoadersNameTheFile)
{
    using namespace orv::assets::loaders;
    const Bytes png = assets_test::Png(4, 4, 4, std::vector<std::uint8_t>(64, 90));
    const Bytes exr = assets_test::Exr(2, 2, std::vector<float>(16, 0.5f), FreshTestDirectory() / "scratch.exr");
    const Bytes tile = assets_test::Tile(2, 2, 0.0f, 1.0f, {0, 1, 2, 3}, {0, 0, 0, 0});
    const Bytes terrain = AsBytes("0 64 0 2 2 a.terraintile b.terraintile c.terraintile d.terraintile");
    struct Case {
        std::string path;
        const Bytes& bytes;
        std::function<void(const std::string&, const Bytes&)> load;
    };
    StbImageLoader stb(nullptr);
    ExrImageLoader openExr(nullptr);
    TerrainTileLoader tiles(nullptr);
    TerrainLoader terrains(nullptr);
    const Case cases[] = {
        {"/a.png", png, [&](const std::string& path, const Bytes& bytes) { stb.Load(path, bytes, manager); }},
        {"/a.exr", exr, [&](const std::string& path, const Bytes& bytes) { openExr.Load(path, bytes, manager); }},
        {"/a.terraintile", tile,
         [&](const std::string& path, const Bytes& bytes) { tiles.Load(path, bytes, manager); }},
        {"/a.terrain", terrain,
         [&](const std::string& path, const Bytes& bytes) { terrains.Load(path, bytes, manager); }},
    };
    for (const Case& c : cases) {
        EXPECT_GT(FailEachAllocation(c.path, [&] { c.load(c.path, c.bytes); }), 0) << c.path;
    }
}

// Runs `load` in a child process whose address space may grow by `room` bytes at most (what
// memory a decoder gets from malloc and from operator new alike) and returns how it ended:
// "image", the error it threw, "a bare std::bad_alloc", or how the process died.
std::string s_LoadWithRoom(rlim_t room, const std::function<void()>& load)
{
    int channel[2];
    if (pipe(channel) != 0) {
        return "no pipe";
    }
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        orv::platform::test::LimitAddressSpace(room);
        const char* outcome = "image";
        try {
            load();
        } catch (const std::bad_alloc&) {
            outcome = "a bare std::bad_alloc";
        } catch (const std::exception& error) {
            const std::size_t length = std::strlen(error.what());
            _exit(write(channel[1], error.what(), length) == static_cast<ssize_t>(length) ? 0 : 3);
        }
        _exit(write(channel[1], outcome, std::strlen(outcome)) > 0 ? 0 : 3);
    }
    close(channel[1]);
    std::string outcome;
    char buffer[512];
    for (ssize_t n; (n = read(channel[0], buffer, sizeof(buffer))) > 0;) {
        outcome.append(buffer, static_cast<std::size_t>(n));
    }
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) {
        return "killed by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? outcome : "exit status " + std::to_string(status);
}

// The decoders allocate with malloc, which the operator new above does not see: under an
// address space that runs out at any point of a load, each image loader ends in an image or
// in its error naming the file. Before, the EXR decoder wrote through the null pointer its
// unchecked allocation gave, and the images' own texels ran out as a bare std::bad_alloc.
TEST_F(LoaderAllocationFailures, ImageDecodersEndInTheLoadersErrorWhenTheAddressSpaceRunsOut)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer's allocator ends the process when the address space runs out";
#endif
    using namespace orv::assets::loaders;
    std::vector<float> texels(1024 * 1024 * 4);
    for (std::size_t i = 0; i < texels.size(); ++i) {
        texels[i] = static_cast<float>(i % 1031) / 64.0f;
    }
    // The PNG decoder holds its picture alone: 64 MiB of texels, more than malloc keeps for reuse
    // in the heap, so that the decode needs room of its own from the start.
    const Bytes png = assets_test::Png(4096, 4096, 4, std::vector<std::uint8_t>(4096 * 4096 * 4, 9));
    const Bytes exr = assets_test::Exr(1024, 1024, texels, FreshTestDirectory() / "scratch.exr");
    const std::vector<std::uint16_t> heights(1024 * 1024, 7);
    const Bytes tile = assets_test::Tile(1024, 1024, 0.0f, 1.0f, heights, heights);
    const struct {
        std::string path;
        std::function<void(const std::string&)> decode;
    } cases[] = {
        {"/big.png", [&](const std::string& path) { (void)StbImageLoader::Decode(path, png); }},
        {"/big.exr", [&](const std::string& path) { (void)ExrImageLoader::Decode(path, exr); }},
        {"/big.terraintile", [&](const std::string& path) { (void)TerrainTileLoader::Decode(path, tile); }},
    };
    constexpr rlim_t kMiB = rlim_t{1} << 20;
    for (const auto& c : cases) {
        int refused = 0;
        std::string outcome;
        for (rlim_t room = 0; outcome != "image" && room <= 256 * kMiB; room += 2 * kMiB) {
            outcome = s_LoadWithRoom(room, [&] { c.decode(c.path); });
            const bool named = outcome == "image" || outcome.find(c.path) != std::string::npos;
            EXPECT_TRUE(named) << c.path << " with " << room / kMiB << " MiB of room: " << outcome;
            refused += outcome != "image" ? 1 : 0;
            if (!named) {
                break;
            }
        }
        EXPECT_EQ(outcome, "image") << c.path;
        EXPECT_GT(refused, 0) << c.path;
    }
}

} // namespace

// Loaded images and the material table on the GPU (lavapipe under Xvfb): what the loaders
// decoded is what the images hold, and the table buffer holds the table's bytes.
#include "engine/assets/AssetManager.h"
#include "engine/assets/MaterialLibrary.h"
#include "engine/gpu/BindlessTable.h"
#include "engine/gpu/Buffer.h"
#include "engine/platform/DiskProvider.h"

#include "assets/TestDirectory.h"
#include "assets/TestImages.h"
#include "gpu/GpuTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace assets_test;
using orv::assets::AssetManager;
using orv::assets::AssetManagerDesc;
using orv::assets::DecodedImage;
using orv::gpu::EFormat;

// Each test gets a fresh directory mounted at "/" of the platform's VFS, plus a window, a device,
// and a manager that creates loaded images on that device. Members are initialised in declaration
// order: root, then platform, then device, then manager. The mount happens in SetUp, before any
// test body runs.
class AssetsOnGpu : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(platform.GetVfs().Mount("/", orv::platform::vfs::MakeDiskProvider(root)).has_value());
    }

    // Raw bytes are written with no backdating; nothing here changes a file after it has been
    // loaded.
    void Write(const std::string& name, const Bytes& bytes)
    {
        std::ofstream(root / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // The image is copied into a host-visible buffer in one command run, and the result is
    // returned as texelSize × width × height bytes. This assumes one mip level, depth 1 and
    // tightly packed texels. For example, the 3×2 PNG as RGBA8 gives 4 × 3 × 2 = 24 bytes.
    Bytes ReadImage(orv::gpu::Image& image, std::uint32_t texelSize)
    {
        const std::uint64_t size = std::uint64_t{texelSize} * image.GetWidth() * image.GetHeight();
        void* mapped = nullptr;
        auto host = orv::gpu::test::MakeHostBuffer(device, size, &mapped);
        orv::gpu::test::RunNow(
            device, [&](const orv::gpu::CommandEncoder& encoder) { orv::gpu::test::Read(encoder, image, *host); });
        Bytes bytes(size);
        std::memcpy(bytes.data(), mapped, size);
        return bytes;
    }

    const fs::path root = FreshTestDirectory();
    orv::platform::Platform platform{orv::gpu::test::SmallWindow()};
    orv::gpu::Device device{platform};
    AssetManager manager{AssetManagerDesc{&platform, &device, nullptr, {}}};
};

TEST_F(AssetsOnGpu, LoadedImagesHoldTheDecodedTexelsAndTakeBindlessSlots)
{
    // Three channels for six texels gives 18 values. The image is still R8G8B8A8, texel size 4, so
    // the loader widens the data to four channels.
    Write("rgb.png", Png(3, 2, 3, {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 40, 50, 60, 70, 80, 90}));
    Write("sky.hdr", Hdr(2, 1, {1.0f, 0.5f, 0.25f, 2.0f, 4.0f, 8.0f}));
    Write("env.exr",
          Exr(3, 1, {0.1f, 0.2f, 0.3f, 1.0f, 10.5f, -1.0f, 0.0f, 0.5f, 3.0f, 2.0f, 1.0f, 0.0f}, root / "scratch.exr"));
    Write("t.terraintile", Tile(2, 2, -10.0f, 100.0f, {0, 65535, 1000, 2000},
                                {Normal(-128, 127), Normal(0, 0), Normal(5, -5), Normal(127, 1)}));
    // The `name` column gives each image's debug name: a PNG or EXR is named by its path, a
    // Radiance image has none, and a terrain tile gets a prefix.
    const struct {
        const char* path;
        EFormat format;
        std::uint32_t texelSize;
        const char* name;
        DecodedImage (*decode)(std::string_view, std::span<const std::byte>);
    } cases[] = {
        {"/rgb.png", EFormat::R8G8B8A8Unorm, 4, "/rgb.png", orv::assets::loaders::StbImageLoader::Decode},
        {"/sky.hdr", EFormat::R32G32B32A32Sfloat, 16, "", orv::assets::loaders::StbImageLoader::Decode},
        {"/env.exr", EFormat::R32G32B32A32Sfloat, 16, "/env.exr", orv::assets::loaders::ExrImageLoader::Decode},
        {"/t.terraintile", EFormat::R16G16B16A16Sfloat, 8, "Terrain tile: /t.terraintile",
         orv::assets::loaders::TerrainTileLoader::Decode},
    };
    std::vector<std::int32_t> slots;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        orv::gpu::Image* image = manager.Load<orv::gpu::Image>(c.path);
        ASSERT_NE(image, nullptr);
        // A second Load returns the same image object from the cache.
        EXPECT_EQ(manager.Load<orv::gpu::Image>(c.path), image);
        std::ifstream in(root / fs::path(c.path).filename(), std::ios::binary);
        const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The same file bytes are decoded again with the loader's own Decode. The result gives the
        // expected size and texels without reading back anything the manager created.
        const DecodedImage decoded = c.decode(c.path, std::as_bytes(std::span(file)));
        EXPECT_EQ(image->GetFormat(), c.format);
        EXPECT_EQ(image->GetWidth(), decoded.width);
        EXPECT_EQ(image->GetHeight(), decoded.height);
        EXPECT_EQ(image->GetDepth(), 1u);
        EXPECT_EQ(image->GetMipLevels(), 1u);
        EXPECT_EQ(image->GetName(), c.name);
        EXPECT_TRUE(image->GetBindlessHandle().IsValid());
        slots.push_back(image->GetBindlessHandle().index);
        EXPECT_EQ(ReadImage(*image, c.texelSize), decoded.texels);
    }
    // After sorting, any equal neighbours would mean two images share one bindless slot.
    std::sort(slots.begin(), slots.end());
    EXPECT_EQ(std::adjacent_find(slots.begin(), slots.end()), slots.end()) << "slots are shared";
}

// An image the device cannot hold is refused naming the loader and the file (a Radiance
// image has no debug name of its own).
TEST_F(AssetsOnGpu, ImagePastTheDeviceLimitsNamesItsFile)
{
    // The error must chain the loader's prefix, the path and the Image's own message.
    Write("wide.hdr", Hdr(20000, 1, std::vector<float>(3 * 20000, 0.5f)));
    try {
        manager.Load<orv::gpu::Image>("/wide.hdr");
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        const std::string text = e.what();
        EXPECT_TRUE(text.starts_with("StbImageLoader: cannot create the image of '/wide.hdr': Image: ")) << text;
        EXPECT_NE(text.find("exceeds the device's limits"), std::string::npos) << text;
    }
    // A load that failed on the device is not cached.
    EXPECT_FALSE(manager.Contains("/wide.hdr"));
}

TEST_F(AssetsOnGpu, MaterialTableIsRebuiltOnlyWhenSomethingChanged)
{
    orv::assets::MaterialLibrary& library = manager.GetMaterialLibrary();
    // There is no table buffer before the first upload. The first UploadIfDirty creates one
    // holding BuildTableBytes and clears the dirty flag.
    EXPECT_EQ(library.GetTableBuffer(), nullptr);
    library.UploadIfDirty(device);
    orv::gpu::Buffer* first = library.GetTableBuffer();
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(library.IsDirty());
    EXPECT_NE(first->GetDeviceAddress(), 0u);
    EXPECT_EQ(orv::gpu::test::ReadBuffer(device, *first), library.BuildTableBytes());

    // Nothing changed, so the buffer is kept.
    library.UploadIfDirty(device);
    EXPECT_EQ(library.GetTableBuffer(), first);

    orv::assets::Material material;
    material.baseColor.value = {0.5f, 0.25f, 0.125f};
    material.registered = true;
    library.Add("a", material);
    library.UploadIfDirty(device);
    orv::gpu::Buffer* second = library.GetTableBuffer();
    ASSERT_NE(second, nullptr);
    // Two entries: the default material and "a".
    EXPECT_EQ(second->GetSize(), 2u * orv::assets::MaterialLibrary::kEntrySize);
    EXPECT_EQ(orv::gpu::test::ReadBuffer(device, *second), library.BuildTableBytes());

    // Marked again with the values it holds (an override writing the same values every
    // frame): the table keeps its buffer.
    library.Get("a").baseColor.value = {0.5f, 0.25f, 0.125f};
    library.MarkDirty();
    library.UploadIfDirty(device);
    EXPECT_FALSE(library.IsDirty());
    EXPECT_EQ(library.GetTableBuffer(), second);
    // A real change this time; the test checks only that the bytes match, not whether the buffer
    // was kept.
    library.Get("a").baseColor.value = {0.5f, 0.25f, 0.25f};
    library.MarkDirty();
    library.UploadIfDirty(device);
    ASSERT_NE(library.GetTableBuffer(), nullptr);
    EXPECT_EQ(orv::gpu::test::ReadBuffer(device, *library.GetTableBuffer()), library.BuildTableBytes());
    device.WaitIdle(); // the replaced table goes with the deferred deletions
}

TEST_F(AssetsOnGpu, MaterialTableChangedInAFrameIsCopiedIntoItsBufferUnlessItsSizeChanged)
{
    orv::assets::MaterialLibrary& library = manager.GetMaterialLibrary();
    orv::assets::Material material;
    material.registered = true;
    library.Add("a", material);
    library.UploadIfDirty(device);
    orv::gpu::Buffer* table = library.GetTableBuffer();
    ASSERT_NE(table, nullptr);

    // UploadIfDirty runs with an encoder inside one command run, as it would in a frame. A change
    // that keeps the size is copied into the existing buffer.
    const auto uploadInFrame = [&] {
        orv::gpu::test::RunNow(
            device, [&](const orv::gpu::CommandEncoder& encoder) { library.UploadIfDirty(device, encoder); });
    };
    library.Get("a").emissive.value = {1.0f, 2.0f, 3.0f};
    library.MarkDirty();
    uploadInFrame();
    EXPECT_FALSE(library.IsDirty());
    EXPECT_EQ(library.GetTableBuffer(), table);
    EXPECT_EQ(orv::gpu::test::ReadBuffer(device, *table), library.BuildTableBytes());

    library.Add("b", material); // one entry more: a buffer of the new size
    uploadInFrame();
    ASSERT_NE(library.GetTableBuffer(), nullptr);
    // Three entries: the default, "a" and "b".
    EXPECT_EQ(library.GetTableBuffer()->GetSize(), 3u * orv::assets::MaterialLibrary::kEntrySize);
    EXPECT_EQ(orv::gpu::test::ReadBuffer(device, *library.GetTableBuffer()), library.BuildTableBytes());
    device.WaitIdle();
}

} // namespace

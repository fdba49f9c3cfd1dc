// Meshes loaded through the asset manager onto the GPU (lavapipe under Xvfb): the loaders are
// chosen by extension, embedded textures become images of the manager, skinned files bring a
// skin with its joint buffer, and every sub-mesh is ready for ray tracing.

#include "engine/assets/AssetManager.h"
#include "engine/assets/MaterialLibrary.h"
#include "engine/gpu/Buffer.h"
#include "engine/gpu/Image.h"
#include "engine/platform/DiskProvider.h"
#include "engine/render/Mesh.h"
#include "engine/render/Skin.h"

#include "assets/meshes/GlbTestFiles.h"
#include "assets/TestDirectory.h"
#include "assets/TestImages.h"
#include "gpu/GpuTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using orv::assets::AssetManager;
using orv::render::Mesh;

class MeshLoadOnGpu : public testing::Test {
protected:
    void SetUp() override
    {
        // The fixture's temporary directory is mounted at the root, so "/column.glb" resolves to a
        // file written by Write; an ASSERT in SetUp stops the test if mounting fails.
        ASSERT_TRUE(platform.GetVfs().Mount("/", orv::platform::vfs::MakeDiskProvider(root)).has_value());
    }

    void Write(const std::string& name, const glb_test::Bytes& bytes)
    {
        // The ofstream is a temporary, so it closes and flushes at the end of this statement,
        // before any Load reads the file.
        std::ofstream(root / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    const fs::path root = FreshTestDirectory();
    orv::platform::Platform platform{orv::gpu::test::SmallWindow()};
    orv::gpu::Device device{platform};
    // Members are built in declaration order, so the manager receives pointers to a platform and
    // device that already exist, and it is destroyed before them.
    AssetManager manager{orv::assets::AssetManagerDesc{&platform, &device, nullptr, {}}};
};

TEST_F(MeshLoadOnGpu, GlbWithEmbeddedTextureAndSkin)
{
    // The skinned column, plus a material whose base colour is a named PNG in the file.
    glb_test::GlbBuilder b;
    // Parses the skinned column back into a tinygltf model so this test can add an image, texture
    // and material to it. EXPECT_TRUE is used because ASSERT cannot return from a lambda that
    // returns a value.
    b.model = [] {
        tinygltf::Model model;
        tinygltf::TinyGLTF parser;
        std::string error;
        std::string warning;
        const glb_test::Bytes column = glb_test::SkinnedColumn::Write();
        EXPECT_TRUE(parser.LoadBinaryFromMemory(&model, &error, &warning,
                                                reinterpret_cast<const unsigned char*>(column.data()),
                                                static_cast<unsigned int>(column.size())))
            << error;
        return model;
    }();
    // Sixteen bytes, all 200, fill 2 × 2 × 4.
    const glb_test::Bytes png = assets_test::Png(2, 2, 4, std::vector<std::uint8_t>(16, 200));
    tinygltf::Image image;
    image.name = "albedo";
    image.mimeType = "image/png";
    // The PNG bytes go into a buffer view of the GLB, so the image is embedded rather than
    // referenced by URI.
    image.bufferView = b.View(png.data(), png.size());
    b.model.images.push_back(image);
    tinygltf::Texture texture;
    // The parsed column has no images or textures, so the pushed image and this texture are both
    // index 0.
    texture.source = 0;
    b.model.textures.push_back(texture);
    const int material = b.Material("textured column");
    b.model.materials[static_cast<std::size_t>(material)].pbrMetallicRoughness.baseColorTexture.index = 0;
    b.model.meshes[0].primitives[0].material = material;
    Write("column.glb", b.Write());

    Mesh* mesh = manager.Load<Mesh>("/column.glb");
    ASSERT_NE(mesh, nullptr);
    // Six vertices and four triangles (12 indices) come from the column.
    EXPECT_EQ(mesh->vertexCount, 6u);
    EXPECT_EQ(mesh->indexCount, 12u);
    // Sixteen bytes per vertex for each skinning attribute.
    EXPECT_EQ(mesh->joints->GetSize(), 6u * 16);
    EXPECT_EQ(mesh->weights->GetSize(), 6u * 16);
    ASSERT_EQ(mesh->subMeshes.size(), 1u);
    EXPECT_TRUE(mesh->subMeshes[0].accelerationStructure);
    EXPECT_EQ(mesh->subMeshes[0].transformBuffer->GetSize(), 128u);
    ASSERT_TRUE(mesh->skin);
    ASSERT_TRUE(mesh->skin->GetJointBuffer());
    // One 64-byte matrix (4 × 4 floats) per joint, for the three joints of the skin.
    EXPECT_EQ(mesh->skin->GetJointBuffer()->GetSize(), 3u * 64);

    // An embedded image is registered under a path made from the GLB's path and the image's name
    // plus ".png".
    const auto albedo = manager.Find<orv::gpu::Image>("/column.glb/tarnel_recurse/albedo.png");
    ASSERT_TRUE(albedo.has_value());
    const orv::assets::Material& loaded = manager.GetMaterialLibrary().Get("textured column");
    // The material refers to the image by its bindless index; a slot with no texture holds -1.
    EXPECT_EQ(loaded.baseColor.textureIndex, (*albedo)->GetBindlessHandle().index);
    EXPECT_EQ(loaded.normal.textureIndex, -1);
    // Waits for GPU work to finish before the fixture destroys the device and its resources.
    device.WaitIdle();
}

// A skinned GLB whose second primitive carries no skinning, skinned on the GPU: the column
// follows "bend" while the other primitive's vertices keep their bind-pose positions.
TEST_F(MeshLoadOnGpu, UnskinnedPrimitiveOfASkinnedGlbStaysPutWhenSkinned)
{
    ASSERT_TRUE(platform.GetVfs()
                    .Mount("/shaders", orv::platform::vfs::MakeDiskProvider(fs::path(ORV_TEST_DATA_DIR) / "shaders"))
                    .has_value());
    // The skinning scope loads from the "/shaders" mount, so it must be created after it and live
    // until the last Apply.
    const orv::render::SkinningScope skinning(platform.GetVfs(), device);
    Write("mixed.glb", glb_test::SkinnedColumn::Write(true, true));
    Mesh* mesh = manager.Load<Mesh>("/mixed.glb");
    ASSERT_NE(mesh, nullptr);
    ASSERT_TRUE(mesh->skin);
    EXPECT_EQ(mesh->skin->GetJointBuffer()->GetSize(), 4u * 64) << "three joints and the rest joint";
    const std::uint32_t bend = mesh->skin->FindAnimation("bend");
    // "bend" moves the root linearly from x = 0 to 4 over two seconds, so x = 2t: 1 at 0.5 and 3
    // at 1.5. The middle's STEP rotation switches between these times but does not move the root.
    for (const float time : {0.5f, 1.5f}) {
        // Animate writes the joint pose in a transfer pass before Apply skins with it, so each
        // read sees the pose at this time.
        orv::gpu::test::RunNow(device, [&](const orv::gpu::CommandEncoder& encoder) {
            encoder.TransferPass(
                [&](const orv::gpu::TransferEncoder& transfer) { mesh->skin->Animate(transfer, time, bend); });
            mesh->skin->Apply(device, encoder, *mesh);
        });
        const std::vector<std::byte> bytes =
            orv::gpu::test::ReadBuffer(device, *mesh->skinned[Mesh::kSkinnedPositions]);
        ASSERT_EQ(bytes.size(), 9u * sizeof(glm::vec3));
        std::vector<glm::vec3> positions(9);
        std::memcpy(positions.data(), bytes.data(), bytes.size());
        const glm::vec3 unskinned[] = {{5, 0, 0}, {6, 0, 0}, {5, 1, 0}};
        for (std::size_t v = 0; v < 3; ++v) {
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(positions[6 + v][c], unskinned[v][c], 1e-5f) << "vertex " << 6 + v << " at " << time;
            }
        }
        // Vertex 0 is bound only to the root (weight 2, normalised to 1), so it moves exactly with
        // the root.
        EXPECT_NEAR(positions[0].x, time * 2.0f, 1e-5f) << "the column's root vertex slides with the root";
    }
    device.WaitIdle();
}

TEST_F(MeshLoadOnGpu, ObjThroughTheManager)
{
    // Three positions, one normal, three UVs and one face; "usemtl" names a material the library
    // does not hold.
    const std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nvt 0 0\nvt 1 0\nvt 0 1\n"
                             "o tri\nusemtl anything\nf 1/1/1 2/2/1 3/3/1\n";
    Write("tri.obj", glb_test::Bytes(reinterpret_cast<const std::byte*>(text.data()),
                                     reinterpret_cast<const std::byte*>(text.data() + text.size())));
    Mesh* mesh = manager.Load<Mesh>("/tri.obj");
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->vertexCount, 3u);
    // The OBJ has no tangents, yet the buffer holds 12 bytes for each of its three vertices.
    EXPECT_EQ(mesh->tangents->GetSize(), 3u * 12);
    EXPECT_FALSE(mesh->skin);
    ASSERT_EQ(mesh->subMeshes.size(), 1u);
    EXPECT_EQ(mesh->subMeshes[0].material, 0u) << "every OBJ sub-mesh draws with \"default\"";
    EXPECT_TRUE(mesh->subMeshes[0].accelerationStructure);
    device.WaitIdle();
}

} // namespace

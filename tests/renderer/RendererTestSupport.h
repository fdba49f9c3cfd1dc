#pragma once

// One device, asset manager and 3D renderer for a whole suite, quads to draw, and the
// G-buffer copied out through the renderer's capture seam.

#include "engine/assets/AssetManager.h"
#include "engine/assets/MaterialLibrary.h"
#include "engine/render/Mesh.h"
#include "engine/render/MeshData.h"
#include "render/RenderTestSupport.h"
#include "runtime/common/HalcyneRenderer.h"
#include "runtime/common/halcyne/Passes.h"
#include "runtime/common/halcyne/ShadowPasses.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/packing.hpp>

#include <cmath>
#include <map>

namespace tarnel::common::test {

using orv::render::test::Texels;

// The G-buffer and the shadow mask of one frame as floats: four channels per texel whatever
// the format.
struct GBuffer {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::map<std::uint64_t, Texels> images; // by resource id

    glm::vec4 At(std::uint64_t id, int x, int y) const
    {
        return images.at(id)[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)];
    }
};

class RendererSuite : public testing::Test {
protected:
    struct Shared : orv::render::test::GpuFixture {
        using GpuFixture::device;
        using GpuFixture::MakeFlat;
        using GpuFixture::platform;
        using GpuFixture::ReadBack;
        using GpuFixture::Record;
        void TestBody() override {}
        orv::assets::AssetManager assets{platform.GetVfs(), {.platform = nullptr, .device = &device}};
        HalcyneRenderer renderer{device, assets, orv::gpu::EFormat::R16G16B16A16Sfloat};
    };

    // Made by the first test that runs, so that a device or renderer that cannot be made
    // fails that test rather than skipping the suite.
    void SetUp() override
    {
        if (!s_Shared) {
            s_Shared = new Shared();
        }
    }
    static void TearDownTestSuite()
    {
        if (s_Shared) {
            s_Shared->device.WaitIdle();
        }
        delete s_Shared;
        s_Shared = nullptr;
    }
    void TearDown() override
    {
        if (s_Shared) {
            Renderer().EndFrame();
            Renderer().SetCaptureHook({});
            Renderer().SetIndirectLighting(true);
        }
    }

    static HalcyneRenderer& Renderer() { return s_Shared->renderer; }
    static orv::gpu::Device& Device() { return s_Shared->device; }
    static orv::assets::MaterialLibrary& Materials() { return s_Shared->assets.GetMaterialLibrary(); }

    // A square of side 2 in the xy plane around the origin with vertex normals `normal` (or
    // none), wound counter-clockwise seen from +z; one sub-mesh per entry of `materials`, each
    // drawing the whole square.
    static std::unique_ptr<orv::render::Mesh> MakeQuad(bool withNormals = true,
                                                       const std::vector<std::uint32_t>& materials = {0},
                                                       const glm::vec3& normal = glm::vec3(0, 0, 1))
    {
        orv::render::MeshData data;
        data.positions = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
        if (withNormals) {
            data.normals.assign(4, normal);
        }
        data.indices = {0, 1, 2, 0, 2, 3};
        for (std::uint32_t material : materials) {
            data.subMeshes.push_back({.name = "quad", .material = material, .firstIndex = 0, .indexCount = 6});
        }
        auto mesh = std::make_unique<orv::render::Mesh>();
        orv::render::UploadMeshData(Device(), data, "quad transform", *mesh);
        mesh->BuildAccelerationStructures(Device(), nullptr);
        return mesh;
    }

    static std::int32_t AddMaterial(const std::string& name, const glm::vec3& baseColor, const glm::vec3& metalRough,
                                    const glm::vec3& emissive = glm::vec3(0.0f))
    {
        orv::assets::Material material;
        material.baseColor.value = baseColor;
        material.metalRough.value = metalRough;
        material.normal.value = {0, 0, 1};
        material.emissive.value = emissive;
        material.registered = true;
        const std::int32_t index =
            Materials().Contains(name) ? Materials().GetIndex(name) : Materials().Add(name, material);
        Materials().UploadIfDirty(Device());
        return index;
    }

    static glm::mat4 Projection(std::uint32_t width, std::uint32_t height)
    {
        return glm::perspectiveRH_ZO(glm::radians(60.0f), float(width) / float(height), 0.1f, 100.0f);
    }

    static std::unique_ptr<orv::gpu::Image> MakeOutput(std::uint32_t width, std::uint32_t height)
    {
        return s_Shared->MakeFlat(width, height, glm::vec4(-1.0f));
    }

    // Renders the submissions made so far into `output` and returns the G-buffer, the shadow
    // mask, and the graph's images `extra` (four half floats per texel, still alive at the
    // capture seam: persistent ones such as the denoisers' histories; an extra image that is
    // not fails the test and reads as zeros).
    static GBuffer RenderFrame(orv::gpu::Image& output, const std::vector<std::uint64_t>& extra = {})
    {
        using namespace halcyne;
        struct Target {
            std::uint64_t id;
            std::uint32_t bytes; // per texel
            std::unique_ptr<orv::gpu::Buffer> buffer;
            void* mapped = nullptr;
        };
        std::vector<Target> targets;
        for (const auto& [id, bytes] :
             {std::pair{kGBuffer0, 8u}, std::pair{kGBuffer1, 8u}, std::pair{kGBuffer2, 8u},
              std::pair{kMotionVectors, 4u}, std::pair{kZBufferR32, 4u}, std::pair{kShadowMask, 8u}}) {
            targets.push_back(Target{id, bytes, nullptr});
        }
        for (std::uint64_t id : extra) {
            targets.push_back(Target{id, 8u, nullptr});
        }
        for (Target& target : targets) {
            target.buffer = orv::gpu::test::MakeHostBuffer(
                Device(), std::uint64_t{target.bytes} * output.GetWidth() * output.GetHeight(), &target.mapped);
        }
        Renderer().SetCaptureHook([&](const orv::gpu::CommandEncoder& encoder, const orv::render::RenderGraph& graph) {
            for (Target& target : targets) {
                orv::gpu::Image* image = graph.FindImage(target.id);
                if (image == nullptr) {
                    // A transient image goes back to the graph's pool after its last reader,
                    // before the seam: only persistent images and the G-buffer are still alive.
                    ADD_FAILURE() << "RenderFrame: image " << target.id << " is not alive at the capture seam";
                    continue;
                }
                orv::gpu::test::Read(encoder, *image, *target.buffer);
            }
        });
        s_Shared->Record([&](const orv::gpu::CommandEncoder& encoder) { Renderer().Render(encoder, output); });
        Renderer().SetCaptureHook({});
        GBuffer gbuffer{output.GetWidth(), output.GetHeight(), {}};
        const std::size_t count = std::size_t{gbuffer.width} * gbuffer.height;
        for (const Target& target : targets) {
            Texels& texels = gbuffer.images[target.id];
            texels.assign(count, glm::vec4(0.0f));
            for (std::size_t i = 0; i < count; ++i) {
                const auto* texel = static_cast<const std::uint8_t*>(target.mapped) + i * target.bytes;
                if (target.id == kZBufferR32) {
                    std::memcpy(&texels[i].x, texel, 4);
                    continue;
                }
                std::uint16_t halves[4] = {0, 0, 0, 0};
                std::memcpy(halves, texel, target.bytes);
                for (std::uint32_t c = 0; c < target.bytes / 2; ++c) {
                    texels[i][static_cast<int>(c)] = glm::unpackHalf1x16(halves[c]);
                }
            }
        }
        return gbuffer;
    }

    static Texels ReadBack(orv::gpu::Image& image) { return s_Shared->ReadBack(image); }
    static std::unique_ptr<orv::gpu::Image> MakeFlat(std::uint32_t w, std::uint32_t h, const glm::vec4& c)
    {
        return s_Shared->MakeFlat(w, h, c);
    }

    static inline Shared* s_Shared = nullptr;
};

// The octahedral pair of a unit vector, as the G-buffer stores normals.
inline glm::vec2 Octahedral(const glm::vec3& n)
{
    glm::vec2 p = glm::vec2(n) / (std::abs(n.x) + std::abs(n.y) + std::abs(n.z));
    if (n.z < 0.0f) {
        p = (1.0f - glm::abs(glm::vec2(p.y, p.x))) * glm::vec2(p.x >= 0 ? 1.0f : -1.0f, p.y >= 0 ? 1.0f : -1.0f);
    }
    return p;
}

} // namespace tarnel::common::test

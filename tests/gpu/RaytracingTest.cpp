// Acceleration structures and ray-tracing pipelines: instance records, build inputs, and on
// lavapipe a hit map traced through a top-level structure over a triangle structure and a
// box structure.
#include "engine/gpu/AccelerationStructure.h"
#include "engine/gpu/Buffer.h"
#include "engine/gpu/Pipeline.h"
#include "engine/gpu/ShaderCache.h"
#include "engine/gpu/ShaderModule.h"
#include "engine/gpu/detail/AccelerationStructureImpl.h"
#include "engine/gpu/detail/PipelineImpl.h"
#include "engine/platform/DiskProvider.h"
#include "gpu/GpuTestSupport.h"

#include <glm/gtc/matrix_transform.hpp>

#include <array>
#include <map>
#include <vector>

namespace orv::gpu {
namespace {

using Texel = std::array<std::uint8_t, 4>;

// Packs an engine instance description into the 64-byte Vulkan instance record, then checks each
// field's truncation and the transform's layout change.
TEST(AccelerationStructureInput, InstanceRecords)
{
    // The third argument is the device address the record is expected to carry as its
    // acceleration-structure reference (0xABC000 below).
    const ASGeometry geometry(nullptr, nullptr, 0xABC000);
    ASGeometryInstance instance;
    instance.geometry = &geometry;
    instance.transform = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f));
    // glm indexes column first, so this sets row 1, column 0; the record below must show 0.5 at
    // rows[1][0], proving the matrix is transposed.
    instance.transform[0][1] = 0.5f; // column 0, row 1
    // Only the low 24 bits survive: 0x1234567 becomes 0x234567.
    instance.customIndex = 0x1234567;
    instance.mask = 0xAB;
    // Also kept to its low 24 bits: 0xFF000002 becomes 2.
    instance.sbtOffset = 0xFF000002;
    const auto record = detail::MakeInstanceRecord(instance);
    EXPECT_EQ(record.instanceCustomIndex, 0x234567u);
    EXPECT_EQ(record.mask, 0xABu);
    EXPECT_EQ(record.instanceShaderBindingTableRecordOffset, 2u);
    EXPECT_EQ(record.flags, 0u);
    EXPECT_EQ(record.accelerationStructureReference, 0xABC000u);
    // The 3x4 row-major record: the translation (1, 2, 3) lands in the last column and glm's
    // bottom row (0, 0, 0, 1) is dropped.
    const std::array<std::array<float, 4>, 3> rows = {{{1, 0, 0, 1}, {0.5f, 1, 0, 2}, {0, 0, 1, 3}}};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(record.transform.matrix[r][c], rows[r][c]) << r << "," << c;
        }
    }

    // No geometry: reference 0, an inactive instance.
    EXPECT_EQ(detail::MakeInstanceRecord({}).accelerationStructureReference, 0u);
}

// Checks how a triangle description becomes a build input, and the pure box and scratch helpers.
TEST(AccelerationStructureInput, TriangleRangesBoxesAndScratch)
{
    ASTriangleGeometryDesc desc;
    desc.vertexOffset = 12;
    desc.firstIndex = 6;
    desc.indexCount = 10;
    // Arguments: vertex buffer address 0x1000, 120, and index buffer address 0x8000.
    const auto input = detail::MakeTriangleBuildInput(desc, 0x1000, 120, 0x8000);
    // Ten indices make three whole triangles; the tenth index is left over and dropped.
    EXPECT_EQ(input.range.primitiveCount, 3u);
    const auto& triangles = input.geometry.geometry.triangles;
    // vertexOffset is in bytes here: 0x1000 + 12 = 0x100C.
    EXPECT_EQ(triangles.vertexData.deviceAddress, 0x100Cu);
    // Twelve bytes, three floats, for the default vertex format.
    EXPECT_EQ(triangles.vertexStride, 12u);
    EXPECT_EQ(triangles.maxVertex, 10u);
    // firstIndex counts 32-bit indices, so 6 indices start 6 * 4 = 24 bytes into the index buffer.
    EXPECT_EQ(triangles.indexData.deviceAddress, 0x8000u + 24u);
    EXPECT_EQ(triangles.indexType, vk::IndexType::eUint32);
    // Every triangle geometry is built opaque and with any-hit shaders invoked at most once per
    // primitive.
    EXPECT_EQ(input.geometry.flags,
              vk::GeometryFlagBitsKHR::eOpaque | vk::GeometryFlagBitsKHR::eNoDuplicateAnyHitInvocation);
    desc.vertexFormat = EFormat::Undefined;
    // A vertex format of Undefined is rejected before any addresses are used.
    EXPECT_THROW(detail::MakeTriangleBuildInput(desc, 0, 0, 0), std::invalid_argument);

    // The six AABB floats are copied straight from the min and max corners.
    const auto box = detail::MakeAabb({glm::vec3(-1.0f), glm::vec3(1.0f)});
    EXPECT_EQ((std::array{box.minX, box.minY, box.minZ, box.maxX, box.maxY, box.maxZ}),
              (std::array{-1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f}));

    // Scratch sizes round up to the alignment: 1000 becomes 8 * 128 = 1024, while an exact
    // multiple stays as it is.
    EXPECT_EQ(detail::ScratchSize(1000, 128), 1024u);
    EXPECT_EQ(detail::ScratchSize(1024, 128), 1024u);
}

// The scene: a triangle left of the origin, a box (translated by its instance) right of it,
// seen orthographically down -Z over x in [-2, 2], y in [-1, 1].
constexpr std::uint32_t kWidth = 32;
// 32 by 16 texels over a 4 by 2 view, so each texel is 0.125 units square.
constexpr std::uint32_t kHeight = 16;
// Opaque black where a ray hits nothing.
constexpr Texel kMiss{0, 0, 0, 255};
constexpr Texel kTriangle{255, 0, 5, 255}; // custom index 0x1000005 keeps its low 24 bits
// The blue channel matches the box instance's custom index 9, as kTriangle's 5 matches the low
// byte of 0x1000005.
constexpr Texel kBox{0, 255, 9, 255};

// Fixture owning a device, the test ray-tracing pipeline and a storage image; tests build
// structures, call Trace on one encoder, then read the image back with HitMap.
class GpuRaytracing : public testing::Test {
protected:
    GpuRaytracing()
    {
        // The mount must come first: the shader cache loads raytrace.spv through this path, and
        // the pipeline is built from that module.
        EXPECT_TRUE(platform.GetVfs().Mount("/", vfs::MakeDiskProvider(ORV_TEST_SHADER_DIR)));
        module = device.GetShaderCache().Get("/shaders/tests/raytrace.spv");
        const RaytracingPipelineDesc desc = test::RaytraceTestPipeline(module);
        pipeline = std::make_unique<RaytracingPipeline>(device, desc);

        ImageDesc imageDesc;
        imageDesc.format = EFormat::R8G8B8A8Unorm;
        imageDesc.width = kWidth;
        imageDesc.height = kHeight;
        // Storage so the ray-generation shader can write texels, transfer source so HitMap can
        // copy them to a host buffer.
        imageDesc.usage = EImageUsage::Storage | EImageUsage::TransferSrc;
        image = std::make_unique<Image>(device, imageDesc);
    }

    // Waits for queued GPU work before the members it uses are destroyed.
    ~GpuRaytracing() override { device.WaitIdle(); }

    std::unique_ptr<Buffer> MakeBuffer(const void* data, std::uint64_t size)
    {
        BufferDesc desc;
        // Read-only build input so acceleration-structure builds can read the data, storage buffer
        // as well.
        desc.usage = EBufferUsage::AccelerationStructureBuildInputReadOnlyKHR | EBufferUsage::StorageBuffer;
        desc.size = size;
        desc.data = data;
        return std::make_unique<Buffer>(device, desc);
    }

    // The triangle, after one unused position and three unused indices.
    std::unique_ptr<ASGeometry> BuildTriangle()
    {
        // Four positions of three floats; the first, (9, 9, 9), is skipped by vertexOffset 12,
        // which is exactly one 12-byte position.
        const std::array<float, 12> positions = {9.0f,  9.0f,  9.0f, -1.8f, -0.8f, 0.0f,
                                                 -0.2f, -0.8f, 0.0f, -1.0f, 0.8f,  0.0f};
        // firstIndex 3 skips the three leading zeros; 0, 1, 2 then count from the offset vertex,
        // reaching the triangle's three real corners.
        const std::array<std::uint32_t, 6> indices = {0, 0, 0, 0, 1, 2};
        // Held in fixture members rather than locals, so they stay alive for the whole test.
        vertices = MakeBuffer(positions.data(), sizeof(positions));
        indexBuffer = MakeBuffer(indices.data(), sizeof(indices));
        ASTriangleGeometryDesc desc;
        desc.vertices = vertices.get();
        desc.indices = indexBuffer.get();
        desc.vertexOffset = 12;
        desc.firstIndex = 3;
        desc.indexCount = 3;
        return AccelerationStructure::CreateTriangles(device, desc);
    }

    std::unique_ptr<ASGeometry> BuildBox(const CommandEncoder& encoder)
    {
        // A 1.6 by 1.6 square centred on the origin; the +1 x translation of its instance puts it
        // at x 0.2 to 1.8, as Expected assumes.
        return AccelerationStructure::CreateAabbInline(device, encoder,
                                                       {glm::vec3(-0.8f, -0.8f, -0.5f), glm::vec3(0.8f, 0.8f, 0.5f)});
    }

    void Trace(const CommandEncoder& encoder, const AccelerationStructure& scene)
    {
        // The block layout comes from the shader's reflected PushConstants struct: the scene's
        // device address and the image's bindless index.
        auto block = module->FindStruct("PushConstants")->Instantiate();
        block["scene"] = scene.GetDeviceAddress();
        block["output"] = static_cast<std::uint32_t>(image->GetBindlessHandle().index);
        // The storage writes in the pass need the image in the General layout.
        encoder.TransitionImage(*image, EImageLayout::General);
        encoder.RaytracingPass(*pipeline, [&](const RaytracingEncoder& raytracing) {
            raytracing.PushConstants(block);
            // One ray per texel.
            raytracing.TraceRays({kWidth, kHeight, 1});
        });
    }

    // Copies the image into a host-visible buffer in a separate submission; texel (x, y) is at
    // index y * kWidth + x, four bytes each.
    std::vector<Texel> HitMap()
    {
        void* mapped = nullptr;
        auto buffer = test::MakeHostBuffer(device, kWidth * kHeight * 4, &mapped);
        test::RunNow(device, [&](const CommandEncoder& encoder) { test::Read(encoder, *image, *buffer); });
        std::vector<Texel> texels(kWidth * kHeight);
        std::memcpy(texels.data(), mapped, texels.size() * 4);
        return texels;
    }

    // What each texel's ray must hit; texels within a margin of an outline are not judged.
    static std::optional<Texel> Expected(std::uint32_t x, std::uint32_t y)
    {
        // Texel centres in view units: x 8 gives -2 + 4 * 8.5 / 32 = -0.9375, x 24 gives 1.0625, y
        // 8 gives -1 + 2 * 8.5 / 16 = 0.0625.
        const float px = -2.0f + 4.0f * (static_cast<float>(x) + 0.5f) / kWidth;
        const float py = -1.0f + 2.0f * (static_cast<float>(y) + 0.5f) / kHeight;
        // Margin of about half a texel; centres closer than this to an edge are not judged, so
        // rasterisation of edges cannot fail the test.
        constexpr float m = 0.06f;
        // Triangle: base y = -0.8 from x -1.8 to -0.2, apex (-1, 0.8).
        const float t = (py + 0.8f) / 1.6f;
        const float left = -1.8f + 0.8f * t;
        const float right = -0.2f - 0.8f * t;
        const bool inTriangle = t > m && t < 1.0f - m && px > left + m && px < right - m;
        const bool nearTriangle = t > -m && t < 1.0f + m && px > left - m && px < right + m;
        // Box: x 0.2 to 1.8, y -0.8 to 0.8.
        const bool inBox = px > 0.2f + m && px < 1.8f - m && py > -0.8f + m && py < 0.8f - m;
        const bool nearBox = px > 0.2f - m && px < 1.8f + m && py > -0.8f - m && py < 0.8f + m;
        // The two shapes do not overlap, triangle x at most -0.2 and box x at least 0.2, so the
        // order of these checks does not matter.
        if (inTriangle) {
            return kTriangle;
        }
        if (inBox) {
            return kBox;
        }
        if (!nearTriangle && !nearBox) {
            return kMiss;
        }
        // Near an outline: not judged.
        return std::nullopt;
    }

    // Declared before device, which is built from it; members are destroyed in reverse order,
    // device first.
    platform::Platform platform{test::SmallWindow()};
    Device device{platform};
    // Obtained from the device's shader cache and never deleted by the fixture.
    ShaderModule* module = nullptr;
    std::unique_ptr<RaytracingPipeline> pipeline;
    std::unique_ptr<Image> image;
    std::unique_ptr<Buffer> vertices;
    std::unique_ptr<Buffer> indexBuffer;
};

// Checks the shader binding table regions against the device's handle size and alignments.
TEST_F(GpuRaytracing, ShaderBindingTableRegionsAreAligned)
{
    const auto& properties = device.GetImpl().raytracingPipelineProperties;
    const auto regions = pipeline->ShaderBindingTable();
    // Handle size rounded up to the handle alignment: size 32 with alignment 64 gives (32 + 63) /
    // 64 * 64 = 64.
    const auto stride = (properties.shaderGroupHandleSize + properties.shaderGroupHandleAlignment - 1) /
                        properties.shaderGroupHandleAlignment * properties.shaderGroupHandleAlignment;
    EXPECT_EQ(regions.raygen.stride, stride);
    EXPECT_EQ(regions.raygen.size, stride);
    EXPECT_EQ(regions.hit.size % properties.shaderGroupBaseAlignment, 0u);
    // At least two hit groups, for the sbtOffset 0 and 1 used by the triangle and box instances.
    EXPECT_GE(regions.hit.size, 2u * stride);
    for (const auto& region : {regions.raygen, regions.miss, regions.hit}) {
        EXPECT_EQ(region.address % properties.shaderGroupBaseAlignment, 0u);
    }
    // No callable shaders, so that region stays empty.
    EXPECT_EQ(regions.callable, ShaderBindingRegion{});
    EXPECT_EQ(regions.miss.address, regions.raygen.address + regions.miss.size);
}

// Builds a triangle structure, a box structure and a top-level structure over both, traces, and
// compares every judged texel with Expected.
TEST_F(GpuRaytracing, TracesTrianglesAndBoxesThroughATopLevelStructure)
{
    const auto triangle = BuildTriangle();
    // CreateTriangles takes no encoder, yet its address is already set before any RunNow.
    ASSERT_NE(triangle->deviceAddress, 0u);
    std::unique_ptr<ASGeometry> box;
    std::unique_ptr<AccelerationStructure> scene;
    // The box build, top-level build and trace are recorded on one encoder, so each later step
    // must see the earlier build's result.
    test::RunNow(device, [&](const CommandEncoder& encoder) {
        box = BuildBox(encoder);
        // Fields in order: geometry, transform, custom index, mask, sbtOffset; mask 0xFF lets
        // every ray hit it.
        ASGeometryInstance triangleInstance{triangle.get(), glm::mat4(1.0f), 0x1000005, 0xFF, 0};
        ASGeometryInstance boxInstance{box.get(), glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 0.0f, 0.0f)), 9, 0xFF,
                                       1};
        scene = std::make_unique<AccelerationStructure>(device, encoder,
                                                        std::vector<ASGeometryInstance>{triangleInstance, boxInstance});
        Trace(encoder, *scene);
    });

    const auto texels = HitMap();
    // Counting judged texels per kind keeps the test from passing with only a handful of texels
    // judged.
    std::map<std::string, int> judged;
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            const auto expected = Expected(x, y);
            if (!expected) {
                continue;
            }
            ++judged[*expected == kMiss ? "miss" : *expected == kBox ? "box" : "triangle"];
            EXPECT_EQ(texels[y * kWidth + x], *expected) << "texel " << x << "," << y;
        }
    }
    EXPECT_GT(judged["triangle"], 20);
    EXPECT_GT(judged["box"], 60);
    EXPECT_GT(judged["miss"], 100);
}

// Checks an empty instance list and an instance record written by the GPU into a reserved slot.
TEST_F(GpuRaytracing, EmptyAndGpuWrittenInstanceLists)
{
    // No instances at all: a valid, empty structure; every ray misses.
    std::unique_ptr<AccelerationStructure> empty;
    test::RunNow(device, [&](const CommandEncoder& encoder) {
        empty = std::make_unique<AccelerationStructure>(device, encoder, std::vector<ASGeometryInstance>{});
        Trace(encoder, *empty);
    });
    // Even an empty structure has a device address the shader can use.
    EXPECT_NE(empty->GetDeviceAddress(), 0u);
    for (const auto& texel : HitMap()) {
        // ASSERT stops at the first wrong texel rather than reporting all 512.
        ASSERT_EQ(texel, kMiss);
    }

    // The box instance written on the GPU by a writer after the listed triangle instance.
    const auto triangle = BuildTriangle();
    std::unique_ptr<ASGeometry> box;
    std::unique_ptr<AccelerationStructure> scene;
    // Sentinel: if the writer never runs, the check below fails.
    std::uint64_t writerFirst = ~0ull;
    test::RunNow(device, [&](const CommandEncoder& encoder) {
        box = BuildBox(encoder);
        // Built on the CPU here, but written into the instance buffer by a GPU command inside the
        // writer.
        const auto record = detail::MakeInstanceRecord(
            {box.get(), glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 0.0f, 0.0f)), 9, 0xFF, 1});
        // The writer receives the instance buffer and the first slot it owns; slot 1 starts at 1 *
        // 64 bytes, the size of one instance record.
        const ASInstanceWriter writer = [&](Buffer& instances, std::uint64_t first, const CommandEncoder& e) {
            writerFirst = first;
            const auto& cmd = e.GetState().Cmd();
            cmd.updateBuffer<vk::AccelerationStructureInstanceKHR>(instances.GetImpl().buffer, first * sizeof(record),
                                                                   record);
            // Orders the transfer write before the build reads the instances; without it the build
            // could read the slot before the update lands.
            const vk::MemoryBarrier2 barrier{vk::PipelineStageFlagBits2::eTransfer, vk::AccessFlagBits2::eTransferWrite,
                                             vk::PipelineStageFlagBits2::eAccelerationStructureBuildKHR,
                                             vk::AccessFlagBits2::eShaderRead};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, barrier});
        };
        scene = std::make_unique<AccelerationStructure>(
            device, encoder, std::vector<ASGeometryInstance>{{triangle.get(), glm::mat4(1.0f), 0x1000005, 0xFF, 0}},
            std::vector<std::pair<std::uint64_t, ASInstanceWriter>>{{1, writer}});
        Trace(encoder, *scene);
    });
    EXPECT_EQ(writerFirst, 1u);
    EXPECT_EQ(scene->GetImpl().recordCount, 2u);
    const auto texels = HitMap();
    // Texel (8, 8) centres at (-0.94, 0.06) inside the triangle, (24, 8) at (1.06, 0.06) inside
    // the box, and texel 0 at (-1.94, -0.94) on neither.
    EXPECT_EQ(texels[8 * kWidth + 8], kTriangle);
    EXPECT_EQ(texels[8 * kWidth + 24], kBox);
    EXPECT_EQ(texels[0], kMiss);
}

// One top-level structure and one box structure rebuilt over changing input, as the renderer
// rebuilds them every frame: the box moves and is rebuilt in place (same address), the
// instance list grows past what the buffers held (the instance buffer, storage and shared
// scratch grow) and shrinks again (kept), and every trace sees the input of its own build.
TEST_F(GpuRaytracing, RebuiltStructuresKeepTheirBuffersAndTraceTheirLatestInput)
{
    const auto triangle = BuildTriangle();
    std::unique_ptr<ASGeometry> box;
    std::unique_ptr<AccelerationStructure> scene;
    const glm::mat4 right = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 0.0f, 0.0f));
    // Boxes far out of view, to make the instance list long.
    const ASGeometryInstance hidden{triangle.get(), glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, -50)), 0, 0xFF, 0};

    test::RunNow(device, [&](const CommandEncoder& encoder) {
        // A box outside the view: only the triangle shows.
        AccelerationStructure::RebuildAabbInline(device, encoder, {glm::vec3(5.0f), glm::vec3(6.0f)}, box);
        scene = std::make_unique<AccelerationStructure>(
            device, encoder,
            std::vector<ASGeometryInstance>{{triangle.get(), glm::mat4(1.0f), 0x1000005, 0xFF, 0},
                                            {box.get(), right, 9, 0xFF, 1}});
        Trace(encoder, *scene);
    });
    // Texel (24, 8), where the moved box will show, misses for now.
    EXPECT_EQ(HitMap()[8 * kWidth + 24], kMiss);
    const ASGeometry* boxBefore = box.get();
    const std::uint64_t boxAddress = box->deviceAddress;
    // Recorded to prove below that the instance buffer grows.
    const std::uint64_t instanceBytes = scene->GetImpl().instances->GetSize();

    // The box moves into view, rebuilt in place; the list grows to 1,000 instances.
    std::vector<ASGeometryInstance> many(998, hidden);
    many.push_back({triangle.get(), glm::mat4(1.0f), 0x1000005, 0xFF, 0});
    many.push_back({box.get(), right, 9, 0xFF, 1});
    test::RunNow(device, [&](const CommandEncoder& encoder) {
        AccelerationStructure::RebuildAabbInline(device, encoder,
                                                 {glm::vec3(-0.8f, -0.8f, -0.5f), glm::vec3(0.8f, 0.8f, 0.5f)}, box);
        // Rebuilt in place on the same encoder as the box rebuild and the trace.
        scene->Rebuild(device, encoder, many);
        Trace(encoder, *scene);
    });
    // Same object and same address: the box was rebuilt in place, so the top-level instance still
    // referring to it stays valid.
    EXPECT_EQ(box.get(), boxBefore);
    EXPECT_EQ(box->deviceAddress, boxAddress);
    EXPECT_GT(scene->GetImpl().instances->GetSize(), instanceBytes);
    EXPECT_EQ(scene->GetImpl().recordCount, 1000u);
    auto texels = HitMap();
    EXPECT_EQ(texels[8 * kWidth + 8], kTriangle);
    EXPECT_EQ(texels[8 * kWidth + 24], kBox);
    EXPECT_EQ(texels[0], kMiss);

    // Back to the triangle alone: the grown buffers and the structure are kept.
    const std::uint64_t grownAddress = scene->GetDeviceAddress();
    const std::uint64_t grownBytes = scene->GetImpl().instances->GetSize();
    test::RunNow(device, [&](const CommandEncoder& encoder) {
        // Shrinks from 1000 records to one.
        scene->Rebuild(device, encoder, {{triangle.get(), glm::mat4(1.0f), 0x1000005, 0xFF, 0}});
        Trace(encoder, *scene);
    });
    EXPECT_EQ(scene->GetDeviceAddress(), grownAddress);
    EXPECT_EQ(scene->GetImpl().instances->GetSize(), grownBytes);
    texels = HitMap();
    EXPECT_EQ(texels[8 * kWidth + 8], kTriangle);
    EXPECT_EQ(texels[8 * kWidth + 24], kMiss);
}

// Builds the triangle with the encoder and uses it in a top-level build and a trace recorded later
// on that encoder.
TEST_F(GpuRaytracing, InlineTriangleBuildIsUsableLaterOnTheSameEncoder)
{
    // A triangle with corners x 0.4 to 1.9 and y -0.9 to 0.9, right of the origin.
    const std::array<float, 9> positions = {0.4f, -0.9f, 0.0f, 1.9f, -0.9f, 0.0f, 1.1f, 0.9f, 0.0f};
    const std::array<std::uint32_t, 3> indices = {0, 1, 2};
    vertices = MakeBuffer(positions.data(), sizeof(positions));
    indexBuffer = MakeBuffer(indices.data(), sizeof(indices));
    std::unique_ptr<ASGeometry> triangle;
    std::unique_ptr<AccelerationStructure> scene;
    test::RunNow(device, [&](const CommandEncoder& encoder) {
        triangle = AccelerationStructure::CreateTrianglesInline(
            device, encoder, {EFormat::R32G32B32Sfloat, vertices.get(), indexBuffer.get(), 0, 0, 3});
        scene = std::make_unique<AccelerationStructure>(
            device, encoder, std::vector<ASGeometryInstance>{{triangle.get(), glm::mat4(1.0f), 5, 0xFF, 0}});
        Trace(encoder, *scene);
    });
    const auto texels = HitMap();
    EXPECT_EQ(texels[6 * kWidth + 24], kTriangle); // x 1.06, y -0.19
    // Texel (8, 6) centres at x -0.94, left of every corner.
    EXPECT_EQ(texels[6 * kWidth + 8], kMiss);
}

} // namespace
} // namespace orv::gpu

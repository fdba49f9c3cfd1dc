// A GLB of about 100,000 triangles (a 224 x 224 grid of quads with normals, UVs and one
// material):
// - TinyGltfParse: tinygltf's bare parse of the bytes, the floor for any import;
// - GlbImport: the loader's CPU half (parse, checks, streams, tangent generation);
// - GlbUpload: the GPU half (buffers, transform buffer, acceleration structure, waited for).

#include "engine/assets/AssetManager.h"
#include "engine/assets/meshes/GlbMeshLoader.h"
#include "engine/gpu/Device.h"
#include "engine/platform/Platform.h"
#include "engine/render/Mesh.h"

#include "assets/meshes/GlbTestFiles.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using orv::assets::loaders::GlbMeshLoader;

constexpr std::uint32_t kQuads = 224; // per side: 2 x 224^2 = 100,352 triangles

const glb_test::Bytes& s_Grid()
{
    static const glb_test::Bytes bytes = [] {
        std::vector<glm::vec3> positions;
        std::vector<glm::vec3> normals;
        std::vector<glm::vec2> uvs;
        std::vector<std::uint32_t> indices;
        // Each row and column holds kQuads + 1 = 225 vertices, so the grid has 225 x 225 = 50,625
        // vertices.
        const std::uint32_t side = kQuads + 1;
        for (std::uint32_t y = 0; y < side; ++y) {
            for (std::uint32_t x = 0; x < side; ++x) {
                const glm::vec2 uv(static_cast<float>(x) / kQuads, static_cast<float>(y) / kQuads);
                // The height ripples by at most 0.05 across the grid, while the normal written
                // beside it stays (0, 1, 0).
                positions.emplace_back(uv.x, 0.05f * std::sin(uv.x * 20.0f) * std::cos(uv.y * 20.0f), uv.y);
                normals.emplace_back(0.0f, 1.0f, 0.0f);
                uvs.push_back(uv);
            }
        }
        for (std::uint32_t y = 0; y < kQuads; ++y) {
            for (std::uint32_t x = 0; x < kQuads; ++x) {
                // i is the quad's corner at (x, y), and the two triangles share its diagonal. For
                // x = 0 and y = 0, they are (0, 225, 1) and (1, 225, 226).
                const std::uint32_t i = y * side + x;
                indices.insert(indices.end(), {i, i + side, i + 1, i + 1, i + side, i + side + 1});
            }
        }
        glb_test::GlbBuilder b;
        // Triangles takes the positions and indices, and the normals and UVs are then added to
        // that primitive as accessors of their own.
        tinygltf::Primitive primitive = b.Triangles(positions, indices, b.Material("bench grid"));
        primitive.attributes["NORMAL"] = b.Accessor(normals, TINYGLTF_TYPE_VEC3);
        primitive.attributes["TEXCOORD_0"] = b.Accessor(uvs, TINYGLTF_TYPE_VEC2);
        b.Node("grid", b.Mesh("grid", {primitive}));
        return b.Write();
    }();
    return bytes;
}

void s_Report(benchmark::State& state)
{
    // The throughput counts the GLB's bytes once per iteration.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s_Grid().size()));
    state.counters["file_MB"] = static_cast<double>(s_Grid().size()) / 1e6;
}

void BM_TinyGltfParse(benchmark::State& state)
{
    const glb_test::Bytes& bytes = s_Grid();
    for (auto _ : state) {
        // Each iteration starts from a new parser and an empty model, and the parse's error and
        // warning texts are not read.
        tinygltf::TinyGLTF parser;
        tinygltf::Model model;
        std::string error;
        std::string warning;
        parser.LoadBinaryFromMemory(&model, &error, &warning, reinterpret_cast<const unsigned char*>(bytes.data()),
                                    static_cast<unsigned int>(bytes.size()));
        benchmark::DoNotOptimize(model);
    }
    s_Report(state);
}

void BM_GlbImport(benchmark::State& state)
{
    orv::platform::Vfs vfs;
    orv::assets::AssetManager manager(vfs, orv::assets::AssetManagerDesc{});
    for (auto _ : state) {
        // Every iteration imports the same bytes through the one manager made before the loop.
        orv::assets::loaders::GlbImport import = GlbMeshLoader::Import("/bench.glb", s_Grid(), manager);
        benchmark::DoNotOptimize(import);
    }
    s_Report(state);
}

void BM_GlbUpload(benchmark::State& state)
{
    orv::platform::WindowDesc window;
    window.title = "bench_assets";
    window.width = 64;
    window.height = 36;
    window.mountDisk = false;
    orv::platform::Platform platform(window);
    orv::gpu::Device device(platform);
    orv::platform::Vfs vfs;
    orv::assets::AssetManager manager(vfs, orv::assets::AssetManagerDesc{});
    for (auto _ : state) {
        // Only Upload is timed. The import before it, and the mesh's release and the wait for the
        // GPU after it, are left out of the time.
        state.PauseTiming();
        orv::assets::loaders::GlbImport import = GlbMeshLoader::Import("/bench.glb", s_Grid(), manager);
        state.ResumeTiming();
        auto mesh = GlbMeshLoader::Upload(device, "/bench.glb", std::move(import));
        state.PauseTiming();
        mesh.reset();
        device.WaitIdle();
        state.ResumeTiming();
    }
    // This wait for the GPU runs before the locals are destroyed in reverse order: manager, vfs,
    // device and then platform.
    device.WaitIdle();
}

} // namespace

BENCHMARK(BM_TinyGltfParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlbImport)->Unit(benchmark::kMillisecond);
// The upload benchmark runs a fixed 5 iterations, each with its own import and GPU wait.
BENCHMARK(BM_GlbUpload)->Unit(benchmark::kMillisecond)->Iterations(5);

// The 2D layer's costs:
// - LayoutText: a text of 1,000 characters, as a Text2D node's command lays it out every frame
//   (the shape list keeps its storage between frames);
// - BuildFont: DejaVu Sans's glyph set into distance fields and the atlas, at start-up;
// - Render256Shapes: 256 boxes and circles drawn into a 320 x 180 image on the GPU, upload
//   and pass recorded, submitted and waited for.

#include "engine/assets/fonts/TtfFontLoader.h"
#include "engine/platform/DiskProvider.h"
#include "gpu/GpuTestSupport.h"
#include "runtime/common/Renderer2D.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// The font path is absolute, so these benchmarks depend on that file being present on the host.
constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Reads the whole file through a char buffer and copies it into bytes; if the file cannot be
// opened, the stream yields nothing and the result is an empty vector.
std::vector<std::byte> s_FontBytes()
{
    std::ifstream file(kDejaVuSans, std::ios::binary);
    std::vector<char> chars((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::byte> bytes(chars.size());
    std::memcpy(bytes.data(), chars.data(), chars.size());
    return bytes;
}

void BM_LayoutText(benchmark::State& state)
{
    // The font is built once, outside the timed loop, and build keeps owning it for as long as
    // desc points into it.
    const auto build = orv::assets::loaders::TtfFontLoader::Build(kDejaVuSans, s_FontBytes());
    const std::string line = "Portez ce vieux whisky au juge blond qui fume, \xC3\xA0 l'\xC3\xA9t\xC3\xA9 !\n";
    std::string text;
    // Repeats the line until the text reaches 1,000 bytes, then cuts it to exactly that many; the
    // length counts bytes, not characters.
    while (text.size() < 1000) {
        text += line;
    }
    text.resize(1000);
    std::vector<tarnel::common::Renderer2D::Shape> shapes;
    const tarnel::common::Renderer2D::TextDesc desc{.font = build.font.get(), .text = text};
    for (auto _ : state) {
        // clear keeps the vector's capacity, so after the first iteration the layout appends into
        // storage it already has.
        shapes.clear();
        tarnel::common::Renderer2D::LayoutText(desc, shapes);
        benchmark::DoNotOptimize(shapes.data());
    }
    state.counters["glyphs"] = static_cast<double>(shapes.size());
}
BENCHMARK(BM_LayoutText)->Unit(benchmark::kMicrosecond);

void BM_BuildFont(benchmark::State& state)
{
    // The file is read once; only the build from bytes is timed.
    const std::vector<std::byte> bytes = s_FontBytes();
    for (auto _ : state) {
        auto build = orv::assets::loaders::TtfFontLoader::Build(kDejaVuSans, bytes);
        benchmark::DoNotOptimize(build.atlas.texels.data());
    }
}
BENCHMARK(BM_BuildFont)->Unit(benchmark::kMillisecond);

void BM_Render256Shapes(benchmark::State& state)
{
    // Window, file system, device, renderer and target image are set up once, outside the timed
    // loop.
    orv::platform::Platform platform(orv::gpu::test::SmallWindow());
    (void)platform.GetVfs().Mount("/", vfs::MakeDiskProvider(ORV_TEST_DATA_DIR));
    orv::gpu::Device device(platform);
    tarnel::common::Renderer2D renderer(device);
    orv::gpu::ImageDesc desc;
    desc.format = orv::gpu::EFormat::R16G16B16A16Sfloat;
    desc.width = 320;
    desc.height = 180;
    desc.usage = orv::gpu::EImageUsage::Storage | orv::gpu::EImageUsage::Sampled;
    orv::gpu::Image output(device, desc);
    for (auto _ : state) {
        for (int i = 0; i < 256; ++i) {
            // Positions spread by multiplying and wrapping: i = 20 gives x = 1940 % 1920 = 20 and
            // y = 1060 % 1080 = 1060; the matrix scales by 120 by 80 and carries the position in
            // its third column, while type alternates between 0 and 1.
            const float x = static_cast<float>((i * 97) % 1920), y = static_cast<float>((i * 53) % 1080);
            renderer.AddShape({.type = static_cast<std::uint32_t>(i % 2),
                               .transform = glm::mat3(glm::vec3(120, 0, 0), glm::vec3(0, 80, 0), glm::vec3(x, y, 1)),
                               .color = {1, 1, 1, 0.5f}});
        }
        orv::gpu::test::RunNow(device,
                               [&](const orv::gpu::CommandEncoder& encoder) { renderer.Render(encoder, output); });
    }
}
// RunNow waits for the GPU, so the benchmark uses wall time; CPU time alone would miss the wait.
BENCHMARK(BM_Render256Shapes)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

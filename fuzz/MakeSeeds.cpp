// Writes the seed corpora of the fuzz targets, one folder per target under the given
// directory, with the builders the loader tests make their files with and the sample
// production's generator (its project file, and its column, whose material embeds a PNG
// texture). scripts/fuzz.sh adds the copied fixtures (project files, the test font) and the
// encoded sounds.
#include "assets/meshes/GlbTestFiles.h"
#include "assets/TestImages.h"
#include "audio/AudioTestSupport.h"
#include "platform/ZipWriter.h"
#include "runtime/demo/nodes/SceneNodeLibrary.h"
#include "tools/sample-production/ProjectWriter.h"
#include "tools/sample-production/SampleAssets.h"
#include "tools/sample-production/SampleProduction.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using assets_test::Bytes;

std::filesystem::path g_Root;

void s_Write(const std::string& target, const std::string& name, const void* data, std::size_t size)
{
    fs::create_directories(g_Root / target);
    std::ofstream(g_Root / target / name, std::ios::binary)
        .write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void s_Write(const std::string& target, const std::string& name, const Bytes& bytes)
{
    s_Write(target, name, bytes.data(), bytes.size());
}

void s_Write(const std::string& target, const std::string& name, const std::string& text)
{
    s_Write(target, name, text.data(), text.size());
}

// A small picture with a gradient and an alpha ramp.
std::vector<std::uint8_t> s_Pixels(int width, int height, int channels)
{
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height * channels));
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<std::uint8_t>(i * 37 % 256);
    }
    return pixels;
}

void s_Images()
{
    const int w = 9;
    const int h = 5;
    s_Write("png", "rgba.png", assets_test::Png(w, h, 4, s_Pixels(w, h, 4)));
    s_Write("png", "grey.png", assets_test::Png(w, h, 1, s_Pixels(w, h, 1)));
    Bytes out;
    stbi_write_bmp_to_func(assets_test::Append, &out, w, h, 3, s_Pixels(w, h, 3).data());
    s_Write("png", "rgb.bmp", out);
    out.clear();
    stbi_write_tga_to_func(assets_test::Append, &out, w, h, 4, s_Pixels(w, h, 4).data());
    s_Write("png", "rgba.tga", out);
    out.clear();
    stbi_write_jpg_to_func(assets_test::Append, &out, w, h, 3, s_Pixels(w, h, 3).data(), 80);
    s_Write("png", "rgb.jpg", out);

    std::vector<float> rgb(static_cast<std::size_t>(w * h * 3));
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        rgb[i] = static_cast<float>(i) * 0.25f;
    }
    s_Write("hdr", "ramp.hdr", assets_test::Hdr(w, h, rgb)); // run-length scanlines (width >= 8)
    s_Write("hdr", "flat.hdr", assets_test::Hdr(3, 2, std::vector<float>(18, 1.5f)));
    s_Write("hdr", "rgba.png", assets_test::Png(w, h, 4, s_Pixels(w, h, 4)));

    std::vector<float> rgba(static_cast<std::size_t>(4 * 3 * 4));
    for (std::size_t i = 0; i < rgba.size(); ++i) {
        rgba[i] = std::sin(static_cast<float>(i));
    }
    const fs::path scratch = g_Root / "scratch.exr";
    s_Write("exr", "small.exr", assets_test::Exr(4, 3, rgba, scratch));
    fs::remove(scratch);

    const std::vector<std::uint16_t> heights{0, 1000, 65535, 30000, 12, 7};
    const std::vector<std::uint16_t> normals(6, assets_test::Normal(10, -20));
    s_Write("terrain_tile", "tile.terraintile", assets_test::Tile(3, 2, -5.0f, 100.0f, heights, normals));
}

void s_Meshes()
{
    s_Write("glb", "skinned.glb", glb_test::SkinnedColumn::Write());
    glb_test::GlbBuilder b;
    const int material = b.Material("red", glm::vec3(1, 0, 0));
    const int mesh = b.Mesh("tri", {b.Triangles({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, material)});
    b.Node("tri", mesh);
    s_Write("glb", "triangle.glb", b.Write());
    s_Write("glb", "column.glb", tarnel::tools::ColumnGlb());

    s_Write("obj", "cube.obj", std::string(R"(v 0 0 0
v 1 0 0
v 1 1 0
v 0 1 0
v 0 0 1
v 1 0 1
v 1 1 1
v 0 1 1
vt 0 0
vt 1 0
vt 1 1
vn 0 0 -1
vn 0 0 1
o cube
f 1/1/1 4/2/1 3/3/1 2/1/1
g side
f 5/1/2 6/2/2 7/3/2 8/1/2
f -1 -2 -3
)"));
    s_Write("terrain", "hills.terrain",
            std::string("1 256 0 2 2\ntile_0_0.terraintile tile_1_0.terraintile\n"
                        "sub/tile_0_1.terraintile sub\\tile_1_1.terraintile\n"));
}

void s_Projects()
{
    tarnel::demo::RegisterSceneNodeLibrary();
    s_Write("project", "sample.ovp", tarnel::tools::WriteProjectText(tarnel::tools::MakeSampleProduction()));
}

void s_Sounds()
{
    std::vector<std::int16_t> pcm(2 * 300);
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        pcm[i] = static_cast<std::int16_t>(8000 * std::sin(static_cast<double>(i) * 0.1));
    }
    s_Write("sound", "pcm16.wav", audio_test::PcmWav(2, 22050, pcm));
    s_Write("sound", "float_mono.wav", audio_test::FloatWav(1, 48000, std::vector<float>(200, 0.25f)));
}

void s_Archives()
{
    using orv::platform::test::ZipEntrySpec;
    using orv::platform::test::ZipWriter;
    const std::string text = "- BEGIN PROJECT -\n";
    s_Write("archive", "two.zip",
            ZipWriter::Build({ZipEntrySpec{.name = "project.ovp", .data = text},
                              ZipEntrySpec{.name = "shaders/a/b.spv", .data = std::string(300, 'x'), .deflate = true},
                              ZipEntrySpec{.name = "shaders/", .data = ""}},
                             "comment"));
    s_Write("archive", "appended.bin", "ELF-ish prefix" + ZipWriter::Build({ZipEntrySpec{.name = "a", .data = text}}));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: fuzz_make_seeds DIRECTORY\n";
        return 2;
    }
    g_Root = argv[1];
    s_Images();
    s_Meshes();
    s_Projects();
    s_Sounds();
    s_Archives();
    return 0;
}

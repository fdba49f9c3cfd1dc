// Writes the sample production into an archive root:
//   tarnel_make_sample ARCHIVE_ROOT SOUNDTRACK_WAV CHIME_WAV
// the project file and every asset under ARCHIVE_ROOT, and as WAV files the soundtrack at
// SOUNDTRACK_WAV and the second chime at CHIME_WAV, for the build to encode into
// ARCHIVE_ROOT/sounds/soundtrack.mp3 and ARCHIVE_ROOT/sounds/chime2.ogg.

#include "runtime/demo/nodes/SceneNodeLibrary.h"
#include "tools/sample-production/ProjectWriter.h"
#include "tools/sample-production/SampleAssets.h"
#include "tools/sample-production/SampleProduction.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

void s_Write(const std::filesystem::path& path, const void* data, std::size_t size)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) {
        throw std::runtime_error("cannot write '" + path.string() + "'");
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s ARCHIVE_ROOT SOUNDTRACK_WAV CHIME_WAV\n", argv[0]);
        return 2;
    }
    try {
        const std::filesystem::path root = argv[1];
        tarnel::demo::RegisterSceneNodeLibrary();
        const std::string project = tarnel::tools::WriteProjectText(tarnel::tools::MakeSampleProduction());
        s_Write(root / "project.ovp", project.data(), project.size());
        for (const tarnel::tools::GeneratedFile& file : tarnel::tools::MakeSampleAssets()) {
            s_Write(root / file.path, file.bytes.data(), file.bytes.size());
        }
        const std::vector<std::byte> soundtrack = tarnel::tools::SoundtrackWav();
        s_Write(argv[2], soundtrack.data(), soundtrack.size());
        const std::vector<std::byte> chime = tarnel::tools::SecondChimeWav();
        s_Write(argv[3], chime.data(), chime.size());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "SampleProduction: %s\n", error.what());
        return 1;
    }
    return 0;
}

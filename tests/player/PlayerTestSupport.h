#pragma once

// Productions made by the tests: a project file written from a few numbers, a splash image
// written as PNG, the built shader modules, all packed with the zip command into an archive
// the player mounts.

#include "LauncherDriver.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace player_test {

namespace fs = std::filesystem;

inline constexpr std::uint32_t kWidth = 320;
inline constexpr std::uint32_t kHeight = 180;
inline constexpr const char* kStartTitle = "QVR Tarnel Standalone";

// A node of the project file: type code, parent the graph root, no pins.
struct NodeRecord {
    std::uint32_t type = 0;
    std::uint64_t id = 1;
};

struct ClipRecord {
    double start = 0.0;
    double end = 0.0;
};

struct TrackRecord {
    std::vector<NodeRecord> nodes;
    std::vector<ClipRecord> clips;
};

// A project file of one timeline in the reader's format: one token per line.
inline std::string ProjectText(const std::string& name, const std::string& author,
                               const std::vector<TrackRecord>& tracks)
{
    std::string text = "\"- BEGIN PROJECT -\"\n\"" + name + "\"\n\"" + author + "\"\n120\n1\n";
    text += "\"- BEGIN TIMELINE -\"\n\"Master\"\n" + std::to_string(tracks.size()) + "\n";
    for (const TrackRecord& track : tracks) {
        text += "\"- BEGIN TRACK -\"\nfalse\n\"- BEGIN NODEGRAPH -\"\n";
        text += std::to_string(track.nodes.size() + 1) + "\n0\n" + std::to_string(track.nodes.size()) + "\n";
        for (const NodeRecord& node : track.nodes) {
            text += std::to_string(node.type) + "\n" + std::to_string(node.id) +
                    "\n18446744073709551614\ntrue\n0\n0\n0\n0\n";
        }
        text += "0\n0\n\"- END NODEGRAPH -\"\n" + std::to_string(track.clips.size()) + "\n";
        for (const ClipRecord& clip : track.clips) {
            text += "\"- BEGIN CLIP -\"\n" + std::to_string(clip.start) + "\n" + std::to_string(clip.end) +
                    "\n1\n0\n\"- END CLIP -\"\n";
        }
        text += "\"- END TRACK -\"\n";
    }
    text += "\"- END TIMELINE -\"\n\"- END PROJECT -\"\n";
    return text;
}

// A project of one empty track with one clip over [0, length).
inline std::string TinyProject(double length, const std::string& name = "Tiny production",
                               const std::string& author = "Test crew")
{
    return ProjectText(name, author, {TrackRecord{{}, {{0.0, length}}}});
}

// One animated pin record of the project file (no keyframes). The kind follows the number of
// components (3 float, 4 vec2, 5 vec3, 6 vec4) unless given: 7 for a quaternion (x, y, z, w).
inline std::string AnimatedPin(const std::string& name, const std::string& category, const std::vector<float>& value,
                               std::uint32_t kind = 0)
{
    if (kind == 0) {
        kind = static_cast<std::uint32_t>(value.size()) + 2;
    }
    std::string text =
        fmt::format("\"- BEGIN PROPERTY -\"\ntrue\n{}\n\"{}\"\n\"{}\"\n\"{}\"\nfalse\n", kind, name, name, category);
    for (float component : value) {
        text += fmt::format("{}\n", component);
    }
    return text + "\"- END PROPERTY -\"\n";
}

// One static pin record: kind 2 an integer, 8 a string (`value` given as its token, a string
// in double quotes).
inline std::string StaticPin(const std::string& name, const std::string& category, std::uint32_t kind,
                             const std::string& value)
{
    return fmt::format("\"- BEGIN PROPERTY -\"\nfalse\n{}\n\"{}\"\n\"{}\"\n\"{}\"\n{}\n\"- END PROPERTY -\"\n", kind,
                       name, name, category, value);
}

// A node under the graph root at height y (siblings run from the top) with its pins, unlinked.
inline std::string NodeText(std::uint32_t type, std::uint64_t id, float y, const std::vector<std::string>& pins)
{
    std::string text = fmt::format("{}\n{}\n18446744073709551614\ntrue\n0\n{}\n{}\n", type, id, y, pins.size());
    for (const std::string& pin : pins) {
        text += pin;
    }
    text += fmt::format("{}\n", pins.size());
    for (std::size_t i = 0; i < pins.size(); ++i) {
        text += "18446744073709551615\n";
    }
    return text;
}

// A project of one track whose graph holds `nodes` (each from NodeText), over one clip of
// `length` seconds.
inline std::string GraphProject(const std::string& name, const std::string& author,
                                const std::vector<std::string>& nodes, double length)
{
    std::string text = fmt::format("\"- BEGIN PROJECT -\"\n\"{}\"\n\"{}\"\n120\n1\n", name, author);
    text += "\"- BEGIN TIMELINE -\"\n\"Master\"\n1\n\"- BEGIN TRACK -\"\nfalse\n\"- BEGIN NODEGRAPH -\"\n";
    text += fmt::format("{}\n0\n{}\n", nodes.size() + 1, nodes.size());
    for (const std::string& node : nodes) {
        text += node;
    }
    text += "0\n0\n\"- END NODEGRAPH -\"\n1\n";
    text += fmt::format("\"- BEGIN CLIP -\"\n0\n{}\n1\n0\n\"- END CLIP -\"\n", length);
    text += "\"- END TRACK -\"\n\"- END TIMELINE -\"\n\"- END PROJECT -\"\n";
    return text;
}

// RGBA texels, row by row from the top.
struct SplashImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// Left half opaque red, right half fully transparent green.
inline SplashImage HalvesSplash()
{
    SplashImage image{16, 8, {}};
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const bool left = x < image.width / 2;
            image.rgba.insert(image.rgba.end(), {std::uint8_t(left ? 255 : 0), std::uint8_t(left ? 0 : 255), 0,
                                                 std::uint8_t(left ? 255 : 0)});
        }
    }
    return image;
}

// A directory of its own per test, removed at the end.
class ScratchDirectory {
public:
    ScratchDirectory()
    {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        m_Path = fs::temp_directory_path() /
                 ("tarnel-player-" + std::to_string(getpid()) + "-" + test->test_suite_name() + "-" + test->name());
        fs::remove_all(m_Path);
        fs::create_directories(m_Path);
    }
    ~ScratchDirectory()
    {
        std::error_code ignored;
        fs::remove_all(m_Path, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const fs::path& Path() const { return m_Path; }

private:
    fs::path m_Path;
};

inline void WriteFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What goes into a test archive; an empty project text or splash leaves that file out.
struct ProductionFiles {
    std::string project;
    SplashImage splash = HalvesSplash();
    bool shaders = true;
    std::string splashModule; // when not empty: the bytes of the splash program, in place of the built one
    // Further files: the path in the archive (relative to its root) and the file copied there.
    std::vector<std::pair<std::string, fs::path>> copies;
    // Further files written from bytes: the path in the archive and the bytes.
    std::vector<std::pair<std::string, std::string>> extraFiles;
};

// Writes the files under `directory`/root and packs them into `directory`/production.zip,
// replacing what an earlier call left there.
inline fs::path PackProduction(const fs::path& directory, const ProductionFiles& files)
{
    const fs::path root = directory / "root";
    const fs::path archive = directory / "production.zip";
    fs::remove_all(root);
    fs::remove(archive);
    fs::create_directories(root);
    if (!files.project.empty()) {
        WriteFile(root / "project.ovp", files.project);
    }
    if (!files.splash.rgba.empty()) {
        EXPECT_NE(stbi_write_png((root / "standalone_splash.png").c_str(), files.splash.width, files.splash.height, 4,
                                 files.splash.rgba.data(), files.splash.width * 4),
                  0);
    }
    if (files.shaders) {
        fs::copy(fs::path(ORV_TEST_DATA_DIR) / "shaders", root / "shaders", fs::copy_options::recursive);
    }
    if (!files.splashModule.empty()) {
        WriteFile(root / "shaders/tarnel/standalone/splash.slang.spv", files.splashModule);
    }
    for (const auto& [where, from] : files.copies) {
        fs::create_directories((root / where).parent_path());
        fs::copy_file(from, root / where);
    }
    for (const auto& [path, bytes] : files.extraFiles) {
        WriteFile(root / path, bytes);
    }
    const std::string command = "cd '" + root.string() + "' && '" + ORV_ZIP + "' -qr '" + archive.string() + "' .";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return archive;
}

} // namespace player_test

#pragma once

// The whole of a file the loader tests read: an installed font, or one a fixture script wrote.

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace orv::assets::test {

// Throws std::runtime_error naming the file when it cannot be opened.
inline std::vector<std::byte> ReadFileBytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot open " + path.string() + " (scripts/install-deps.sh installs the fonts)");
    }
    const std::vector<char> chars((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::byte> bytes(chars.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
        bytes[i] = static_cast<std::byte>(chars[i]);
    }
    return bytes;
}

// The font that fixture script `script` of tests/assets/fonts/fixtures under `sourceDirectory` writes
// when given an output path and `arguments`: written into a directory of its own under
// `workDirectory`, read, and removed. Throws std::runtime_error when the script fails.
inline std::vector<std::byte> ScriptFontBytes(const std::filesystem::path& sourceDirectory,
                                              const std::filesystem::path& workDirectory, const std::string& script,
                                              const std::string& arguments)
{
    const std::filesystem::path directory = workDirectory / (std::to_string(getpid()) + "." + script);
    std::filesystem::create_directories(directory);
    const std::filesystem::path path = directory / "font.ttf";
    const std::string command = "/usr/bin/python3 " +
                                (sourceDirectory / "tests/assets/fonts/fixtures" / script).string() + " " +
                                path.string() + " " + arguments;
    if (std::system(command.c_str()) != 0) {
        std::filesystem::remove_all(directory);
        throw std::runtime_error("failed: " + command);
    }
    std::vector<std::byte> bytes = ReadFileBytes(path);
    std::filesystem::remove_all(directory);
    return bytes;
}

} // namespace orv::assets::test

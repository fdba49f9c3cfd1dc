#pragma once

// What the fuzz targets share: the rule every reader is held to, and a file in memory for
// readers that take a path.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <span>
#include <string>
#include <string_view>

// The value the stb image decoder's new heap blocks are filled with (ThirdPartyDecoders.c).
extern "C" void orv_fuzz_set_heap_fill(unsigned char value);

namespace orv::fuzz {

inline std::span<const std::byte> AsBytes(const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const std::byte*>(data), size};
}

// Runs a reader on one input. A bad file may only end in an exception whose message names
// the file; any other exception, a crash, a hang or running out of memory stops the fuzzer.
// Returns the exception's message, or an empty string when the reader took the file.
template <typename Read>
std::string ExpectCleanFailure(std::string_view path, Read&& read)
{
    try {
        read();
    } catch (const std::exception& error) {
        if (std::string_view(error.what()).find(path) == std::string_view::npos) {
            std::fprintf(stderr, "error that does not name '%.*s': %s\n", static_cast<int>(path.size()), path.data(),
                         error.what());
            std::abort();
        }
        return error.what();
    }
    return {};
}

// The input as an anonymous file in memory, reachable by a host path while this lives:
// "<Directory()>/<Name()>".
class MemoryFile {
public:
    explicit MemoryFile(std::span<const std::byte> bytes);
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    static std::string Directory() { return "/proc/self/fd"; }
    std::string Name() const { return std::to_string(m_Descriptor); }
    std::string Path() const { return Directory() + "/" + Name(); }

private:
    int m_Descriptor = -1;
};

} // namespace orv::fuzz

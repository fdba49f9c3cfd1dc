#pragma once

// Unsigned integers read from a file's bytes, for the headers the sound loader looks at
// before the decoder does.

#include <cstddef>
#include <cstdint>
#include <span>

namespace orv::audio {

// The `size` bytes at `at` (the caller has checked they are there) as an unsigned integer,
// least significant byte first, or most significant first where bigEndian.
inline std::uint64_t ReadUnsigned(std::span<const std::byte> bytes, std::size_t at, std::size_t size,
                                  bool bigEndian = false)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t from = bigEndian ? at + i : at + size - 1 - i;
        value = value << 8 | std::to_integer<std::uint64_t>(bytes[from]);
    }
    return value;
}

} // namespace orv::audio

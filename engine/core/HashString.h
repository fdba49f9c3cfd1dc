#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orv {

// 64-bit FNV-1a of a name. Render-graph resource ids, post-effect keys and per-node state
// keys are such hashes, so the same name hashed anywhere names the same thing.
constexpr std::uint64_t HashString(std::string_view text) noexcept
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (char c : text) {
        h ^= static_cast<std::uint64_t>(static_cast<unsigned char>(c));
        h *= 0x100000001b3ull;
    }
    return h;
}

constexpr std::uint64_t operator""_hash(const char* text, std::size_t length) noexcept
{
    return HashString(std::string_view(text, length));
}

} // namespace orv

#include "engine/audio/Mp3Tags.h"

#include "engine/audio/ByteReads.h"

#include <cstdint>
#include <cstring>
#include <optional>

namespace orv::audio {

namespace {

constexpr std::size_t kId3v1Bytes = 128;
constexpr std::size_t kApeFooterBytes = 32; // and so many in the header
constexpr std::uint32_t kApeHasHeader = 1u << 31;
constexpr std::uint32_t kApeIsHeader = 1u << 29;

bool s_Is(std::span<const std::byte> bytes, std::size_t at, const char* expected)
{
    const std::size_t size = std::strlen(expected);
    return bytes.size() >= at + size && std::memcmp(bytes.data() + at, expected, size) == 0;
}

// The bytes an APE tag ending the file takes (its items and footer, and its header where the
// footer says it has one and the header is there); nothing without such a tag.
std::optional<std::size_t> s_ApeTagBytes(std::span<const std::byte> bytes)
{
    if (bytes.size() < kApeFooterBytes) {
        return std::nullopt;
    }
    const std::size_t footer = bytes.size() - kApeFooterBytes;
    if (!s_Is(bytes, footer, "APETAGEX")) {
        return std::nullopt;
    }
    const std::uint64_t version = ReadUnsigned(bytes, footer + 8, 4);
    const std::uint64_t size = ReadUnsigned(bytes, footer + 12, 4); // the items and the footer
    const std::uint64_t flags = ReadUnsigned(bytes, footer + 20, 4);
    if ((version != 1000 && version != 2000) || (flags & kApeIsHeader) != 0 || size < kApeFooterBytes ||
        size > bytes.size()) {
        return std::nullopt;
    }
    const std::size_t withHeader = static_cast<std::size_t>(size) + kApeFooterBytes;
    if ((flags & kApeHasHeader) != 0 && withHeader <= bytes.size() &&
        s_Is(bytes, bytes.size() - withHeader, "APETAGEX")) {
        return withHeader;
    }
    return static_cast<std::size_t>(size);
}

} // namespace

std::span<const std::byte> WithoutTrailingTags(std::span<const std::byte> bytes)
{
    for (;;) {
        if (bytes.size() >= kId3v1Bytes && s_Is(bytes, bytes.size() - kId3v1Bytes, "TAG")) {
            bytes = bytes.first(bytes.size() - kId3v1Bytes);
        } else if (const auto ape = s_ApeTagBytes(bytes)) {
            bytes = bytes.first(bytes.size() - *ape);
        } else {
            return bytes;
        }
    }
}

} // namespace orv::audio

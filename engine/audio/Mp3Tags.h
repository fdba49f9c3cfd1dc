#pragma once

// The tags taggers append to an MP3 file after its last frame: an ID3v1 tag (the file's last
// 128 bytes, from "TAG") and APE tags (a footer of 32 bytes from "APETAGEX" ending the file,
// the tag's header before its items where it has one), in either order. The decoder takes a
// frame only where the next frame's header or the end of its bytes follows, so it would lose
// the last frame (up to 26 ms of sound) before such a tag.

#include <cstddef>
#include <span>

namespace orv::audio {

// The bytes without the tags that end them.
std::span<const std::byte> WithoutTrailingTags(std::span<const std::byte> bytes);

} // namespace orv::audio

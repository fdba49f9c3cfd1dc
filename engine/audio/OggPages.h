#pragma once

// Ogg pages as the sound loader walks them: the header check reads a stream's first pages,
// and a chained file (streams one after another, as stream recorders and `cat` make them) is
// cut into its streams, each of which decodes as a file of its own.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace orv::audio {

inline constexpr std::size_t kOggPageHeaderBytes = 27; // capture pattern to segment count

struct OggPage {
    std::size_t at = 0;   // where the page starts in the file
    std::size_t body = 0; // where its segments start
    std::size_t end = 0;  // one past its last segment (may lie past the file's end)
    std::uint8_t flags = 0;
    std::uint32_t serial = 0;
    std::span<const std::byte> lacing; // the segments' lengths

    bool Continues() const { return (flags & 1) != 0; }
    bool FirstOfStream() const { return (flags & 2) != 0; }
};

enum class OggPageError {
    NoPage,   // no capture pattern of version 0 there
    FileEnds, // the file ends inside the page's header or segment table
};

// The page that starts at `at`. Its segments are not required to be in the file.
std::expected<OggPage, OggPageError> ReadOggPage(std::span<const std::byte> bytes, std::size_t at);

// The streams of a chained Ogg file in order, each the bytes from one stream's first page to
// the next stream's. A new stream starts at a first page that follows a page of the stream
// before; first pages side by side open streams interleaved with each other, and stay in one
// piece. The walk stops at the first byte that is no whole page: what follows stays with the
// last stream. Bytes that are no Ogg file are one piece.
std::vector<std::span<const std::byte>> OggChainLinks(std::span<const std::byte> bytes);

// Why stream `stream` of `streams` (the pieces of `file`) is refused, saying which stream of a
// chain it is.
std::string InChainedStream(std::string reason, std::span<const std::span<const std::byte>> streams, std::size_t stream,
                            std::span<const std::byte> file);

} // namespace orv::audio

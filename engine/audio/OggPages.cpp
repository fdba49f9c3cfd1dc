/*
 * Reads Ogg page headers and cuts a chained file into its streams. ReadOggPage checks the capture
 * pattern and version, then sums the lacing values to find where the page's segments end.
 * OggChainLinks walks page to page from byte 0 with it, starting a new piece at each
 * first-of-stream page that follows an ordinary page. InChainedStream prefixes a refusal with the
 * stream's place when there is more than one piece.
 */
#include "engine/audio/OggPages.h"

#include <fmt/format.h>

#include <cstring>
#include <utility>

namespace orv::audio {

std::expected<OggPage, OggPageError> ReadOggPage(std::span<const std::byte> bytes, std::size_t at)
{
    if (at > bytes.size() || bytes.size() - at < kOggPageHeaderBytes) {
        return std::unexpected(OggPageError::FileEnds);
    }
    const std::span<const std::byte> header = bytes.subspan(at, kOggPageHeaderBytes);
    const auto byte = [&](std::size_t i) { return std::to_integer<std::uint32_t>(header[i]); };
    if (std::memcmp(header.data(), "OggS", 4) != 0 || byte(4) != 0) {
        return std::unexpected(OggPageError::NoPage);
    }
    OggPage page{.at = at, .flags = static_cast<std::uint8_t>(byte(5))};
    // The serial number is stored least significant byte first in header bytes 14 to 17.
    page.serial = byte(14) | byte(15) << 8 | byte(16) << 16 | byte(17) << 24;
    const std::size_t segments = byte(26);
    // The segment table follows the 27-byte header directly. For example, 3 segments of 255, 255
    // and 10 bytes give a body at at+30 and an end 520 bytes later.
    page.body = at + kOggPageHeaderBytes + segments;
    if (page.body > bytes.size()) {
        return std::unexpected(OggPageError::FileEnds);
    }
    page.lacing = bytes.subspan(at + kOggPageHeaderBytes, segments);
    page.end = page.body;
    for (const std::byte length : page.lacing) {
        page.end += std::to_integer<std::size_t>(length);
    }
    return page;
}

std::vector<std::span<const std::byte>> OggChainLinks(std::span<const std::byte> bytes)
{
    std::vector<std::span<const std::byte>> links;
    std::size_t linkStart = 0;
    bool afterFirstPage = false;
    for (std::size_t at = 0;;) {
        const auto page = ReadOggPage(bytes, at);
        // A page whose segments run past the file stops the walk, so trailing partial bytes stay
        // in the last piece.
        if (!page || page->end > bytes.size()) {
            break;
        }
        // at != 0 keeps the file's own first page from cutting off an empty piece. afterFirstPage
        // keeps adjacent first pages of interleaved streams together.
        if (page->FirstOfStream() && at != 0 && !afterFirstPage) {
            links.push_back(bytes.subspan(linkStart, at - linkStart));
            linkStart = at;
        }
        afterFirstPage = page->FirstOfStream();
        at = page->end;
    }
    links.push_back(bytes.subspan(linkStart));
    return links;
}

std::string InChainedStream(std::string reason, std::span<const std::span<const std::byte>> streams, std::size_t stream,
                            std::span<const std::byte> file)
{
    if (streams.size() == 1) {
        return reason;
    }
    // The stream's start is found by pointer difference, so every piece must point into file.
    // Stream numbers count from 1, giving, say, "stream 2 of 3 (from byte 4096): ...".
    return fmt::format("stream {} of {} (from byte {}): {}", stream + 1, streams.size(),
                       streams[stream].data() - file.data(), reason);
}

} // namespace orv::audio

/*
 * Builds ZIP archives in memory for tests, byte by byte, so a test can make well-formed archives
 * or ones whose recorded CRC or size disagree with the data. Build walks the entry list once. It
 * appends each local header and its payload to the output while collecting the matching central
 * directory record in a second buffer, then appends that buffer and the end record. EndRecord and
 * Deflate are public, so a test can assemble its own layout. Every multi-byte field goes through
 * Put16 and Put32 in little-endian order.
 */
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orv::platform::test {

struct ZipEntrySpec {
    std::string name;
    std::string data;
    // When set, the data is stored as raw deflate (method 8) and both headers carry the compressed
    // length; otherwise it is stored as is (method 0).
    bool deflate = false;
    std::optional<std::uint32_t> crc;              // stored in place of the real CRC
    std::optional<std::uint32_t> uncompressedSize; // stored in place of the real size
    // Written only into the central directory record, never into the local header.
    std::uint32_t externalAttributes = 0;
};

// A small ZIP writer: local headers with their data, the central directory, then the end
// record with `comment`. Offsets count from the first byte of the returned archive.
class ZipWriter {
public:
    static std::string Build(const std::vector<ZipEntrySpec>& entries, std::string_view comment = {})
    {
        std::string out;
        std::string central;
        for (const ZipEntrySpec& entry : entries) {
            const std::string payload = entry.deflate ? Deflate(entry.data) : entry.data;
            // The CRC is taken over the uncompressed data, as a reader checks it after inflating;
            // an override replaces it in both headers alike.
            const std::uint32_t crc = entry.crc.value_or(static_cast<std::uint32_t>(
                crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size()))));
            const std::uint32_t size = entry.uncompressedSize.value_or(static_cast<std::uint32_t>(entry.data.size()));
            const std::uint16_t method = entry.deflate ? 8 : 0;
            // Taken before the local header is written, so the central record points at that
            // header's first byte.
            const auto offset = static_cast<std::uint32_t>(out.size());

            Put32(out, 0x04034b50);
            // Version needed 20, then flags 0: there is no data descriptor, so CRC and sizes must
            // all be known here.
            Put16(out, 20);
            Put16(out, 0);
            Put16(out, method);
            Put32(out, 0); // time and date
            Put32(out, crc);
            Put32(out, static_cast<std::uint32_t>(payload.size()));
            Put32(out, size);
            Put16(out, static_cast<std::uint16_t>(entry.name.size()));
            Put16(out, 0);
            out += entry.name;
            out += payload;

            // The central record repeats the local fields, with "version made by" placed before
            // "version needed".
            Put32(central, 0x02014b50);
            Put16(central, 20);
            Put16(central, 20);
            Put16(central, 0);
            Put16(central, method);
            Put32(central, 0);
            Put32(central, crc);
            Put32(central, static_cast<std::uint32_t>(payload.size()));
            Put32(central, size);
            Put16(central, static_cast<std::uint16_t>(entry.name.size()));
            Put16(central, 0); // extra
            Put16(central, 0); // comment
            Put16(central, 0); // disk
            Put16(central, 0); // internal attributes
            Put32(central, entry.externalAttributes);
            Put32(central, offset);
            central += entry.name;
        }
        // Each local header is 30 bytes plus name and payload, so two stored entries named "a"
        // with 3 bytes each put the directory at 68; with 47-byte central records, its size is 94.
        const auto centralOffset = static_cast<std::uint32_t>(out.size());
        out += central;
        out += EndRecord(static_cast<std::uint16_t>(entries.size()), static_cast<std::uint32_t>(central.size()),
                         centralOffset, comment);
        return out;
    }

    // Writes the 22-byte end record plus the comment; count fills both entry-count fields and both
    // disk numbers are 0. Only a comment shorter than 65536 bytes has its length stored unchanged.
    static std::string EndRecord(std::uint16_t count, std::uint32_t centralSize, std::uint32_t centralOffset,
                                 std::string_view comment = {})
    {
        std::string out;
        Put32(out, 0x06054b50);
        Put16(out, 0);
        Put16(out, 0);
        Put16(out, count);
        Put16(out, count);
        Put32(out, centralSize);
        Put32(out, centralOffset);
        Put16(out, static_cast<std::uint16_t>(comment.size()));
        out += comment;
        return out;
    }

    static std::string Deflate(std::string_view data)
    {
        z_stream stream{};
        // Negative window bits give raw deflate with no zlib header or trailer, which is what ZIP
        // method 8 holds.
        if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw std::runtime_error("deflateInit2 failed");
        }
        // Sizing by deflateBound lets one Z_FINISH call finish the stream; any status but
        // Z_STREAM_END throws, after the stream has been freed.
        std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        stream.avail_in = static_cast<uInt>(data.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        const int status = deflate(&stream, Z_FINISH);
        out.resize(stream.total_out);
        deflateEnd(&stream);
        if (status != Z_STREAM_END) {
            throw std::runtime_error("deflate failed");
        }
        return out;
    }

private:
    static void Put16(std::string& out, std::uint16_t value)
    {
        // Low byte first: 0x1234 appends 0x34 then 0x12; Put32 writes its low half first in the
        // same way.
        out.push_back(static_cast<char>(value & 0xff));
        out.push_back(static_cast<char>(value >> 8));
    }
    static void Put32(std::string& out, std::uint32_t value)
    {
        Put16(out, static_cast<std::uint16_t>(value & 0xffff));
        Put16(out, static_cast<std::uint16_t>(value >> 16));
    }
};

} // namespace orv::platform::test

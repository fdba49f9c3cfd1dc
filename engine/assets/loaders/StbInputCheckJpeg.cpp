// The JPEG input checks of StbInputCheck.h: the markers, tables and scans as the decoder
// walks them.
#include "engine/assets/loaders/StbInputCheck.h"

#include "engine/assets/loaders/StbInputCheckReader.h"

#include <cstdint>

namespace orv::assets::loaders {

namespace {

using stb_input::Reader;

constexpr int kMaxHuffmanCodes = 256;

// The marker code after an 0xFF already read, past any fill bytes.
std::uint8_t MarkerCode(Reader& reader)
{
    std::uint8_t marker = reader.Next();
    while (marker == 0xFF && !reader.AtEnd()) {
        marker = reader.Next();
    }
    return marker;
}

// The next marker, skipping anything before its 0xFF; 0xFF at the end of the data.
std::uint8_t NextMarker(Reader& reader)
{
    while (!reader.AtEnd()) {
        if (reader.Next() == 0xFF) {
            return MarkerCode(reader);
        }
    }
    return 0xFF;
}

enum class Segment { Fine, Refused, Fault };

// The tables of one DHT segment, counted as the decoder counts them.
Segment CheckHuffmanTables(Reader& reader)
{
    int left = reader.Next16() - 2;
    while (left > 0) {
        const std::uint8_t classAndSlot = reader.Next();
        if ((classAndSlot >> 4) > 1 || (classAndSlot & 15) > 3) {
            return Segment::Refused;
        }
        int codes = 0;
        for (int length = 0; length < 16; ++length) {
            codes += reader.Next();
        }
        if (codes > kMaxHuffmanCodes) {
            return Segment::Fault;
        }
        reader.Skip(static_cast<std::size_t>(codes));
        left -= 17 + codes;
    }
    return left == 0 ? Segment::Fine : Segment::Refused;
}

// What a marker the decoder meets before a frame it takes (baseline, extended or progressive
// Huffman coding) says the file is, when it is a kind the decoder does not take; the decoder
// itself calls each an unknown marker.
const char* JpegKindNotTaken(std::uint8_t marker)
{
    switch (marker) {
    case 0xC3:
        return "a lossless JPEG, which this reader does not take";
    case 0xC5:
    case 0xC6:
    case 0xC7:
    case 0xDE: // hierarchical progression
        return "a hierarchical JPEG, which this reader does not take";
    case 0xC9:
    case 0xCA:
    case 0xCB:
    case 0xCC: // arithmetic-coding conditioning
    case 0xCD:
    case 0xCE:
    case 0xCF:
        return "an arithmetic-coded JPEG, which this reader does not take";
    default:
        return nullptr;
    }
}

bool IsScanDataMarker(std::uint8_t marker)
{
    return marker == 0x00 || (marker >= 0xD0 && marker <= 0xD8); // stuffing, restarts, a stray start
}

} // namespace

const char* FindJpegFault(std::span<const std::byte> bytes)
{
    Reader reader(bytes);
    if (reader.Next() != 0xFF || MarkerCode(reader) != 0xD8) {
        return nullptr;
    }
    // Any marker the decoder could act on is looked at: where it would stop with an error
    // first, the walk goes on regardless.
    bool frameSeen = false;
    while (!reader.AtEnd()) {
        const std::uint8_t marker = NextMarker(reader);
        if (marker == 0xD9) {
            return nullptr;
        }
        if (!frameSeen) {
            if (const char* kind = JpegKindNotTaken(marker)) {
                return kind;
            }
            frameSeen = marker >= 0xC0 && marker <= 0xC2;
        }
        if (IsScanDataMarker(marker) || marker == 0xFF) {
            continue;
        }
        if (marker == 0xC4) {
            const Segment tables = CheckHuffmanTables(reader);
            if (tables == Segment::Fault) {
                return "a JPEG Huffman table declares more than 256 codes";
            }
            if (tables == Segment::Refused) {
                return nullptr;
            }
            continue;
        }
        // Every other segment by its length; the scan data after a scan header is stepped
        // through by the marker search.
        const int length = reader.Next16();
        if (length < 2) {
            return nullptr;
        }
        reader.Skip(static_cast<std::size_t>(length - 2));
    }
    return nullptr;
}

} // namespace orv::assets::loaders

// The JPEG checks of JpegCheck.h: the markers, tables and scans as the decoder walks them.
#include "engine/assets/images/jpeg/JpegCheck.h"

#include "engine/assets/images/stb/StbByteReader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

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

// What the decoder knows of a JPEG while it walks the file: the tables defined so far (a bit
// per slot), the frame's components and whether a scan has written each. It keeps its tables
// in memory it does not clear and its components' pixels (or, in a progressive file, their
// coefficients, which a first DC scan clears) in buffers it does not clear either.
struct JpegState {
    struct Component {
        std::uint8_t id = 0;
        std::uint8_t quantTable = 0;
        std::uint32_t width = 0; // in its own samples
        std::uint32_t height = 0;
        std::uint8_t horizontal = 1; // sampling factors
        std::uint8_t vertical = 1;
        bool written = false;
    };
    std::uint8_t dcTables = 0;
    std::uint8_t acTables = 0;
    std::uint8_t quantTables = 0;
    bool progressive = false;
    bool frameRead = false;
    std::uint64_t mcus = 0;            // the units of a scan of more than one component
    std::vector<Component> components; // none before the frame header
    int restartInterval = 0;           // units between restart markers; 0: none
    std::uint64_t restartsNeeded = 0;  // by the scan being walked
    std::uint64_t restartsSeen = 0;
    const char* fault = nullptr;

    static bool Has(std::uint8_t tables, unsigned slot) { return (tables >> slot & 1) != 0; }
};

// Fine, refused by the decoder itself (the walk stops), or a fault the decoder misses (the
// state says which).
enum class Segment { Fine, Refused, Fault };

// The tables of one DHT segment, counted as the decoder counts them.
Segment ReadHuffmanTables(Reader& reader, JpegState& state)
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
            state.fault = "a JPEG Huffman table declares more than 256 codes";
            return Segment::Fault;
        }
        ((classAndSlot >> 4) == 0 ? state.dcTables : state.acTables) |= std::uint8_t(1u << (classAndSlot & 15));
        reader.Skip(static_cast<std::size_t>(codes));
        left -= 17 + codes;
    }
    return left == 0 ? Segment::Fine : Segment::Refused;
}

// The tables of one DQT segment: 64 values of 8 or 16 bits each.
Segment ReadQuantizationTables(Reader& reader, JpegState& state)
{
    int left = reader.Next16() - 2;
    while (left > 0) {
        const std::uint8_t precisionAndSlot = reader.Next();
        const int precision = precisionAndSlot >> 4;
        if (precision > 1 || (precisionAndSlot & 15) > 3) {
            return Segment::Refused;
        }
        state.quantTables |= std::uint8_t(1u << (precisionAndSlot & 15));
        reader.Skip(precision != 0 ? 128 : 64);
        left -= precision != 0 ? 129 : 65;
    }
    return left == 0 ? Segment::Fine : Segment::Refused;
}

// The frame header: each component's id, quantization table and size in its own samples, and
// the image's size in units of the largest sampling factors.
Segment ReadFrame(Reader& reader, JpegState& state, std::uint8_t marker)
{
    const int length = reader.Next16();
    reader.Skip(1); // precision
    const std::uint32_t height = static_cast<std::uint32_t>(reader.Next16());
    const std::uint32_t width = static_cast<std::uint32_t>(reader.Next16());
    const int count = reader.Next();
    if (count < 1 || count > 4 || length != 8 + 3 * count) {
        return Segment::Refused;
    }
    std::array<std::uint8_t, 4> sampling{};
    std::uint32_t largestX = 1;
    std::uint32_t largestY = 1;
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        JpegState::Component& component = state.components.emplace_back();
        component.id = reader.Next();
        sampling[i] = reader.Next();
        component.quantTable = reader.Next();
        if (component.quantTable > 3 || (sampling[i] >> 4) < 1 || (sampling[i] >> 4) > 4 || (sampling[i] & 15) < 1 ||
            (sampling[i] & 15) > 4) {
            return Segment::Refused;
        }
        largestX = std::max<std::uint32_t>(largestX, sampling[i] >> 4);
        largestY = std::max<std::uint32_t>(largestY, sampling[i] & 15);
    }
    for (std::size_t i = 0; i < state.components.size(); ++i) {
        state.components[i].horizontal = sampling[i] >> 4;
        state.components[i].vertical = sampling[i] & 15;
        state.components[i].width = (width * (sampling[i] >> 4) + largestX - 1) / largestX;
        state.components[i].height = (height * (sampling[i] & 15) + largestY - 1) / largestY;
    }
    state.mcus =
        std::uint64_t{(width + 8 * largestX - 1) / (8 * largestX)} * ((height + 8 * largestY - 1) / (8 * largestY));
    state.progressive = marker == 0xC2;
    state.frameRead = true;
    return Segment::Fine;
}

// A restart interval: the decoder takes one of four bytes only.
Segment ReadRestartInterval(Reader& reader, JpegState& state)
{
    if (reader.Next16() != 4) {
        return Segment::Refused;
    }
    state.restartInterval = reader.Next16();
    return Segment::Fine;
}

// A scan header: the tables its components are decoded with must be defined by now. A
// sequential scan decodes every block with its components' DC and AC tables and dequantizes
// it at once; a progressive scan's first DC pass uses the DC table, its AC passes the AC
// table, and the coefficients are dequantized only at the end of the image.
Segment ReadScan(Reader& reader, JpegState& state)
{
    const int length = reader.Next16();
    const int count = reader.Next();
    if (state.components.empty() || count < 1 || count > static_cast<int>(state.components.size()) ||
        length != 6 + 2 * count) {
        return Segment::Refused;
    }
    std::array<std::pair<JpegState::Component*, std::uint8_t>, 4> members{};
    for (int i = 0; i < count; ++i) {
        const std::uint8_t id = reader.Next();
        const auto component = std::ranges::find(state.components, id, &JpegState::Component::id);
        if (component == state.components.end()) {
            return Segment::Refused;
        }
        members[static_cast<std::size_t>(i)] = {&*component, reader.Next()};
    }
    const int spectralStart = reader.Next();
    reader.Skip(1); // spectral end
    const bool refining = (reader.Next() >> 4) != 0;
    const bool usesDc = !state.progressive || (spectralStart == 0 && !refining);
    const bool usesAc = !state.progressive || spectralStart != 0;
    for (int i = 0; i < count; ++i) {
        auto [component, tables] = members[static_cast<std::size_t>(i)];
        if ((usesDc && !JpegState::Has(state.dcTables, tables >> 4)) ||
            (usesAc && !JpegState::Has(state.acTables, tables & 15))) {
            state.fault = "a JPEG scan uses a Huffman table the file has not defined before it";
            return Segment::Fault;
        }
        if (!state.progressive && !JpegState::Has(state.quantTables, component->quantTable)) {
            state.fault = "a JPEG component uses a quantization table the file has not defined before its scan";
            return Segment::Fault;
        }
        component->written = component->written || usesDc; // a first DC pass clears the coefficients
    }
    // The decoder ends a scan at a restart interval's end that no restart marker follows,
    // leaving the blocks after it as they were: unwritten where the scan writes them first.
    state.restartsNeeded = 0;
    state.restartsSeen = 0;
    if (usesDc && state.restartInterval > 0) {
        const JpegState::Component& only = *members[0].first;
        const std::uint64_t units =
            count > 1 ? state.mcus : std::uint64_t{(only.width + 7) / 8} * ((only.height + 7) / 8);
        state.restartsNeeded = (units + static_cast<std::uint64_t>(state.restartInterval) - 1) /
                                   static_cast<std::uint64_t>(state.restartInterval) -
                               1;
    }
    return Segment::Fine;
}

// At the end of the image every component must have been written, and a progressive file's
// quantization tables defined.
const char* CheckImageEnd(const JpegState& state)
{
    for (const JpegState::Component& component : state.components) {
        if (!component.written) {
            return state.progressive ? "a progressive JPEG component has no first DC scan"
                                     : "a JPEG component is in no scan";
        }
        if (!JpegState::Has(state.quantTables, component.quantTable)) {
            return "a JPEG component uses a quantization table the file does not define";
        }
    }
    return nullptr;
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

// Why a JPEG cannot be given to the decoder (FindJpegFault), or null; what the walk learnt of
// it in `state`. With `toFrame`, the walk stops once it has read the frame header.
const char* WalkJpeg(std::span<const std::byte> bytes, JpegState& state, bool toFrame)
{
    Reader reader(bytes);
    if (reader.Next() != 0xFF || MarkerCode(reader) != 0xD8) {
        return nullptr;
    }
    // The Huffman table counts of any marker the decoder could act on are looked at: where it
    // would stop with an error first, the walk goes on regardless. Tables and scans are
    // followed up to the end of the image, which the decoder needs to decode the file at all.
    bool frameSeen = false;
    while (!reader.AtEnd()) {
        const std::uint8_t marker = NextMarker(reader);
        if (marker >= 0xD0 && marker <= 0xD7) {
            ++state.restartsSeen;
        }
        if (IsScanDataMarker(marker) || marker == 0xFF) {
            continue;
        }
        if (state.restartsSeen < state.restartsNeeded) {
            return "a JPEG scan has fewer restart markers than its restart interval needs (a file cut short or "
                   "damaged)";
        }
        state.restartsNeeded = 0;
        if (marker == 0xD9) {
            return frameSeen ? CheckImageEnd(state) : nullptr;
        }
        if (!frameSeen) {
            if (const char* kind = JpegKindNotTaken(marker)) {
                return kind;
            }
        }
        Segment segment = Segment::Fine;
        if (marker == 0xC4) {
            segment = ReadHuffmanTables(reader, state);
        } else if (marker == 0xDB) {
            segment = ReadQuantizationTables(reader, state);
        } else if (marker >= 0xC0 && marker <= 0xC2 && !frameSeen) {
            segment = ReadFrame(reader, state, marker);
            frameSeen = true;
        } else if (marker == 0xDA) {
            segment = ReadScan(reader, state);
        } else if (marker == 0xDD) {
            segment = ReadRestartInterval(reader, state);
        } else {
            // Every other segment by its length; the scan data after a scan header is stepped
            // through by the marker search.
            const int length = reader.Next16();
            if (length < 2) {
                return nullptr;
            }
            reader.Skip(static_cast<std::size_t>(length - 2));
        }
        if (segment == Segment::Fault) {
            return state.fault;
        }
        if (segment == Segment::Refused || (toFrame && state.frameRead)) {
            return nullptr;
        }
    }
    return nullptr;
}

} // namespace

bool IsJpeg(std::span<const std::byte> bytes)
{
    Reader reader(bytes);
    return reader.Next() == 0xFF && MarkerCode(reader) == 0xD8;
}

std::string FindJpegFault(std::span<const std::byte> bytes)
{
    JpegState state;
    const char* fault = WalkJpeg(bytes, state, false);
    return fault ? fault : "";
}

std::optional<JpegFrame> FindJpegFrame(std::span<const std::byte> bytes)
{
    JpegState state;
    (void)WalkJpeg(bytes, state, true);
    if (!state.frameRead) {
        return std::nullopt;
    }
    JpegFrame frame{.progressive = state.progressive, .components = static_cast<unsigned>(state.components.size())};
    for (std::size_t c = 0; c < state.components.size(); ++c) {
        frame.horizontal[c] = state.components[c].horizontal;
        frame.vertical[c] = state.components[c].vertical;
    }
    return frame;
}

} // namespace orv::assets::loaders

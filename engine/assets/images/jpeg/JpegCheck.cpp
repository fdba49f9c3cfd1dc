// The JPEG checks of JpegCheck.h: the markers, tables and scans as the decoder walks them.
#include "engine/assets/images/jpeg/JpegCheck.h"

#include "engine/assets/images/jpeg/JpegProgression.h"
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

// The blocks the decoder's scans may walk in all (the file's allowance): whole walks of the
// image (every block of every component, in whole units of the largest sampling, as a scan of
// all of them walks them; a scan of fewer walks less), kProgressivePasses of a progressive file
// and one of a sequential one, whatever the file holds, and kScanBlocksPerByte more for each
// byte of the file. The decoder walks every block of a scan's components however little the
// scan carries (end-of-band runs cover 32,767 blocks in 3 bytes, and past a scan's data it
// reads zeros and walks on), and it takes any number of scans: a progressive 8192x8192 grey
// file with one AC scan repeated 10,000 times took 74 s. A sequential file sends each
// component in one scan, and cjpeg writes at most 100 scans: any such file is taken, whatever
// its bytes. A progressive file's order (JpegProgression.h) lets its costliest kinds of scan
// come only a few times. Measured per block walked: a sequential scan decoding all 64
// coefficients of every block (from the zeros past its data) 363 ns; a progressive first scan
// of 63 AC coefficients doing so 314 ns (one a component), an AC refinement of 63 coefficients
// 95 ns (13 a component), a first DC scan 21 ns, a scan of one coefficient 6 to 9, of
// end-of-band runs 2. So the costliest progression the order and the allowance take (an
// 8192x8192 grey file of 4 KB in 90 scans) decodes in 3.2 to 3.9 s where a file of two scans
// takes 1.2 to 1.4 s (2.5 to 2.8 times as long), and each byte buys at most 4 x 363 ns of walks.
constexpr std::uint64_t kProgressivePasses = 100;
constexpr std::uint64_t kScanBlocksPerByte = 4;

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
        bool written = false; // every sample, or every coefficient, of it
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
    JpegProgression progression;
    int scans = 0;           // scan headers read
    bool singleScan = false; // a sequential file whose first scan sent every component
    std::uint64_t fileBytes = 0;
    std::uint64_t blocksLeft = 0; // of the file's allowance, once the frame is read

    static bool Has(std::uint8_t tables, unsigned slot) { return (tables >> slot & 1) != 0; }
    // The blocks of a component in a unit of the largest sampling.
    static std::uint64_t UnitBlocks(const Component& component)
    {
        return std::uint64_t{component.horizontal} * component.vertical;
    }
};

// A segment's fault, or null when the walk goes on past it. The decoder itself refuses every
// segment whose fault says it is malformed, some of them without a reason of its own.
using Fault = const char*;

// The tables of one DHT segment, counted as the decoder counts them.
Fault ReadHuffmanTables(Reader& reader, JpegState& state)
{
    int left = reader.Next16() - 2;
    while (left > 0) {
        const std::uint8_t classAndSlot = reader.Next();
        if ((classAndSlot >> 4) > 1 || (classAndSlot & 15) > 3) {
            return "a JPEG Huffman table has a class or slot the format does not have";
        }
        int codes = 0;
        for (int length = 0; length < 16; ++length) {
            codes += reader.Next();
        }
        if (codes > kMaxHuffmanCodes) {
            return "a JPEG Huffman table declares more than 256 codes";
        }
        ((classAndSlot >> 4) == 0 ? state.dcTables : state.acTables) |= std::uint8_t(1u << (classAndSlot & 15));
        reader.Skip(static_cast<std::size_t>(codes));
        left -= 17 + codes;
    }
    return left == 0 ? nullptr : "a JPEG Huffman table segment's length does not match its tables";
}

// The tables of one DQT segment: 64 values of 8 or 16 bits each.
Fault ReadQuantizationTables(Reader& reader, JpegState& state)
{
    int left = reader.Next16() - 2;
    while (left > 0) {
        const std::uint8_t precisionAndSlot = reader.Next();
        const int precision = precisionAndSlot >> 4;
        if (precision > 1 || (precisionAndSlot & 15) > 3) {
            return "a JPEG quantization table has a precision or slot the format does not have";
        }
        state.quantTables |= std::uint8_t(1u << (precisionAndSlot & 15));
        reader.Skip(precision != 0 ? 128 : 64);
        left -= precision != 0 ? 129 : 65;
    }
    return left == 0 ? nullptr : "a JPEG quantization table segment's length does not match its tables";
}

// The frame header: each component's id, quantization table and size in its own samples, and
// the image's size in units of the largest sampling factors.
Fault ReadFrame(Reader& reader, JpegState& state, std::uint8_t marker)
{
    constexpr Fault kMalformed = "a JPEG frame header's length, component count or sampling factors are malformed";
    const int length = reader.Next16();
    if (const int precision = reader.Next(); precision != 8) {
        return precision == 12 ? "a 12-bit JPEG, which this reader does not take"
                               : "a JPEG frame header's sample precision is neither 8 nor 12 bits";
    }
    const std::uint32_t height = static_cast<std::uint32_t>(reader.Next16());
    const std::uint32_t width = static_cast<std::uint32_t>(reader.Next16());
    const int count = reader.Next();
    if (count < 1 || count > 4 || length != 8 + 3 * count) {
        return kMalformed;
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
            return kMalformed;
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
    std::uint64_t unitBlocks = 0;
    for (const JpegState::Component& component : state.components) {
        unitBlocks += JpegState::UnitBlocks(component);
    }
    state.progressive = marker == 0xC2;
    const std::uint64_t passes = state.progressive ? kProgressivePasses : 1;
    state.blocksLeft = passes * state.mcus * unitBlocks + kScanBlocksPerByte * state.fileBytes;
    state.frameRead = true;
    return nullptr;
}

// A restart interval: the decoder takes one of four bytes only.
Fault ReadRestartInterval(Reader& reader, JpegState& state)
{
    if (reader.Next16() != 4) {
        return "a JPEG restart interval segment is not 4 bytes long";
    }
    state.restartInterval = reader.Next16();
    return nullptr;
}

// What the decoder refuses of a scan's band: a sequential scan carries whole blocks; a
// progressive one a band of DC or AC coefficients within a block, an AC band of one component.
Fault FindBandFault(const JpegState& state, const JpegScanBand& band, int count)
{
    if (!state.progressive) {
        return band.start != 0 || band.high != 0 || band.low != 0
                   ? "a sequential JPEG scan carries a spectral band or bit position of a progressive one"
                   : nullptr;
    }
    if (band.start > 63 || band.end > 63 || band.start > band.end || band.high > 13 || band.low > 13) {
        return "a progressive JPEG scan's spectral band or bit positions are out of range";
    }
    if (band.start == 0 && band.end != 0) {
        return "a progressive JPEG scan carries DC and AC coefficients together";
    }
    if (band.high != 0 && band.low != band.high - 1) {
        return "a progressive JPEG refinement scan refines other than the one bit below its high bit";
    }
    if (band.start != 0 && count > 1) {
        return "a progressive JPEG scan carries AC coefficients of more than one component";
    }
    return nullptr;
}

// What a scan reads of one of its components. A sequential scan decodes every block with the
// component's DC and AC tables and dequantizes it at once. In a progressive file a component's
// first DC scan clears every coefficient of it and decodes the DC ones with the DC table; its
// other scans add to coefficients that clearing wrote (a DC refinement, an AC refinement, which
// also reads which of them are zero, by the AC table) or, an AC first scan, write some of them
// by the AC table, which a first DC scan after it would clear again. The coefficients are
// dequantized only at the end of the image.
Fault FindComponentFault(const JpegState& state, const JpegState::Component& component, std::uint8_t tables,
                         const JpegScanBand& band)
{
    if (state.progressive && !band.FirstDc() && !component.written) {
        return "a progressive JPEG scan reads coefficients of a component before that component's first DC scan";
    }
    const bool usesDc = !state.progressive || band.FirstDc();
    const bool usesAc = !state.progressive || band.start != 0;
    if ((usesDc && !JpegState::Has(state.dcTables, tables >> 4)) ||
        (usesAc && !JpegState::Has(state.acTables, tables & 15))) {
        return "a JPEG scan uses a Huffman table the file has not defined before it";
    }
    if (!state.progressive && !JpegState::Has(state.quantTables, component.quantTable)) {
        return "a JPEG component uses a quantization table the file has not defined before its scan";
    }
    return nullptr;
}

// A scan's components, each with its tables (DC table in the high 4 bits, AC in the low).
using ScanMembers = std::array<std::pair<JpegState::Component*, std::uint8_t>, 4>;

// The units of a scan, between which restart markers come: the blocks of its component in rows
// of its own samples, or, in a scan of more than one, units of the largest sampling.
std::uint64_t ScanUnits(const JpegState& state, const ScanMembers& members, int count)
{
    const JpegState::Component& only = *members[0].first;
    return count > 1 ? state.mcus : std::uint64_t{(only.width + 7) / 8} * ((only.height + 7) / 8);
}

// The restart markers a scan that writes its components first needs: the decoder ends a scan at
// a restart interval's end that no restart marker follows, leaving the blocks after it as they
// were, unwritten.
std::uint64_t RestartsNeeded(const JpegState& state, const ScanMembers& members, int count)
{
    if (state.restartInterval == 0) {
        return 0;
    }
    const std::uint64_t units = ScanUnits(state, members, count);
    const auto interval = static_cast<std::uint64_t>(state.restartInterval);
    return (units + interval - 1) / interval - 1;
}

// The blocks a scan walks, taken from the file's allowance (kProgressivePasses): each unit's
// blocks of each of its components, as the decoder walks them whatever the scan's data holds. It
// walks fewer of a scan it ends early (at an error, or a restart interval no restart marker
// follows).
Fault TakeScanBlocks(JpegState& state, const ScanMembers& members, int count)
{
    std::uint64_t blocks = ScanUnits(state, members, count);
    if (count > 1) {
        std::uint64_t unitBlocks = 0;
        for (int i = 0; i < count; ++i) {
            unitBlocks += JpegState::UnitBlocks(*members[static_cast<std::size_t>(i)].first);
        }
        blocks *= unitBlocks;
    }
    static_assert(kProgressivePasses == 100 && kScanBlocksPerByte == 4, "the refusals name the allowance");
    if (blocks > state.blocksLeft) {
        return state.progressive ? "a progressive JPEG's scans walk more blocks than 100 walks of the image and 4 "
                                   "blocks a byte of the file allow"
                                 : "a sequential JPEG's scans walk more blocks than one walk of the image and 4 "
                                   "blocks a byte of the file allow";
    }
    state.blocksLeft -= blocks;
    return nullptr;
}

// A sequential file whose first scan sends every component is one scan: libjpeg stops at a
// scan after it (djpeg shows the first, Pillow refuses the file), where the decoder would take
// that scan's blocks over the first's. A file whose first scan sends fewer components may send
// them in any number of scans, the last of a component standing, as libjpeg reads them too.
Fault FollowSequentialScans(JpegState& state, int count)
{
    if (state.progressive) {
        return nullptr;
    }
    if (state.singleScan) {
        return "a sequential JPEG has another scan after a first scan that sent every component";
    }
    state.singleScan = state.scans++ == 0 && count == static_cast<int>(state.components.size());
    return nullptr;
}

// A scan header: its components, the tables it decodes them with and the coefficients it reads
// and writes of each, as the decoder reads them.
Fault ReadScan(Reader& reader, JpegState& state)
{
    const int length = reader.Next16();
    const int count = reader.Next();
    if (state.components.empty()) {
        return "a JPEG scan comes before the frame header";
    }
    if (count < 1 || count > static_cast<int>(state.components.size()) || length != 6 + 2 * count) {
        return "a JPEG scan header's length or component count does not match its frame";
    }
    ScanMembers members{};
    for (int i = 0; i < count; ++i) {
        const std::uint8_t id = reader.Next();
        const auto component = std::ranges::find(state.components, id, &JpegState::Component::id);
        if (component == state.components.end()) {
            return "a JPEG scan names a component its frame does not have";
        }
        members[static_cast<std::size_t>(i)] = {&*component, reader.Next()};
    }
    JpegScanBand band;
    band.start = reader.Next();
    band.end = reader.Next();
    const int bits = reader.Next();
    band.high = bits >> 4;
    band.low = bits & 15;
    if (const Fault fault = FindBandFault(state, band, count)) {
        return fault;
    }
    for (int i = 0; i < count; ++i) {
        auto [component, tables] = members[static_cast<std::size_t>(i)];
        if (const Fault fault = FindComponentFault(state, *component, tables, band)) {
            return fault;
        }
    }
    if (const Fault fault = FollowSequentialScans(state, count)) {
        return fault;
    }
    for (int i = 0; state.progressive && i < count; ++i) {
        const JpegState::Component* component = members[static_cast<std::size_t>(i)].first;
        const auto index = static_cast<unsigned>(component - state.components.data());
        if (const Fault fault = state.progression.Follow(index, band)) {
            return fault;
        }
    }
    if (const Fault fault = TakeScanBlocks(state, members, count)) {
        return fault;
    }
    const bool writesAll = !state.progressive || band.FirstDc();
    for (int i = 0; i < count; ++i) {
        members[static_cast<std::size_t>(i)].first->written |= writesAll;
    }
    state.restartsNeeded = writesAll ? RestartsNeeded(state, members, count) : 0;
    state.restartsSeen = 0;
    return nullptr;
}

// At the end of the image every component must have been written, and a progressive file's
// quantization tables defined.
Fault CheckImageEnd(const JpegState& state)
{
    if (!state.frameRead) {
        return "a JPEG file ends before its frame header";
    }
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
Fault JpegKindNotTaken(std::uint8_t marker)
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

// One segment after its marker, read as the decoder reads it.
Fault ReadSegment(Reader& reader, JpegState& state, std::uint8_t marker)
{
    if (!state.frameRead) {
        if (const Fault kind = JpegKindNotTaken(marker)) {
            return kind;
        }
    }
    switch (marker) {
    case 0xC4:
        return ReadHuffmanTables(reader, state);
    case 0xDB:
        return ReadQuantizationTables(reader, state);
    case 0xDA:
        return ReadScan(reader, state);
    case 0xDD:
        return ReadRestartInterval(reader, state);
    default:
        break;
    }
    if (marker >= 0xC0 && marker <= 0xC2 && !state.frameRead) {
        return ReadFrame(reader, state, marker);
    }
    // Every other segment by its length; the scan data after a scan header is stepped through
    // by the marker search.
    const int length = reader.Next16();
    if (length < 2) {
        return "a JPEG segment's length is shorter than its length field";
    }
    reader.Skip(static_cast<std::size_t>(length - 2));
    return nullptr;
}

// Why a JPEG cannot be given to the decoder (FindJpegFault), or null; what the walk learnt of
// it in `state`. With `toFrame`, the walk stops once it has read the frame header. Tables and
// scans are followed up to the end of the image, which the decoder needs to decode the file at
// all; a segment the walk cannot read, the decoder does not read either.
Fault WalkJpeg(std::span<const std::byte> bytes, JpegState& state, bool toFrame)
{
    Reader reader(bytes);
    if (reader.Next() != 0xFF || MarkerCode(reader) != 0xD8) {
        return nullptr;
    }
    state.fileBytes = bytes.size();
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
            return CheckImageEnd(state);
        }
        if (const Fault fault = ReadSegment(reader, state, marker)) {
            return fault;
        }
        if (toFrame && state.frameRead) {
            return nullptr;
        }
    }
    return "a JPEG file ends before its end-of-image marker (a file cut short)";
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

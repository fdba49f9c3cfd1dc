#include "engine/audio/OggVorbisCheck.h"

#include "engine/audio/OggPages.h"
#include "engine/audio/VorbisBits.h"
#include "engine/audio/VorbisLayoutCheck.h"

#include <fmt/format.h>

#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::audio {

namespace {

using Packet = std::vector<std::byte>;
using Checked = std::expected<void, std::string>;

template <typename... Args>
std::unexpected<std::string> s_Refuse(fmt::format_string<Args...> format, Args&&... args)
{
    return std::unexpected(fmt::format(format, std::forward<Args>(args)...));
}

constexpr std::size_t kIdentificationBytes = 30; // every field of the identification header
constexpr std::uint32_t kCodebookSync = 0x564342;

unsigned s_Byte(std::span<const std::byte> bytes, std::size_t at)
{
    return std::to_integer<unsigned>(bytes[at]);
}

bool s_StartsWith(const Packet& packet, std::string_view prefix)
{
    return packet.size() >= prefix.size() && std::memcmp(packet.data(), prefix.data(), prefix.size()) == 0;
}

// Why a stream whose first packet is no Vorbis identification header is refused: the codecs
// an Ogg file may carry instead are named by the signatures their Ogg mappings begin with.
std::string s_NotVorbis(const Packet& first)
{
    static constexpr std::pair<std::string_view, std::string_view> kCodecs[] = {
        {"OpusHead", "an Opus stream"},
        {"\177FLAC", "a FLAC stream"},
        {"Speex   ", "a Speex stream"},
        {"\200theora", "a Theora video stream"},
    };
    for (const auto& [signature, codec] : kCodecs) {
        if (s_StartsWith(first, signature)) {
            return fmt::format("the file holds {}, which the sound reader does not take (its Ogg files hold Vorbis)",
                               codec);
        }
    }
    return "the Ogg stream holds no Vorbis sound";
}

bool s_IsHeader(const Packet& packet, int type)
{
    return packet.size() >= 7 && s_Byte(packet, 0) == static_cast<unsigned>(type) &&
           std::memcmp(packet.data() + 1, "vorbis", 6) == 0;
}

// The stream's first three packets (identification, comment, setup), joined from the
// segments of its pages. The identification header fills the first page alone and is exactly
// as long as its fields: the decoder reads it without looking at the segment table, and a
// longer packet could hide a page of its own that the decoder then took as the comment header.
// Every page must be of the first page's stream: the decoder follows no serial number.
std::expected<std::array<Packet, 3>, std::string> s_HeaderPackets(std::span<const std::byte> bytes)
{
    std::array<Packet, 3> packets;
    std::size_t packet = 0;
    std::uint32_t serial = 0;
    for (std::size_t at = 0, page = 0; packet < packets.size(); ++page) {
        const auto read = ReadOggPage(bytes, at);
        if (!read) {
            return read.error() == OggPageError::FileEnds
                       ? s_Refuse("the file ends inside its headers")
                       : s_Refuse("no Ogg page where one should start (byte {})", at);
        }
        serial = page == 0 ? read->serial : serial;
        if (read->serial != serial) {
            return s_Refuse("the file interleaves several streams (a page of serial number {:08x} among those of "
                            "{:08x}); the sound reader takes one stream, or streams one after another",
                            read->serial, serial);
        }
        std::size_t body = read->body;
        for (std::size_t segment = 0; segment < read->lacing.size() && packet < packets.size(); ++segment) {
            const std::size_t length = s_Byte(read->lacing, segment);
            if (body + length > bytes.size()) {
                return s_Refuse("the file ends inside its headers");
            }
            packets[packet].insert(packets[packet].end(), bytes.begin() + static_cast<std::ptrdiff_t>(body),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(body + length));
            body += length;
            if (length < 255) {
                ++packet;
            }
        }
        if (page == 0 && !s_IsHeader(packets[0], 1)) {
            return std::unexpected(s_NotVorbis(packets[0]));
        }
        if (page == 0 && (packet != 1 || packets[0].size() != kIdentificationBytes)) {
            return s_Refuse("the first page holds more than the identification header");
        }
        at = read->end;
    }
    return packets;
}

// Every length the comment header declares (vendor string, number of comments, each comment)
// must fit in what is left of it. The decoder reads each declared byte, past the end too.
Checked s_CheckComments(std::span<const std::byte> packet)
{
    std::size_t at = 7;
    // The next declared length, or nothing when the header ends first.
    const auto next = [&]() -> std::optional<std::uint64_t> {
        if (packet.size() - at < 4) {
            return std::nullopt;
        }
        const std::uint64_t value = s_Byte(packet, at) | s_Byte(packet, at + 1) << 8 | s_Byte(packet, at + 2) << 16 |
                                    std::uint64_t{s_Byte(packet, at + 3)} << 24;
        at += 4;
        return value;
    };
    const auto left = [&] { return packet.size() - at; };
    const std::optional<std::uint64_t> vendor = next();
    if (vendor && *vendor <= left()) {
        at += *vendor;
    } else {
        return s_Refuse("the comment header declares a vendor string longer than itself");
    }
    const std::optional<std::uint64_t> count = next();
    if (!count || *count > left() / 4) {
        return s_Refuse("the comment header declares more comments than it holds");
    }
    for (std::uint64_t comment = 0; comment < *count; ++comment) {
        const std::optional<std::uint64_t> length = next();
        if (!length) {
            return s_Refuse("the comment header ends inside its list of comments");
        }
        if (*length > left()) {
            return s_Refuse("the comment header declares a comment of {} bytes with {} left", *length, left());
        }
        at += *length;
    }
    return {};
}

// Whether base to the power exponent is at most limit (no overflow: limit is below 2^24).
bool s_PowerAtMost(std::uint64_t base, std::uint32_t exponent, std::uint64_t limit)
{
    if (base <= 1) {
        return base <= limit;
    }
    std::uint64_t power = 1;
    for (std::uint32_t i = 0; i < exponent; ++i) {
        power *= base;
        if (power > limit) {
            return false;
        }
    }
    return true;
}

// The values of a lookup table of type 1: the largest count whose dimensions-th power is at
// most the number of entries.
std::uint64_t s_Lookup1Values(std::uint32_t entries, std::uint32_t dimensions)
{
    auto values = static_cast<std::uint64_t>(std::pow(static_cast<double>(entries), 1.0 / dimensions));
    while (values > 0 && !s_PowerAtMost(values, dimensions, entries)) {
        --values;
    }
    while (s_PowerAtMost(values + 1, dimensions, entries)) {
        ++values;
    }
    return values;
}

// The code lengths of a codebook's entries, which must form a Huffman code: the codes of
// length n take 2^(32-n) of a space of 2^32 (the decoder gives up on a code that does not
// fit, and loses memory doing so).
Checked s_CheckCodeLengths(VorbisBitReader& bits, std::uint32_t entries)
{
    std::uint64_t space = 0;
    if (bits.Read(1) != 0) { // ordered: runs of entries of rising length
        std::uint32_t length = bits.Read(5) + 1;
        for (std::uint32_t entry = 0; entry < entries && !bits.Overran(); ++length) {
            const std::uint32_t run = bits.Read(std::bit_width(entries - entry));
            if (length >= 32 || run > entries - entry) {
                return s_Refuse("its code lengths do not fit its entries");
            }
            space += std::uint64_t{run} << (32 - length);
            entry += run;
        }
    } else {
        const bool sparse = bits.Read(1) != 0;
        for (std::uint32_t entry = 0; entry < entries && !bits.Overran(); ++entry) {
            if (sparse && bits.Read(1) == 0) {
                continue;
            }
            const std::uint32_t length = bits.Read(5) + 1;
            if (length == 32) {
                return s_Refuse("it declares a code of 32 bits");
            }
            space += std::uint64_t{1} << (32 - length);
        }
    }
    if (space > std::uint64_t{1} << 32) {
        return s_Refuse("its code lengths overfill a Huffman code");
    }
    return {};
}

// A double converted to int as x86-64 converts it: INT_MIN where it does not fit.
int s_ToInt(double value)
{
    return value >= -2147483648.0 && value < 2147483648.0 ? static_cast<int>(value) : INT_MIN;
}

// The values of a lookup table of type 1 as the decoder counts them: in float arithmetic (C's
// double functions on floats), its conversions to int overflowing for powers past 2^31 - 1; -1
// where it refuses the table. Past 19 dimensions it counts more than the table holds (3 for 2^20
// entries in 20 dimensions, 2 for one entry in 31).
int s_DecoderLookup1Values(int entries, int dimensions)
{
    const auto power = [&](int base) {
        return std::pow(static_cast<double>(static_cast<float>(base)), static_cast<double>(dimensions));
    };
    const float logarithm = static_cast<float>(std::log(static_cast<double>(static_cast<float>(entries))));
    int values = s_ToInt(std::floor(std::exp(static_cast<double>(logarithm / static_cast<float>(dimensions)))));
    if (s_ToInt(std::floor(power(values + 1))) <= entries) {
        ++values;
    }
    if (power(values + 1) <= entries || s_ToInt(std::floor(power(values))) > entries) {
        return -1;
    }
    return values;
}

Checked s_CheckLookup(VorbisBitReader& bits, std::uint32_t entries, std::uint32_t dimensions)
{
    const std::uint32_t type = bits.Read(4);
    if (type > 2) {
        return s_Refuse("it has a lookup table of the unknown type {}", type);
    }
    if (type == 0) {
        return {};
    }
    bits.Skip(64); // the minimum and the step
    const std::uint32_t valueBits = bits.Read(4) + 1;
    bits.Skip(1); // whether the values add up
    const std::uint64_t values = type == 1 ? s_Lookup1Values(entries, dimensions) : std::uint64_t{entries} * dimensions;
    if (values == 0) {
        return s_Refuse("its lookup table has no values");
    }
    // Counted otherwise, the decoder would read the rest of the setup from another place than
    // the table's end.
    if (type == 1) {
        const int counted = s_DecoderLookup1Values(static_cast<int>(entries), static_cast<int>(dimensions));
        if (counted < 0) {
            return s_Refuse("the decoder cannot count the {} values of its lookup table", values);
        }
        if (counted != static_cast<int>(values)) {
            return s_Refuse("the decoder counts {} values in its lookup table, which holds {}", counted, values);
        }
    }
    bits.Skip(values * valueBits);
    return {};
}

// One codebook; values counts what the codebooks so far declare.
Checked s_CheckCodebook(VorbisBitReader& bits, std::uint64_t& values)
{
    if (bits.Read(24) != kCodebookSync) {
        return s_Refuse("it does not start with the codebook pattern");
    }
    const std::uint32_t dimensions = bits.Read(16);
    const std::uint32_t entries = bits.Read(24);
    if (entries == 0 || dimensions == 0) {
        return s_Refuse("it has {} entries of {} dimensions", entries, dimensions);
    }
    values += std::uint64_t{entries} * dimensions;
    if (values > kMaxCodebookValues) {
        return s_Refuse("the codebooks up to it declare {} values (at most {} are taken)", values, kMaxCodebookValues);
    }
    if (auto lengths = s_CheckCodeLengths(bits, entries); !lengths) {
        return lengths;
    }
    return s_CheckLookup(bits, entries, dimensions);
}

// The setup header's codebooks; the values (entries times dimensions) of each.
std::expected<std::vector<std::uint64_t>, std::string> s_CheckCodebooks(VorbisBitReader& bits)
{
    const std::uint32_t count = bits.Read(8) + 1;
    std::vector<std::uint64_t> bookValues;
    std::uint64_t values = 0;
    for (std::uint32_t book = 0; book < count; ++book) {
        const std::uint64_t before = values;
        Checked checked = s_CheckCodebook(bits, values);
        if (checked && bits.Overran()) {
            checked = s_Refuse("it runs past the end of the setup header");
        }
        if (!checked) {
            return s_Refuse("codebook {} of {}: {}", book, count, checked.error());
        }
        bookValues.push_back(values - before);
    }
    return bookValues;
}

// The channels and block sizes the identification header declares (checked by the decoder).
VorbisShape s_Shape(const Packet& identification)
{
    const unsigned sizes = s_Byte(identification, 28);
    return VorbisShape{.channels = s_Byte(identification, 11), .blockSizes = {1u << (sizes & 15), 1u << (sizes >> 4)}};
}

// The headers of one stream; the values of its codebooks.
std::expected<std::uint64_t, std::string> s_CheckStream(std::span<const std::byte> bytes)
{
    if (bytes.size() < 4 || std::memcmp(bytes.data(), "OggS", 4) != 0) {
        return 0;
    }
    const auto packets = s_HeaderPackets(bytes);
    if (!packets) {
        return std::unexpected(packets.error());
    }
    const auto& [identification, comments, setup] = *packets;
    if (!s_IsHeader(comments, 3) || !s_IsHeader(setup, 5)) {
        return s_Refuse("the Vorbis comment and setup headers do not follow the identification header");
    }
    if (auto checked = s_CheckComments(comments); !checked) {
        return std::unexpected(checked.error());
    }
    VorbisBitReader bits(std::span<const std::byte>(setup).subspan(7));
    const auto codebooks = s_CheckCodebooks(bits);
    if (!codebooks) {
        return std::unexpected(codebooks.error());
    }
    if (auto layout = CheckVorbisLayout(bits, s_Shape(identification), *codebooks); !layout) {
        return std::unexpected(layout.error());
    }
    return std::accumulate(codebooks->begin(), codebooks->end(), std::uint64_t{0});
}

} // namespace

std::expected<void, std::string> CheckOggVorbisHeaders(std::span<const std::byte> bytes)
{
    const auto checked = s_CheckStream(bytes);
    if (!checked) {
        return std::unexpected(checked.error());
    }
    return {};
}

std::expected<std::vector<std::span<const std::byte>>, std::string> CheckOggStreams(std::span<const std::byte> bytes)
{
    std::vector<std::span<const std::byte>> streams = OggChainLinks(bytes);
    std::uint64_t values = 0;
    for (std::size_t stream = 0; stream < streams.size(); ++stream) {
        auto checked = s_CheckStream(streams[stream]);
        if (checked) {
            values += *checked;
        }
        if (checked && values > kMaxFileCodebookValues) {
            checked = s_Refuse("the codebooks of the streams up to it declare {} values (at most {} are taken in a "
                               "file)",
                               values, kMaxFileCodebookValues);
        }
        if (!checked) {
            return std::unexpected(InChainedStream(std::move(checked.error()), streams, stream, bytes));
        }
    }
    return streams;
}

} // namespace orv::audio

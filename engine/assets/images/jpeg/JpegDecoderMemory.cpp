#include "engine/assets/images/jpeg/JpegDecoderMemory.h"

#include "engine/assets/images/ImageLimits.h"

#include <algorithm>
#include <array>
#include <optional>

namespace orv::assets::loaders {

namespace {

std::uint8_t Byte(std::span<const std::byte> bytes, std::size_t at)
{
    return at < bytes.size() ? std::to_integer<std::uint8_t>(bytes[at]) : 0;
}

std::uint32_t BigEndian16(std::span<const std::byte> bytes, std::size_t at)
{
    return std::uint32_t{Byte(bytes, at)} << 8 | Byte(bytes, at + 1);
}

struct JpegFrame {
    bool progressive = false;
    unsigned components = 0;
    std::array<unsigned, 4> horizontal{};
    std::array<unsigned, 4> vertical{};
};

// The frame header the decoder reads (baseline, extended or progressive), found by walking the
// markers before it from the file's first byte (the start marker and any fill bytes before it
// among them); none when there is none to read, or it is not one the decoder takes.
std::optional<JpegFrame> ReadJpegFrame(std::span<const std::byte> bytes)
{
    for (std::size_t at = 0; at + 4 <= bytes.size();) {
        if (Byte(bytes, at) != 0xFF) {
            return std::nullopt;
        }
        const std::uint8_t marker = Byte(bytes, at + 1);
        if (marker == 0xFF) {
            ++at; // fill byte
            continue;
        }
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            JpegFrame frame;
            frame.progressive = marker == 0xC2;
            frame.components = Byte(bytes, at + 9);
            if (frame.components == 0 || frame.components > 4) {
                return std::nullopt;
            }
            for (unsigned c = 0; c < frame.components; ++c) {
                const std::uint8_t sampling = Byte(bytes, at + 11 + 3 * c);
                frame.horizontal[c] = std::max(1u, unsigned{sampling} >> 4);
                frame.vertical[c] = std::max(1u, unsigned{sampling} & 15u);
            }
            return frame;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) {
            return std::nullopt;
        }
        at += 2 + BigEndian16(bytes, at + 2);
    }
    return std::nullopt;
}

} // namespace

std::uint64_t JpegDecoderBytes(std::span<const std::byte> bytes, const StbPicture& picture)
{
    const std::uint64_t width = picture.width;
    const std::uint64_t height = picture.height;
    // A frame the decoder would not read: the most any frame takes, four components in blocks
    // of 32x32 with coefficients.
    const JpegFrame frame = ReadJpegFrame(bytes).value_or(JpegFrame{true, 4, {4, 4, 4, 4}, {4, 4, 4, 4}});
    unsigned largestH = 1;
    unsigned largestV = 1;
    for (unsigned c = 0; c < frame.components; ++c) {
        largestH = std::max(largestH, frame.horizontal[c]);
        largestV = std::max(largestV, frame.vertical[c]);
    }
    const std::uint64_t unitsAcross = (width + 8 * largestH - 1) / (8 * largestH);
    const std::uint64_t unitsDown = (height + 8 * largestV - 1) / (8 * largestV);
    std::uint64_t total = SaturatingMultiply(SaturatingMultiply(4, width), height) + 1;
    for (unsigned c = 0; c < frame.components; ++c) {
        const std::uint64_t samples =
            SaturatingMultiply(unitsAcross * frame.horizontal[c] * 8, unitsDown * frame.vertical[c] * 8);
        total = SaturatingAdd(total, SaturatingMultiply(samples, frame.progressive ? 3 : 1) + 2 * 15 + width + 3);
    }
    return total;
}

} // namespace orv::assets::loaders

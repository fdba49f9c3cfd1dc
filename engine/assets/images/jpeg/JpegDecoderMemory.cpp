/*
 * Estimates the bytes the stb decoder holds at once for a JPEG by summing the RGBA picture with,
 * for each component, its samples padded to whole blocks of the largest sampling factor and a
 * per-component term that includes a line buffer. The frame comes from FindJpegFrame, and when
 * that yields none the largest frame is assumed. Every product and sum saturates instead of
 * wrapping.
 */
#include "engine/assets/images/jpeg/JpegDecoderMemory.h"

#include "engine/assets/images/ImageLimits.h"
#include "engine/assets/images/jpeg/JpegCheck.h"

#include <algorithm>

namespace orv::assets::loaders {

std::uint64_t JpegDecoderBytes(std::span<const std::byte> bytes, const StbPicture& picture)
{
    const std::uint64_t width = picture.width;
    const std::uint64_t height = picture.height;
    // A frame the decoder would not read: the most any frame takes, four components in blocks
    // of 32x32 with coefficients.
    const JpegFrame frame = FindJpegFrame(bytes).value_or(JpegFrame{true, 4, {4, 4, 4, 4}, {4, 4, 4, 4}});
    unsigned largestH = 1;
    unsigned largestV = 1;
    for (unsigned c = 0; c < frame.components; ++c) {
        largestH = std::max(largestH, frame.horizontal[c]);
        largestV = std::max(largestV, frame.vertical[c]);
    }
    // Units round up. For example, a width of 100 with a largest horizontal factor of 2 gives (100
    // + 15) / 16 = 7 units, so a component with factor 2 spans 112 samples and one with factor 1
    // spans 56.
    const std::uint64_t unitsAcross = (width + 8 * largestH - 1) / (8 * largestH);
    const std::uint64_t unitsDown = (height + 8 * largestV - 1) / (8 * largestV);
    std::uint64_t total = SaturatingMultiply(SaturatingMultiply(4, width), height) + 1;
    for (unsigned c = 0; c < frame.components; ++c) {
        const std::uint64_t samples =
            SaturatingMultiply(unitsAcross * frame.horizontal[c] * 8, unitsDown * frame.vertical[c] * 8);
        // A progressive file counts 3 bytes a sample: the sample and its 16-bit coefficient.
        total = SaturatingAdd(total, SaturatingMultiply(samples, frame.progressive ? 3 : 1) + 2 * 15 + width + 3);
    }
    return total;
}

} // namespace orv::assets::loaders

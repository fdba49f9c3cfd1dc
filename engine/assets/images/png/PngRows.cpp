#include "engine/assets/images/png/PngRows.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace orv::assets::loaders::png {

namespace {

// The `x`th of a row's packed samples of `depth` (1, 2 or 4) bits, most significant bits first.
unsigned Packed(const std::uint8_t* raw, std::uint32_t x, unsigned depth)
{
    const std::uint64_t bit = std::uint64_t{x} * depth;
    return raw[bit / 8] >> (8 - depth - bit % 8) & ((1u << depth) - 1);
}

void Put(std::uint8_t* texel, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a)
{
    texel[0] = r;
    texel[1] = g;
    texel[2] = b;
    texel[3] = a;
}

// An opaque texel as one word, in the order of its bytes in memory (the loops it is written
// by run several times faster so than byte by byte).
void PutOpaque(std::uint8_t* texel, std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
    static_assert(std::endian::native == std::endian::little);
    const std::uint32_t word = r | g << 8 | b << 16 | 0xFF000000u;
    std::memcpy(texel, &word, 4);
}

void GreyRow(const PngRowFormat& format, const std::uint8_t* raw, std::uint32_t count, std::uint8_t* rgba)
{
    const bool keyed = format.key.has_value();
    if (format.depth == 16) {
        const unsigned key = keyed ? format.key->grey : 0;
        for (std::uint32_t x = 0; x < count; ++x) {
            const std::uint8_t high = raw[2 * x];
            const bool clear = keyed && (unsigned{high} << 8 | raw[2 * x + 1]) == key;
            Put(rgba + 4 * x, high, high, high, clear ? 0 : 255);
        }
        return;
    }
    if (format.depth == 8 && !keyed) {
        for (std::uint32_t x = 0; x < count; ++x) {
            PutOpaque(rgba + 4 * x, raw[x], raw[x], raw[x]);
        }
        return;
    }
    if (format.depth == 8) {
        const unsigned key = format.key->grey & 0xFF;
        for (std::uint32_t x = 0; x < count; ++x) {
            const std::uint8_t v = raw[x];
            Put(rgba + 4 * x, v, v, v, v == key ? 0 : 255);
        }
        return;
    }
    const unsigned depth = format.depth;
    const unsigned scale = depth == 1 ? 0xFF : depth == 2 ? 0x55 : 0x11;
    const unsigned key = keyed ? format.key->grey & ((1u << depth) - 1) : 256;
    for (std::uint32_t x = 0; x < count; ++x) {
        const unsigned v = Packed(raw, x, depth);
        const auto g = static_cast<std::uint8_t>(v * scale);
        Put(rgba + 4 * x, g, g, g, v == key ? 0 : 255);
    }
}

void RgbRow(const PngRowFormat& format, const std::uint8_t* raw, std::uint32_t count, std::uint8_t* rgba)
{
    const bool keyed = format.key.has_value();
    const PngKey key = format.key.value_or(PngKey{});
    if (format.depth == 16) {
        const auto sample = [&](std::uint32_t at) { return unsigned{raw[at]} << 8 | raw[at + 1]; };
        for (std::uint32_t x = 0; x < count; ++x) {
            const std::uint8_t* p = raw + 6 * x;
            const bool clear =
                keyed && sample(6 * x) == key.red && sample(6 * x + 2) == key.green && sample(6 * x + 4) == key.blue;
            Put(rgba + 4 * x, p[0], p[2], p[4], clear ? 0 : 255);
        }
        return;
    }
    if (!keyed) {
        for (std::uint32_t x = 0; x < count; ++x) {
            PutOpaque(rgba + 4 * x, raw[3 * x], raw[3 * x + 1], raw[3 * x + 2]);
        }
        return;
    }
    const unsigned r = key.red & 0xFF;
    const unsigned g = key.green & 0xFF;
    const unsigned b = key.blue & 0xFF;
    for (std::uint32_t x = 0; x < count; ++x) {
        const std::uint8_t* p = raw + 3 * x;
        Put(rgba + 4 * x, p[0], p[1], p[2], p[0] == r && p[1] == g && p[2] == b ? 0 : 255);
    }
}

void AlphaRow(const PngRowFormat& format, const std::uint8_t* raw, std::uint32_t count, std::uint8_t* rgba)
{
    const unsigned step = format.depth / 8; // a sample's bytes, the high one first
    if (format.colour == kGreyAlpha) {
        for (std::uint32_t x = 0; x < count; ++x) {
            const std::uint8_t* p = raw + 2 * step * x;
            Put(rgba + 4 * x, p[0], p[0], p[0], p[step]);
        }
        return;
    }
    if (step == 1) {
        std::memcpy(rgba, raw, std::size_t{count} * 4);
        return;
    }
    for (std::uint32_t x = 0; x < count; ++x) {
        const std::uint8_t* p = raw + 8 * x;
        Put(rgba + 4 * x, p[0], p[2], p[4], p[6]);
    }
}

std::optional<unsigned> PaletteRow(const PngRowFormat& format, const std::uint8_t* raw, std::uint32_t count,
                                   std::uint8_t* rgba)
{
    const unsigned depth = format.depth;
    const unsigned entries = format.paletteEntries;
    const bool checked = entries < (1u << depth);
    if (depth == 8) {
        if (checked && count > 0) {
            const std::uint8_t largest = *std::max_element(raw, raw + count);
            if (largest >= entries) {
                return *std::find_if(raw, raw + count, [&](std::uint8_t index) { return index >= entries; });
            }
        }
        for (std::uint32_t x = 0; x < count; ++x) {
            std::memcpy(rgba + 4 * x, &format.palette[raw[x]], 4);
        }
        return std::nullopt;
    }
    if (checked) {
        for (std::uint32_t x = 0; x < count; ++x) {
            if (const unsigned index = Packed(raw, x, depth); index >= entries) {
                return index;
            }
        }
    }
    for (std::uint32_t x = 0; x < count; ++x) {
        std::memcpy(rgba + 4 * x, &format.palette[Packed(raw, x, depth)], 4);
    }
    return std::nullopt;
}

} // namespace

std::optional<unsigned> ConvertPngRow(const PngRowFormat& format, const std::uint8_t* raw, std::uint32_t count,
                                      std::uint8_t* rgba)
{
    switch (format.colour) {
    case kGrey:
        GreyRow(format, raw, count, rgba);
        return std::nullopt;
    case kRgb:
        RgbRow(format, raw, count, rgba);
        return std::nullopt;
    case kPalette:
        return PaletteRow(format, raw, count, rgba);
    default:
        AlphaRow(format, raw, count, rgba);
        return std::nullopt;
    }
}

} // namespace orv::assets::loaders::png

/*
 * Turns each raw row libpng hands over into 8-bit RGBA texels, chosen by the header's colour type.
 * ConvertPngRow sends palette rows to PaletteRow, grey and RGB rows to the keyed converters, and
 * copies any other row as four bytes a texel. The palette path checks the row's indices before
 * writing anything, so a row with a bad index leaves `rgba` untouched. PngPasses and PassCount say
 * which texels each Adam7 pass, or the one whole pass, covers.
 */
#include "engine/assets/images/png/PngRows.h"

#include <algorithm>
#include <cstring>

namespace orv::assets::loaders::png {

namespace {

// The `x`th of a row's packed samples of `depth` (1, 2 or 4) bits, most significant bits first.
unsigned Packed(const std::uint8_t* raw, std::uint32_t x, unsigned depth)
{
    const std::uint64_t bit = std::uint64_t{x} * depth;
    // Samples are packed high bits first. For example, depth 2 and x = 5 give bit 10, so byte 1 is
    // shifted right by 8 - 2 - 2 = 4 and masked with 3.
    return raw[bit / 8] >> (8 - depth - bit % 8) & ((1u << depth) - 1);
}

// A 16-bit sample, big-endian.
unsigned Wide(const std::uint8_t* sample)
{
    return unsigned{sample[0]} << 8 | sample[1];
}

void Put(std::uint8_t* texel, std::uint8_t r, std::uint8_t g, std::uint8_t b, bool clear)
{
    texel[0] = r;
    texel[1] = g;
    texel[2] = b;
    texel[3] = clear ? 0 : 255;
}

void KeyedGreyRow(const PngRowFormat& format, const std::uint8_t* raw, std::uint32_t count, std::uint8_t* rgba)
{
    const unsigned depth = format.depth;
    if (depth == 16) {
        for (std::uint32_t x = 0; x < count; ++x) {
            // The texel takes the sample's high byte, but the key is compared against all 16 bits.
            Put(rgba + 4 * x, raw[2 * x], raw[2 * x], raw[2 * x], Wide(raw + 2 * x) == format.key->grey);
        }
        return;
    }
    // Only the key's low `depth` bits count. At depth 4, a key of 0x1F matches samples of 0xF.
    const unsigned key = format.key->grey & ((1u << depth) - 1);
    if (depth == 8) {
        for (std::uint32_t x = 0; x < count; ++x) {
            Put(rgba + 4 * x, raw[x], raw[x], raw[x], raw[x] == key);
        }
        return;
    }
    // Repeating the bits maps the largest sample to 255: 1 * 0xFF, 3 * 0x55 and 15 * 0x11 are all
    // 255.
    const unsigned scale = depth == 1 ? 0xFF : depth == 2 ? 0x55 : 0x11;
    for (std::uint32_t x = 0; x < count; ++x) {
        const unsigned v = Packed(raw, x, depth);
        const auto g = static_cast<std::uint8_t>(v * scale);
        Put(rgba + 4 * x, g, g, g, v == key);
    }
}

void KeyedRgbRow(const PngRowFormat& format, const std::uint8_t* raw, std::uint32_t count, std::uint8_t* rgba)
{
    const PngKey& key = *format.key;
    if (format.depth == 16) {
        for (std::uint32_t x = 0; x < count; ++x) {
            const std::uint8_t* p = raw + 6 * x;
            Put(rgba + 4 * x, p[0], p[2], p[4],
                Wide(p) == key.red && Wide(p + 2) == key.green && Wide(p + 4) == key.blue);
        }
        return;
    }
    // At 8 bits, only each key component's low byte is compared.
    const unsigned r = key.red & 0xFF;
    const unsigned g = key.green & 0xFF;
    const unsigned b = key.blue & 0xFF;
    for (std::uint32_t x = 0; x < count; ++x) {
        const std::uint8_t* p = raw + 3 * x;
        Put(rgba + 4 * x, p[0], p[1], p[2], p[0] == r && p[1] == g && p[2] == b);
    }
}

std::optional<unsigned> PaletteRow(const PngRowFormat& format, const std::uint8_t* raw, std::uint32_t count,
                                   std::uint8_t* rgba)
{
    const unsigned depth = format.depth;
    const unsigned entries = format.paletteEntries;
    // An 8-bit palette of all 256 entries can't be indexed past its end, so only a shorter palette
    // is checked.
    const bool checked = entries < (1u << depth);
    if (depth == 8) {
        if (checked && count > 0) {
            // One max pass finds whether any index is out of range. find_if then runs only in that
            // case, so an offending element always exists to return.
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

// Each entry is {column, row, columnStep, rowStep} for one Adam7 pass.
constexpr std::array<PngPass, 7> kAdam7 = {{
    {0, 0, 8, 8},
    {4, 0, 8, 8},
    {0, 4, 4, 8},
    {2, 0, 4, 4},
    {0, 2, 2, 4},
    {1, 0, 2, 2},
    {0, 1, 1, 2},
}};
// The default PngPass starts at 0, 0 with steps of 1, so it covers every texel.
constexpr std::array<PngPass, 1> kWhole = {{}};

} // namespace

std::span<const PngPass> PngPasses(bool interlaced)
{
    return interlaced ? std::span<const PngPass>(kAdam7) : std::span<const PngPass>(kWhole);
}

std::uint32_t PassCount(std::uint32_t size, std::uint32_t start, std::uint32_t step)
{
    // Guards the unsigned subtraction when start >= size. Size 10, start 4, step 8 gives (10 - 4 -
    // 1) / 8 + 1 = 1; size 4, start 4 gives 0.
    return size > start ? (size - start - 1) / step + 1 : 0;
}

std::optional<unsigned> ConvertPngRow(const PngRowFormat& format, const std::uint8_t* raw, std::uint32_t count,
                                      std::uint8_t* rgba)
{
    switch (format.colour) {
    case kPalette:
        return PaletteRow(format, raw, count, rgba);
    case kGrey:
        KeyedGreyRow(format, raw, count, rgba);
        return std::nullopt;
    case kRgb:
        KeyedRgbRow(format, raw, count, rgba);
        return std::nullopt;
    default:
        // kRgba rows are already 8-bit RGBA, so they are copied as they are.
        std::memcpy(rgba, raw, std::size_t{count} * 4);
        return std::nullopt;
    }
}

} // namespace orv::assets::loaders::png

#pragma once

// A PNG's rows as libpng hands them over turned into 8-bit RGBA texels, as the image loaders
// have always shown them, where libpng does not make them RGBA itself: palette indices looked
// up once each is known to lie within the palette, and grey or RGB pixels with a transparent
// key (alpha 0 where a pixel equals it: compared at 16 bits in a 16-bit file, with the key's
// low bits otherwise; grey of 1, 2 and 4 bits scaled to 8 by repeating its bits, the high byte
// of 16-bit samples). Rows libpng made RGBA are copied.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace orv::assets::loaders::png {

inline constexpr std::uint8_t kGrey = 0;
inline constexpr std::uint8_t kRgb = 2;
inline constexpr std::uint8_t kPalette = 3;
inline constexpr std::uint8_t kRgba = 6;

// A grey (`grey`) or RGB (`red`, `green`, `blue`) sample value that stands for transparency.
struct PngKey {
    std::uint16_t grey = 0;
    std::uint16_t red = 0;
    std::uint16_t green = 0;
    std::uint16_t blue = 0;
};

struct PngRowFormat {
    std::uint8_t colour = 0;                  // the header's colour type (kRgba: 8-bit RGBA as libpng made it)
    std::uint8_t depth = 0;                   // bits per sample
    std::optional<PngKey> key;                // of every grey or RGB row handed over here
    std::array<std::uint32_t, 256> palette{}; // RGBA texels as they lie in memory
    unsigned paletteEntries = 0;
};

// The texels of a pass over the picture's rows: every `columnStep`th from `column` in every
// `rowStep`th row from `row`.
struct PngPass {
    std::uint32_t column = 0;
    std::uint32_t row = 0;
    std::uint32_t columnStep = 1;
    std::uint32_t rowStep = 1;
};

// The passes a picture's rows come in: Adam7's seven when it is interlaced, else one of them all.
std::span<const PngPass> PngPasses(bool interlaced);

// How many of `size` texels (or rows) a pass takes, the first at `start`, one every `step`.
std::uint32_t PassCount(std::uint32_t size, std::uint32_t start, std::uint32_t step);

// Writes `count` texels of `rgba` from the raw row `raw`; returns the first palette index past
// the palette's entries (nothing is written then), or none.
std::optional<unsigned> ConvertPngRow(const PngRowFormat& format, const std::uint8_t* raw, std::uint32_t count,
                                      std::uint8_t* rgba);

} // namespace orv::assets::loaders::png

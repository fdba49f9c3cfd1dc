/*
 * Mends, in place, an 8-bit RGBA picture that stb has decoded. Each fix runs only when its format
 * check takes the original file: mirroring rows for a right-to-left TGA, stretching PNM samples,
 * or making BMP alpha opaque. All fixes act on the same buffer in a fixed order.
 */
#include "engine/assets/images/stb/StbDecodedFixes.h"

#include "engine/assets/images/bmp/BmpCheck.h"
#include "engine/assets/images/pnm/PnmCheck.h"
#include "engine/assets/images/tga/TgaCheck.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>

namespace orv::assets::loaders {

namespace {

constexpr std::size_t kTexelBytes = 4;

void MirrorRows(std::span<std::uint8_t> rgba, std::size_t width)
{
    const std::size_t rowBytes = width * kTexelBytes;
    // A trailing part row shorter than rowBytes is left as it is.
    for (std::size_t row = 0; row + rowBytes <= rgba.size(); row += rowBytes) {
        std::uint8_t* left = rgba.data() + row;
        std::uint8_t* right = left + rowBytes - kTexelBytes;
        // Swaps texels from both ends toward the middle; with an odd width the middle texel stays
        // put.
        for (; left < right; left += kTexelBytes, right -= kTexelBytes) {
            std::uint32_t a = 0;
            std::uint32_t b = 0;
            std::memcpy(&a, left, kTexelBytes);
            std::memcpy(&b, right, kTexelBytes);
            std::memcpy(left, &b, kTexelBytes);
            std::memcpy(right, &a, kTexelBytes);
        }
    }
}

// Samples of 0 to `largest` stretched to 0 to 255, rounded as Pillow rounds them (to the
// nearest, halves to even); alpha stays.
void StretchSamples(std::span<std::uint8_t> rgba, int largest)
{
    std::array<std::uint8_t, 256> stretched{};
    for (std::size_t v = 0; v < stretched.size(); ++v) {
        // The min clamps values above largest: with largest 15, v 7 gives 119, and v 16 gives 272,
        // held at 255.
        stretched[v] = static_cast<std::uint8_t>(std::min(255.0, std::nearbyint(double(v) / largest * 255.0)));
    }
    for (std::size_t i = 0; i < rgba.size(); ++i) {
        if (i % kTexelBytes != kTexelBytes - 1) {
            rgba[i] = stretched[rgba[i]];
        }
    }
}

} // namespace

void MendStbPicture(std::span<const std::byte> file, std::span<std::uint8_t> rgba, std::size_t width)
{
    // A zero width would make rowBytes zero, and the row loop in MirrorRows would never advance.
    if (width == 0) {
        return;
    }
    if (TgaStoredRightToLeft(file)) {
        MirrorRows(rgba, width);
    }
    // A largest value of 255 needs no stretch, and zero would divide by zero.
    if (const std::optional<int> largest = PnmLargestValue(file); largest && *largest > 0 && *largest < 255) {
        StretchSamples(rgba, *largest);
    }
    if (BmpFourthByteIsReserved(file)) {
        // Starts at index 3, the alpha byte of the first texel, and steps one texel at a time.
        for (std::size_t alpha = kTexelBytes - 1; alpha < rgba.size(); alpha += kTexelBytes) {
            rgba[alpha] = 255;
        }
    }
}

} // namespace orv::assets::loaders

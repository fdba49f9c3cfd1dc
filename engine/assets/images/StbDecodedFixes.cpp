/*
 * Corrects the RGBA picture the stb decoder produced, using the file's own bytes to tell which
 * faults apply. A TGA stored right to left is mirrored back row by row, and a 32-bit BMP whose
 * fourth byte is reserved is made opaque.
 */
#include "engine/assets/images/StbDecodedFixes.h"

#include "engine/assets/images/StbInputCheck.h"

#include <cstring>

namespace orv::assets::loaders {

namespace {

constexpr std::size_t kTexelBytes = 4;

void MirrorRows(std::span<std::uint8_t> rgba, std::size_t width)
{
    const std::size_t rowBytes = width * kTexelBytes;
    // Only whole rows are mirrored, and a partial row at the end is left as it is.
    for (std::size_t row = 0; row + rowBytes <= rgba.size(); row += rowBytes) {
        std::uint8_t* left = rgba.data() + row;
        std::uint8_t* right = left + rowBytes - kTexelBytes;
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

} // namespace

void MendStbPicture(std::span<const std::byte> file, std::span<std::uint8_t> rgba, std::size_t width)
{
    // A zero width would make each row zero bytes long, so the mirroring loop would never advance.
    if (width == 0) {
        return;
    }
    if (TgaStoredRightToLeft(file)) {
        MirrorRows(rgba, width);
    }
    if (BmpFourthByteIsReserved(file)) {
        // Starts at byte 3, the first texel's alpha, and steps one texel at a time.
        for (std::size_t alpha = kTexelBytes - 1; alpha < rgba.size(); alpha += kTexelBytes) {
            rgba[alpha] = 255;
        }
    }
}

} // namespace orv::assets::loaders

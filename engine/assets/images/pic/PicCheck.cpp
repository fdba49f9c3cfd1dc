// The Softimage PIC check of PicCheck.h: the header as the decoder's size reading takes it.
#include "engine/assets/images/pic/PicCheck.h"

#include "engine/assets/images/stb/StbByteReader.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <string_view>

namespace orv::assets::loaders {

namespace {

using stb_input::Reader;

constexpr std::string_view kMagic = "\x53\x80\xF6\x34";
constexpr std::size_t kSignatureAt = 88; // "PICT"
constexpr std::size_t kSizeAt = 92;
constexpr std::size_t kPacketsAfterSize = 8;
constexpr std::size_t kMostPackets = 10;
constexpr int kMostTexels = 1 << 28;

// The size test comes first, so a short file never has bytes compared past its end.
bool s_Has(std::span<const std::byte> bytes, std::size_t at, std::string_view text)
{
    return bytes.size() >= at + text.size() && std::memcmp(bytes.data() + at, text.data(), text.size()) == 0;
}

} // namespace

bool IsPic(std::span<const std::byte> bytes)
{
    return s_Has(bytes, 0, kMagic) && s_Has(bytes, kSignatureAt, "PICT");
}

std::string FindPicFault(std::span<const std::byte> bytes)
{
    if (!IsPic(bytes)) {
        return {};
    }
    Reader reader(bytes);
    reader.Skip(kSizeAt);
    // The width and height are read as two 16-bit values starting at offset 92.
    const int width = reader.Next16();
    const int height = reader.Next16();
    if (reader.AtEnd()) {
        return {}; // the decoder refuses a file that ends with its size
    }
    // Dividing instead of multiplying keeps the int from overflowing, and a width of 0 skips the
    // division. For example, 16384x16385 is refused because 2^28 / 16384 = 16384, which is less
    // than 16385.
    if (width != 0 && kMostTexels / width < height) {
        return fmt::format("a Softimage PIC of {}x{}, more than the {} texels this reader takes", width, height,
                           kMostTexels);
    }
    reader.Skip(kPacketsAfterSize);
    // Packets are counted from 1, so the eleventh packet is refused before any of its bytes are
    // read.
    for (std::size_t packets = 1;; ++packets) {
        if (packets > kMostPackets) {
            return fmt::format("a Softimage PIC of more than {} packets, which this reader does not take",
                               kMostPackets);
        }
        // A non-zero first byte chains another packet after this one. The walk accepts the file at
        // the first unchained packet of 8 bits.
        const bool chained = reader.Next() != 0;
        const int bits = reader.Next();
        reader.Skip(2); // the coding and the channels
        // This is tested after all four bytes of the packet, so a list cut anywhere inside them is
        // reported before its bits are judged.
        if (reader.AtEnd()) {
            return "the Softimage PIC ends inside its list of packets";
        }
        if (bits != 8) {
            return fmt::format("a Softimage PIC packet of {} bits a channel, which this reader does not take", bits);
        }
        if (!chained) {
            return {};
        }
    }
}

} // namespace orv::assets::loaders

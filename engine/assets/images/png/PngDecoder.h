#pragma once

// PNG decoded by libpng, in one pass straight into the image's texels.
//
// The stb decoder the other formats go through is not used for PNG: its inflater takes the
// distance codes 30 and 31, which deflate does not have, as a distance of 0 and copies output
// bytes it never wrote, and it reads a palette index past the palette from memory it never
// cleared. libpng refuses broken image data and checks the zlib stream's checksum; the rows it
// hands over are checked against the palette as they come (png/PngRows.h) and written into
// the picture, which is all the decode holds besides a few rows.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace orv::assets::loaders::png {

class PngDecoder {
public:
    explicit PngDecoder(std::span<const std::byte> file);
    ~PngDecoder();
    PngDecoder(const PngDecoder&) = delete;
    PngDecoder& operator=(const PngDecoder&) = delete;

    // Reads the chunks before the image data; why libpng refuses them, or an empty string.
    std::string ReadHeader();
    std::uint32_t Width() const;
    std::uint32_t Height() const;
    // The most the decode holds besides the picture: libpng's and zlib's state and two of
    // libpng's rows, and the rows it is converted through. libpng is refused any more.
    std::uint64_t WorkingBytes() const;
    // Decodes the picture into `rgba`, Width() x Height() 8-bit RGBA texels, every byte of
    // which it writes; why the image data is refused, or an empty string.
    std::string ReadPicture(std::span<std::uint8_t> rgba);
    // The most libpng held at once so far.
    std::uint64_t LibpngPeakBytes() const;

    struct Session; // libpng's state and this decoder's, kept in PngDecoder.cpp

private:
    std::unique_ptr<Session> m_Session;
};

} // namespace orv::assets::loaders::png

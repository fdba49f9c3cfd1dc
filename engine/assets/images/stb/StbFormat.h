#pragma once

// Which of its formats the stb image decoder reads a file as, told as the decoder tells it.

#include <cstddef>
#include <span>

namespace orv::assets::loaders {

// The formats the decoder takes, in the order it tries them; None when it takes the file for
// none of them.
enum class StbFormat { Png, Bmp, Gif, Psd, Pic, Jpeg, Pnm, Radiance, Tga, None };

// The format the decoder reads `bytes` as, whatever the file is called: the first, in the
// decoder's order, whose test takes them, each test reading the bytes as the decoder's own does
// (zeros past the end), no more and no less.
StbFormat StbFormatOf(std::span<const std::byte> bytes);

} // namespace orv::assets::loaders

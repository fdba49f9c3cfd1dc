#pragma once

// What the stb image decoder the player links (the system's libstb) gets wrong in a Softimage
// PIC file and no error check of its own catches, found in the bytes before it reads them.

#include <cstddef>
#include <span>
#include <string>

namespace orv::assets::loaders {

// Whether the decoder takes the bytes for a Softimage PIC file: its four-byte signature, and
// "PICT" 88 bytes on (all its test reads). Its size reading looks for the first only.
bool IsPic(std::span<const std::byte> bytes);

// The decoder takes Softimage PIC files by their content, under any name, and sets aside and
// fills a picture of the size their header gives before it reads their packet list, while its
// size reading (which the loader's size check relies on) takes no file of more than 2^28
// texels or with a packet list it refuses: a 198-byte file had it fill 1 GiB. Returns why
// the size reading would not take a file the decoder reads as PIC, or an empty string.
std::string FindPicFault(std::span<const std::byte> bytes);

} // namespace orv::assets::loaders

#pragma once

// The Softimage PIC checks of the stb image decoder the player links (the system's libstb): faults no
// error check of its own catches, found in the bytes before it reads them.

#include <cstddef>
#include <span>
#include <string>

namespace orv::assets::loaders {

// The decoder takes Softimage PIC files by their content, under any name, and sets aside and
// fills a picture of the size their header gives before it reads their packet list, while its
// size reading (which the loader's size check relies on) takes no file of more than 2^28
// texels or with a packet list it refuses: a 198-byte file had it fill 1 GiB. Returns why
// the size reading would not take a file the decoder reads as PIC, or an empty string.
std::string FindPicFault(std::span<const std::byte> bytes);

} // namespace orv::assets::loaders

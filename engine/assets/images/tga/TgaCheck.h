#pragma once

// The TGA checks of the stb image decoder the player links (the system's libstb): faults no
// error check of its own catches, found in the bytes before it reads them.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace orv::assets::loaders {

// The decoder skips as many bytes as a TGA colour map's first index before reading the map,
// where the format stores the map's entries from that index on. Returns the file with the
// entries below the first given as zeros (black, as Pillow reads them) and the map starting
// at entry 0, or an empty vector when it needs no change or when the bytes are not a TGA file.
std::vector<std::byte> WithTgaColourMapFromEntryZero(std::span<const std::byte> bytes);

// The decoder reads a TGA's pixel data without checking for the end of the file: uncompressed
// rows past it keep what its buffer held (memory nobody wrote); other pixels, and 16-bit
// colour map entries, read as zeros. Returns why a TGA colour map or pixel data (of a map
// from entry 0) ends early; an empty string when neither does or when the bytes are not TGA.
std::string FindTgaFault(std::span<const std::byte> bytes);

// The decoder ignores the descriptor bit of a TGA stored right to left, leaving the picture
// mirrored. Returns whether the bytes are such a file.
bool TgaStoredRightToLeft(std::span<const std::byte> bytes);

} // namespace orv::assets::loaders

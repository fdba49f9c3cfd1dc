#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace orv::assets::loaders {

// The EXR decoder trusts what a file declares: a header it cannot read, a value it does not
// know or a chunk table that points outside the image ends the process on an assertion, or
// makes it write out of bounds. Reads the whole layout first (version, every header
// attribute, the chunk offsets and each chunk's place) and returns why the file is not a
// plainly well-formed single-part flat image, or an empty string when it is.
std::string FindExrLayoutFault(std::span<const std::byte> bytes);

} // namespace orv::assets::loaders

#pragma once

// What the GLB loader checks before the glTF parser reads a file: the container (header,
// version, chunks) and, in the JSON chunk, what the parser would refuse with a misleading
// message or read wrongly without a word.

#include <cstddef>
#include <span>
#include <string_view>

namespace orv::assets::loaders::glb {

// Throws std::runtime_error "GlbMeshLoader: GLB parse error: ... ('<path>')" when
// - the header names a version other than 2, or a chunk runs past the end of the file;
// - the file requires an extension (this reader takes none: the error names them all);
// - a buffer is a file beside the GLB or a data URI that is not base64, or has no bytes;
// - a property that glTF defines as an integer is written as a decimal ("4.0"), is negative, or
//   (but for the sizes the parser keeps in 64 bits) passes 2^31 - 1, which the parser wraps.
// A file the JSON parser cannot read, or that is no GLB at all, is left to the parser.
void CheckFile(std::string_view path, std::span<const std::byte> bytes);

} // namespace orv::assets::loaders::glb

#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace orv::assets::loaders {

// Whether the bytes are UTF-16 text, which the OBJ parser reads as no statements at all: they
// start with a byte order mark (FF FE or FE FF), or their first characters are each a byte
// and a zero byte (or a zero byte and a byte), as ASCII text is in UTF-16.
bool IsUtf16Text(std::span<const std::byte> bytes);

// The bytes after a UTF-8 byte order mark (EF BB BF, as Windows editors start files), or all
// of them: the parser would read the mark as part of the first statement.
std::span<const std::byte> SkipUtf8Mark(std::span<const std::byte> bytes);

// What the OBJ parser's error report says, as "parse error on line N: ..." (the parser's own
// words, without its trailing line feeds).
std::string DescribeObjParseError(std::string_view report);

} // namespace orv::assets::loaders

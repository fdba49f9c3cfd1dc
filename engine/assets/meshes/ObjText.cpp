/*
 * Prepares raw OBJ bytes for the parser and rewords its error reports. One test spots UTF-16 text
 * by a byte order mark or by the zero bytes in its first characters, another drops a leading UTF-8
 * mark, and the last takes the number after a report's last "line " and puts it in front.
 */
#include "engine/assets/meshes/ObjText.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace orv::assets::loaders {

bool IsUtf16Text(std::span<const std::byte> bytes)
{
    if (bytes.size() >= 2) {
        const auto first = std::to_integer<unsigned>(bytes[0]);
        const auto second = std::to_integer<unsigned>(bytes[1]);
        if ((first == 0xFF && second == 0xFE) || (first == 0xFE && second == 0xFF)) {
            return true;
        }
    }
    // Up to 32 characters, at least 2: every pair holds exactly one zero byte, on one side.
    const std::size_t pairs = std::min<std::size_t>(bytes.size() / 2, 32);
    std::size_t zeroFirst = 0;
    std::size_t zeroSecond = 0;
    for (std::size_t k = 0; k < pairs; ++k) {
        const bool a = bytes[2 * k] == std::byte{0};
        const bool b = bytes[2 * k + 1] == std::byte{0};
        zeroFirst += a && !b ? 1 : 0;
        zeroSecond += b && !a ? 1 : 0;
    }
    // One pair (2 or 3 bytes) is never taken for UTF-16, and a pair of two zero bytes counts on
    // neither side, so the test fails.
    return pairs >= 2 && (zeroFirst == pairs || zeroSecond == pairs);
}

std::span<const std::byte> SkipUtf8Mark(std::span<const std::byte> bytes)
{
    constexpr std::byte kMark[] = {std::byte{0xEF}, std::byte{0xBB}, std::byte{0xBF}};
    if (bytes.size() >= 3 && std::equal(std::begin(kMark), std::end(kMark), bytes.begin())) {
        return bytes.subspan(3);
    }
    return bytes;
}

std::string DescribeObjParseError(std::string_view report)
{
    while (!report.empty() && (report.back() == '\n' || report.back() == '\r')) {
        report.remove_suffix(1);
    }
    // The parser ends its reports with "line N.)".
    const std::size_t at = report.rfind("line ");
    std::size_t end = at == std::string_view::npos ? at : at + 5;
    while (end != std::string_view::npos && end < report.size() &&
           std::isdigit(static_cast<unsigned char>(report[end]))) {
        ++end;
    }
    // With no "line ", or no digit after it, the report is kept whole and given no line number.
    if (at == std::string_view::npos || end == at + 5) {
        return fmt::format("parse error: {}", report);
    }
    return fmt::format("parse error on line {}: {}", report.substr(at + 5, end - at - 5), report);
}

} // namespace orv::assets::loaders

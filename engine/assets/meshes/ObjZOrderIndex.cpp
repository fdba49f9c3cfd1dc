#include "engine/assets/meshes/ObjZOrderIndex.h"

#include <glm/common.hpp>

#include <cmath>
#include <limits>

namespace orv::assets::loaders {

namespace {

constexpr std::uint32_t kEvenBits = 0x55555555u; // x
constexpr std::uint32_t kOddBits = 0xAAAAAAAAu;  // y
constexpr double kLastCell = 65535.0;

// The 16 bits of `value` spread to the even bits.
std::uint32_t s_Spread(std::uint32_t value)
{
    value = (value | (value << 8)) & 0x00FF00FFu;
    value = (value | (value << 4)) & 0x0F0F0F0Fu;
    value = (value | (value << 2)) & 0x33333333u;
    value = (value | (value << 1)) & 0x55555555u;
    return value;
}

// A cell's column and row, as code bits (the other axis's bits cleared).
std::uint32_t s_X(std::uint32_t code)
{
    return code & kEvenBits;
}

std::uint32_t s_Y(std::uint32_t code)
{
    return code & kOddBits;
}

// The bits of the same axis as `bit`, below it.
std::uint32_t s_LowerOfAxis(int bit)
{
    return ((1u << bit) - 1u) & ((bit % 2 == 0) ? kEvenBits : kOddBits);
}

// `value` with `bit` set and its axis's lower bits cleared ("1000..."), or the reverse.
std::uint32_t s_LoadOneZeros(std::uint32_t value, int bit)
{
    return (value | (1u << bit)) & ~s_LowerOfAxis(bit);
}

std::uint32_t s_LoadZeroOnes(std::uint32_t value, int bit)
{
    return (value & ~(1u << bit)) | s_LowerOfAxis(bit);
}

std::uint32_t s_Clamp(double cell)
{
    return cell >= 0.0 ? static_cast<std::uint32_t>(std::min(cell, kLastCell)) : 0u;
}

} // namespace

void ObjZOrderIndex::Build(std::span<const glm::dvec2> points, std::span<const std::uint32_t> members)
{
    glm::dvec2 low(std::numeric_limits<double>::infinity());
    glm::dvec2 high(-std::numeric_limits<double>::infinity());
    for (const glm::dvec2& point : points) {
        low = glm::min(low, point);
        high = glm::max(high, point);
    }
    m_Origin = low;
    const glm::dvec2 extent = high - low;
    // Square cells: a box then spans about as many cells each way as its shape has.
    const double longest = std::max(extent.x, extent.y);
    m_Scale = glm::dvec2(longest > 0.0 ? kLastCell / longest : 0.0);
    m_Entries.clear();
    m_Entries.reserve(members.size());
    for (const std::uint32_t corner : members) {
        m_Entries.push_back(std::uint64_t(Code(points[corner])) << 32 | corner);
    }
    std::sort(m_Entries.begin(), m_Entries.end());
}

std::uint32_t ObjZOrderIndex::Code(glm::dvec2 point) const
{
    // Rounding down is monotonic, so a point in a box falls in a cell of the box's cells.
    const glm::dvec2 cell = glm::floor((point - m_Origin) * m_Scale);
    return s_Spread(s_Clamp(cell.x)) | (s_Spread(s_Clamp(cell.y)) << 1);
}

bool ObjZOrderIndex::s_InBox(std::uint32_t code, std::uint32_t low, std::uint32_t high)
{
    return s_X(code) >= s_X(low) && s_X(code) <= s_X(high) && s_Y(code) >= s_Y(low) && s_Y(code) <= s_Y(high);
}

// The least code above `code` whose cell lies in the box of codes `low` to `high`, where `code`
// lies between them but outside the box (Tropf and Herzog's BIGMIN).
std::uint32_t ObjZOrderIndex::s_NextInBox(std::uint32_t code, std::uint32_t low, std::uint32_t high)
{
    std::uint32_t next = 0;
    for (int bit = 31; bit >= 0; --bit) {
        const std::uint32_t mask = 1u << bit;
        const int bits = ((code & mask) ? 4 : 0) | ((low & mask) ? 2 : 0) | ((high & mask) ? 1 : 0);
        switch (bits) {
        case 0b001:
            next = s_LoadOneZeros(low, bit);
            high = s_LoadZeroOnes(high, bit);
            break;
        case 0b011:
            return low;
        case 0b100:
            return next;
        case 0b101:
            low = s_LoadOneZeros(low, bit);
            break;
        default: // 000 and 111 go on; 010 and 110 (low above high) do not occur
            break;
        }
    }
    return next;
}

} // namespace orv::assets::loaders

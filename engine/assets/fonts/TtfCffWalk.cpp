/*
 * Reads CFF data as stb_truetype does, turning reads outside the data and malformed structures
 * into thrown TtfReadFaults. Every read goes through a CffBuffer. The whole table throws when it
 * is read or cut past its end. A sub-range yields zeros when read past its end and an empty buffer
 * when cut out of range. Get8, Peek8, Get, Seek and Skip move the cursor; GetIndex and IndexGet
 * locate an INDEX and its entries; Int, SkipOperand and DictGet parse dictionaries; GetSubrs
 * follows a font dictionary through its private dictionary to the local subroutine INDEX.
 */
#include "engine/assets/fonts/TtfCffWalk.h"

#include <limits>

namespace orv::assets::loaders {

namespace {

// Top and private dictionary keys.
constexpr std::uint32_t kKeyPrivate = 18;
constexpr std::uint32_t kKeySubrs = 19;

// Values a 32-bit int cannot hold count as malformed rather than being truncated by the
// conversions that follow.
std::int64_t s_ToInt32(std::int64_t value)
{
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        throw TtfReadFault{kCffMalformedFault};
    }
    return value;
}

} // namespace

std::uint32_t CffWalk::Get8(CffBuffer& b) const
{
    const std::uint32_t value = Peek8(b);
    // The cursor stops at the end, so further reads keep returning zeros, or throw for the whole
    // table.
    if (b.cursor < b.size) {
        ++b.cursor;
    }
    return value;
}

std::uint32_t CffWalk::Peek8(const CffBuffer& b) const
{
    if (b.cursor >= b.size) {
        if (b.wholeTable) {
            throw TtfReadFault{kCffOutsideFault};
        }
        return 0;
    }
    // begin is an offset into the whole file, so the byte is taken from m_Bytes directly.
    return std::to_integer<std::uint32_t>(m_Bytes[b.begin + static_cast<std::size_t>(b.cursor)]);
}

void CffWalk::Seek(CffBuffer& b, std::int64_t to)
{
    // Seeking exactly to the end is allowed; anything beyond faults, with a reason that depends on
    // whether the buffer is the whole table.
    if (to < 0 || to > b.size) {
        throw TtfReadFault{b.wholeTable ? kCffOutsideFault : kCffMalformedFault};
    }
    b.cursor = static_cast<std::int32_t>(to);
}

void CffWalk::Skip(CffBuffer& b, std::int64_t by)
{
    // The sum is formed in 64 bits, so a large step cannot wrap the 32-bit cursor before Seek
    // checks it.
    Seek(b, std::int64_t{b.cursor} + by);
}

std::uint32_t CffWalk::Get(CffBuffer& b, std::uint32_t n) const
{
    if (n < 1 || n > 4) {
        throw TtfReadFault{kCffMalformedFault};
    }
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        // Example: bytes 01 02 with n = 2 give 0x0102 = 258.
        value = (value << 8) | Get8(b);
    }
    return value;
}

CffBuffer CffWalk::Range(const CffBuffer& b, std::int64_t offset, std::int64_t size)
{
    // offset is relative to b, not the file; size is compared with b.size - offset rather than
    // added to offset, so the test cannot overflow.
    if (offset < 0 || size < 0 || offset > b.size || size > b.size - offset) {
        if (b.wholeTable) {
            throw TtfReadFault{kCffOutsideFault};
        }
        return {};
    }
    // A range is never the whole table, so reading past its end gives zeros instead of throwing.
    return {.begin = b.begin + static_cast<std::size_t>(offset),
            .size = static_cast<std::int32_t>(size),
            .cursor = 0,
            .wholeTable = false};
}

CffBuffer CffWalk::GetIndex(CffBuffer& b) const
{
    const std::int32_t start = b.cursor;
    const std::uint32_t count = Get(b, 2);
    std::uint32_t offsetSize = 0;
    // With a count of zero the INDEX is only its two count bytes and has no offset size.
    if (count != 0) {
        offsetSize = Get8(b);
        if (offsetSize < 1 || offsetSize > 4) {
            throw TtfReadFault{kCffMalformedFault};
        }
        Skip(b, std::int64_t{offsetSize} * count);
        // Offsets count from 1: after skipping all but the last offset, that offset minus 1 is the
        // data length, so the cursor ends just past the INDEX.
        Skip(b, static_cast<std::int32_t>(Get(b, offsetSize) - 1u));
    }
    // The INDEX spans from its count to the end of its data, relative to b.
    const CffBuffer index = Range(b, start, std::int64_t{b.cursor} - start);
    // An entry is only read safely from an INDEX that holds all its offsets.
    if (count != 0 && index.size < std::int64_t{3} + (std::int64_t{count} + 1) * offsetSize) {
        throw TtfReadFault{kCffMalformedFault};
    }
    return index;
}

CffBuffer CffWalk::IndexGet(CffBuffer b, std::int64_t i) const
{
    // b is a copy, so the caller's cursor does not move.
    Seek(b, 0);
    const std::uint32_t count = Get(b, 2);
    const std::uint32_t offsetSize = Get8(b);
    if (i < 0 || i >= count || offsetSize < 1 || offsetSize > 4) {
        throw TtfReadFault{kCffMalformedFault};
    }
    // After the 3-byte header, i offsets in lies offset i; offsets i and i + 1 bound the entry.
    Skip(b, i * offsetSize);
    const auto start = static_cast<std::int32_t>(Get(b, offsetSize));
    const auto end = static_cast<std::int32_t>(Get(b, offsetSize));
    // Data follows 3 + (count + 1) * offsetSize header bytes and offsets count from 1, hence 2 +
    // ... + start. Example: count 1, offset size 1, offsets 1 and 5 give 4 bytes starting at byte
    // 5.
    return Range(b, s_ToInt32(2 + (std::int64_t{count} + 1) * offsetSize + start),
                 s_ToInt32(std::int64_t{end} - start));
}

std::uint32_t CffWalk::Int(CffBuffer& b) const
{
    const std::uint32_t b0 = Get8(b);
    // One byte covers -107..107, two bytes cover 108..1131 and -1131..-108, and 28 and 29 give raw
    // 2- and 4-byte big-endian values; negative results wrap into the unsigned return. Example:
    // 139 gives 0, and 247 followed by 0 gives 108.
    if (b0 >= 32 && b0 <= 246) {
        return b0 - 139;
    }
    if (b0 >= 247 && b0 <= 250) {
        return (b0 - 247) * 256 + Get8(b) + 108;
    }
    if (b0 >= 251 && b0 <= 254) {
        return static_cast<std::uint32_t>(-static_cast<std::int32_t>(b0 - 251) * 256 -
                                          static_cast<std::int32_t>(Get8(b)) - 108);
    }
    if (b0 == 28) {
        return Get(b, 2);
    }
    if (b0 == 29) {
        return Get(b, 4);
    }
    throw TtfReadFault{kCffMalformedFault};
}

void CffWalk::SkipOperand(CffBuffer& b) const
{
    // Byte 30 starts a real number packed in nibbles. It ends with a 0xF nibble in either half of
    // a byte, or at the buffer's end; only its length matters.
    if (Peek8(b) == 30) {
        Skip(b, 1);
        while (b.cursor < b.size) {
            const std::uint32_t v = Get8(b);
            if ((v & 0xF) == 0xF || (v >> 4) == 0xF) {
                break;
            }
        }
    } else {
        Int(b);
    }
}

CffBuffer CffWalk::DictGet(CffBuffer& b, std::uint32_t key) const
{
    // Resets b's cursor, so each lookup scans from the start.
    Seek(b, 0);
    while (b.cursor < b.size) {
        const std::int32_t start = b.cursor;
        // Bytes of 28 and above begin operands and lower bytes are operators; past a range's end
        // Peek8 gives 0, which stops both loops.
        while (Peek8(b) >= 28) {
            SkipOperand(b);
        }
        const std::int32_t end = b.cursor;
        std::uint32_t op = Get8(b);
        // 12 escapes a two-byte operator, stored as 0x100 plus its second byte so it cannot equal
        // a one-byte key.
        if (op == 12) {
            op = Get8(b) | 0x100;
        }
        if (op == key) {
            return Range(b, start, end - start);
        }
    }
    // A missing key yields an empty range, so integer lookups keep their fallbacks.
    return Range(b, 0, 0);
}

template <std::size_t N>
void CffWalk::m_DictGetInts(CffBuffer& b, std::uint32_t key, std::array<std::uint32_t, N>& out) const
{
    CffBuffer operands = DictGet(b, key);
    // Reads at most N operands; entries of out past those present keep their values.
    for (std::size_t i = 0; i < N && operands.cursor < operands.size; ++i) {
        out[i] = Int(operands);
    }
}

std::uint32_t CffWalk::DictGetInt(CffBuffer& b, std::uint32_t key, std::uint32_t fallback) const
{
    std::array<std::uint32_t, 1> value{fallback};
    m_DictGetInts(b, key, value);
    return value[0];
}

CffBuffer CffWalk::GetSubrs(CffBuffer cff, CffBuffer fontDict) const
{
    std::array<std::uint32_t, 2> privateDict{0, 0}; // size, offset
    // The Private operator's operands are its size, then its offset from the start of the CFF
    // data.
    m_DictGetInts(fontDict, kKeyPrivate, privateDict);
    if (privateDict[1] == 0 || privateDict[0] == 0) {
        return {};
    }
    CffBuffer dict = Range(cff, static_cast<std::int32_t>(privateDict[1]), static_cast<std::int32_t>(privateDict[0]));
    const std::uint32_t subrs = DictGetInt(dict, kKeySubrs, 0);
    if (subrs == 0) {
        return {};
    }
    // The Subrs offset counts from the private dictionary's start; cff is a copy, so this seek
    // leaves the caller's cursor alone.
    Seek(cff, static_cast<std::int32_t>(privateDict[1] + subrs));
    return GetIndex(cff);
}

} // namespace orv::assets::loaders

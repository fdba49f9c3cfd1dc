#pragma once

// stb_truetype's reads of CFF data, step for step, with its assertions and its integer
// conversions, for TtfTableCheck: a read past the CFF table, or a step on which stb_truetype
// would assert, is a fault.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace orv::assets::loaders {

// Why a read of a font's tables cannot be made, thrown from deep inside a walk to its start.
struct TtfReadFault {
    const char* reason;
};

constexpr const char* kCffOutsideFault = "the CFF data runs past its table";
constexpr const char* kCffMalformedFault = "the CFF data is malformed";

// Where some CFF data lies and how stb_truetype reads it: a cursor over bytes that reads zeros
// past its end.
struct CffBuffer {
    std::size_t begin = 0; // in the file
    std::int32_t size = 0;
    std::int32_t cursor = 0;
    bool wholeTable = false; // the CFF table itself: nothing may lie past its end
};

class CffWalk {
public:
    explicit CffWalk(std::span<const std::byte> bytes) : m_Bytes(bytes) {}

    std::uint32_t Get8(CffBuffer& b) const;
    std::uint32_t Peek8(const CffBuffer& b) const;
    static void Seek(CffBuffer& b, std::int64_t to);
    static void Skip(CffBuffer& b, std::int64_t by);

    // n bytes, big-endian.
    std::uint32_t Get(CffBuffer& b, std::uint32_t n) const;

    // The part of b from offset on, size bytes long.
    static CffBuffer Range(const CffBuffer& b, std::int64_t offset, std::int64_t size);

    // An INDEX: a count, an offset size, count + 1 offsets and the data they point into.
    CffBuffer GetIndex(CffBuffer& b) const;

    // Entry i of an INDEX.
    CffBuffer IndexGet(CffBuffer b, std::int64_t i) const;

    // A dictionary's integer operand, and any operand skipped.
    std::uint32_t Int(CffBuffer& b) const;
    void SkipOperand(CffBuffer& b) const;

    // The operands of a dictionary's key, and the first of them as an integer.
    CffBuffer DictGet(CffBuffer& b, std::uint32_t key) const;
    std::uint32_t DictGetInt(CffBuffer& b, std::uint32_t key, std::uint32_t fallback) const;

    // The local subroutines a top or font dictionary names through its private dictionary.
    CffBuffer GetSubrs(CffBuffer cff, CffBuffer fontDict) const;

private:
    template <std::size_t N>
    void m_DictGetInts(CffBuffer& b, std::uint32_t key, std::array<std::uint32_t, N>& out) const;

    std::span<const std::byte> m_Bytes;
};

} // namespace orv::assets::loaders

#pragma once

// The byte reader of the stb input checks (bmp/, jpeg/, pic/, pnm/, psd/, tga/).

#include <cstddef>
#include <cstdint>
#include <span>

namespace orv::assets::loaders::stb_input {

// Reads as the decoder does: zeros past the end.
class Reader {
public:
    explicit Reader(std::span<const std::byte> bytes) : m_Bytes(bytes) {}

    bool AtEnd() const { return m_Position >= m_Bytes.size(); }
    std::size_t Position() const { return m_Position; }
    std::uint8_t Next() { return AtEnd() ? 0 : static_cast<std::uint8_t>(m_Bytes[m_Position++]); }
    // The operands of | are not read in any set order: one byte at a time.
    int Next16()
    {
        const int high = Next();
        return high << 8 | Next();
    }
    std::uint32_t NextLittle16()
    {
        const std::uint32_t low = Next();
        return low | std::uint32_t(Next()) << 8;
    }
    std::uint32_t NextLittle32()
    {
        const std::uint32_t low = NextLittle16();
        return low | NextLittle16() << 16;
    }
    void Skip(std::size_t count) { m_Position += count; }

private:
    std::span<const std::byte> m_Bytes;
    std::size_t m_Position = 0;
};

} // namespace orv::assets::loaders::stb_input

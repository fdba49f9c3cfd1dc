#pragma once

// The bits of a Vorbis setup header, least significant first, as the header checks read them.

#include <cstddef>
#include <cstdint>
#include <span>

namespace orv::audio {

// A read that runs past the end gives zero, and so does every read after it, as in the
// decoder (which drops the bits it had of such a read); the overrun is remembered.
class VorbisBitReader {
public:
    explicit VorbisBitReader(std::span<const std::byte> bytes) : m_Bytes(bytes) {}

    std::uint32_t Read(int count)
    {
        if (m_Overran || m_Position + static_cast<std::uint64_t>(count) > m_Bytes.size() * 8) {
            m_Overran = true;
            return 0;
        }
        std::uint32_t value = 0;
        for (int bit = 0; bit < count; ++bit, ++m_Position) {
            value |= ((std::to_integer<std::uint32_t>(m_Bytes[m_Position / 8]) >> (m_Position % 8)) & 1u) << bit;
        }
        return value;
    }

    void Skip(std::uint64_t count)
    {
        m_Position += count;
        m_Overran = m_Overran || m_Position > m_Bytes.size() * 8;
    }

    bool Overran() const { return m_Overran; }

private:
    std::span<const std::byte> m_Bytes;
    std::uint64_t m_Position = 0;
    bool m_Overran = false;
};

} // namespace orv::audio

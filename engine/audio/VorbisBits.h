#pragma once

// The bits of a Vorbis setup header, least significant first, as the header checks read them.

#include <cstddef>
#include <cstdint>
#include <span>

namespace orv::audio {

// Reads past the end give zeros, as they do in the decoder, and are remembered.
class VorbisBitReader {
public:
    explicit VorbisBitReader(std::span<const std::byte> bytes) : m_Bytes(bytes) {}

    std::uint32_t Read(int count)
    {
        std::uint32_t value = 0;
        for (int bit = 0; bit < count; ++bit, ++m_Position) {
            const std::uint64_t byte = m_Position / 8;
            if (byte >= m_Bytes.size()) {
                m_Overran = true;
                continue;
            }
            value |= ((std::to_integer<std::uint32_t>(m_Bytes[byte]) >> (m_Position % 8)) & 1u) << bit;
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

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace orv::assets {

// Vulkan format numbers (the numbering of orv::gpu::EFormat) of the images the loaders make.
inline constexpr std::uint32_t kFormatR8G8B8A8Unorm = 37;
inline constexpr std::uint32_t kFormatR16G16B16A16Sfloat = 97;
inline constexpr std::uint32_t kFormatR32G32B32A32Sfloat = 109;

// Sampler address modes (Vulkan numbering).
inline constexpr std::uint32_t kAddressRepeat = 0;
inline constexpr std::uint32_t kAddressClampToEdge = 2;

// The bytes of a decoded picture, held once: a block of the C heap, allocated here or handed
// over by the decoder that filled it together with the function that frees it, so that no
// decode copies its picture into a second buffer.
class TexelBuffer {
public:
    using value_type = std::byte;
    using iterator = std::byte*;
    using const_iterator = const std::byte*;
    using Release = void (*)(void*);

    TexelBuffer() = default;
    // Takes `data`, `size` bytes the caller allocated, freed with `release`.
    TexelBuffer(void* data, std::size_t size, Release release);
    TexelBuffer(TexelBuffer&& other) noexcept;
    TexelBuffer& operator=(TexelBuffer&& other) noexcept;
    TexelBuffer(const TexelBuffer&) = delete;
    TexelBuffer& operator=(const TexelBuffer&) = delete;
    ~TexelBuffer();

    // `size` bytes whose contents are whatever the heap held: for a decoder that writes
    // every one of them. A large buffer's memory is asked of the kernel in huge pages, where
    // it gives them: its first writes then fault once each 2 MiB rather than each 4 KiB (a
    // third of a 64 MiB picture's decode on a virtual machine). Throws std::bad_alloc.
    static TexelBuffer Uninitialised(std::size_t size);

    // As std::vector: bytes past the old size are zero (the heap hands large blocks out
    // cleared, so nothing is written to them here).
    void resize(std::size_t size);
    void assign(std::size_t size, std::byte value);

    std::byte* data() { return m_Data; }
    const std::byte* data() const { return m_Data; }
    std::size_t size() const { return m_Size; }
    bool empty() const { return m_Size == 0; }
    std::byte& operator[](std::size_t i) { return m_Data[i]; }
    const std::byte& operator[](std::size_t i) const { return m_Data[i]; }
    std::byte* begin() { return m_Data; }
    std::byte* end() { return m_Data + m_Size; }
    const std::byte* begin() const { return m_Data; }
    const std::byte* end() const { return m_Data + m_Size; }

    friend bool operator==(const TexelBuffer& a, std::span<const std::byte> b);
    friend bool operator==(const TexelBuffer& a, const TexelBuffer& b) { return a == std::span(b.begin(), b.end()); }

private:
    std::byte* m_Data = nullptr;
    std::size_t m_Size = 0;
    Release m_Release = nullptr;
};

// A decoded 2D image on the CPU, as the GPU image creation takes it: one mip level, one
// layer, rows top first and tightly packed.
struct DecodedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t format = 0; // Vulkan format number
    std::uint32_t addressMode = kAddressRepeat;
    std::optional<std::string> debugName;
    TexelBuffer texels;
};

} // namespace orv::assets

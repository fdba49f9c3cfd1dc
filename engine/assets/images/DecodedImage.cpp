#include "engine/assets/images/DecodedImage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <new>
#include <utility>

// Defined by the fuzz targets alone: the value to fill new texel buffers with, which they
// change between two decodes of one file so that a texel no decoder wrote shows as a
// difference (fuzz/ThirdPartyDecoders.c).
extern "C" [[gnu::weak]] int orv_fuzz_heap_fill();

namespace orv::assets {

TexelBuffer::TexelBuffer(void* data, std::size_t size, Release release)
    : m_Data(static_cast<std::byte*>(data)), m_Size(size), m_Release(release)
{}

TexelBuffer::TexelBuffer(TexelBuffer&& other) noexcept
    : m_Data(std::exchange(other.m_Data, nullptr)), m_Size(std::exchange(other.m_Size, 0)),
      m_Release(std::exchange(other.m_Release, nullptr))
{}

TexelBuffer& TexelBuffer::operator=(TexelBuffer&& other) noexcept
{
    if (this != &other) {
        TexelBuffer old(std::move(*this));
        m_Data = std::exchange(other.m_Data, nullptr);
        m_Size = std::exchange(other.m_Size, 0);
        m_Release = std::exchange(other.m_Release, nullptr);
    }
    return *this;
}

TexelBuffer::~TexelBuffer()
{
    if (m_Data && m_Release) {
        m_Release(m_Data);
    }
}

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::uintptr_t kPage = 4096;

} // namespace

TexelBuffer TexelBuffer::Uninitialised(std::size_t size)
{
    void* data = std::malloc(std::max<std::size_t>(size, 1));
    if (!data) {
        throw std::bad_alloc();
    }
    if (size >= kHugePage) {
        // A hint, which the kernel may not heed; the whole huge pages within the buffer take it.
        const auto start = reinterpret_cast<std::uintptr_t>(data);
        const std::uintptr_t first = (start + kPage - 1) & ~(kPage - 1);
        madvise(reinterpret_cast<void*>(first), size - (first - start), MADV_HUGEPAGE);
    }
    if (orv_fuzz_heap_fill) {
        std::memset(data, orv_fuzz_heap_fill(), size);
    }
    return TexelBuffer(data, size, &std::free);
}

void TexelBuffer::resize(std::size_t size)
{
    if (size == m_Size) {
        return;
    }
    void* data = std::calloc(std::max<std::size_t>(size, 1), 1);
    if (!data) {
        throw std::bad_alloc();
    }
    if (m_Data) {
        std::memcpy(data, m_Data, std::min(size, m_Size));
    }
    *this = TexelBuffer(data, size, &std::free);
}

void TexelBuffer::assign(std::size_t size, std::byte value)
{
    resize(0);
    resize(size);
    if (value != std::byte{0}) {
        std::memset(m_Data, std::to_integer<int>(value), size);
    }
}

bool operator==(const TexelBuffer& a, std::span<const std::byte> b)
{
    return a.size() == b.size() && (b.empty() || std::memcmp(a.data(), b.data(), b.size()) == 0);
}

} // namespace orv::assets

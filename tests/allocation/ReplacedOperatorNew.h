// The whole global operator new and delete family for a binary that watches its own
// allocations (counts them, or fails one on purpose). The binary defines
// `replaced_new::Allocate`, which does its watching and then calls `replaced_new::FromMalloc`;
// every form of new goes through it and every delete frees with std::free. Replacing the whole
// family keeps each new paired with its delete, also under AddressSanitizer, whose own
// operators would otherwise take the forms left out. Include this in exactly one source of
// the binary.

#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace replaced_new {

// Defined by the binary: `size` bytes aligned to `alignment` (0: the default), or throws
// std::bad_alloc.
void* Allocate(std::size_t size, std::size_t alignment);

inline void* FromMalloc(std::size_t size, std::size_t alignment)
{
    size = std::max<std::size_t>(size, 1);
    void* memory = alignment <= alignof(std::max_align_t)
                       ? std::malloc(size)
                       : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

inline void* OrNull(std::size_t size, std::size_t alignment) noexcept
{
    try {
        return Allocate(size, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace replaced_new

void* operator new(std::size_t size)
{
    return replaced_new::Allocate(size, 0);
}
void* operator new[](std::size_t size)
{
    return replaced_new::Allocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return replaced_new::Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return replaced_new::Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return replaced_new::OrNull(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return replaced_new::OrNull(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return replaced_new::OrNull(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return replaced_new::OrNull(size, static_cast<std::size_t>(alignment));
}

// The compiler sees std::free under a delete whose pointer came from new; here they pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory) noexcept
{
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept
{
    std::free(memory);
}
void operator delete(void* memory, std::align_val_t) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept
{
    std::free(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept
{
    std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept
{
    std::free(memory);
}
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free(memory);
}
#pragma GCC diagnostic pop

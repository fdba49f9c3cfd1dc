#include "HeapCount.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>

// Every block from malloc, counted as malloc takes it, through glibc's own allocator.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {

long long g_Held = 0;     // bytes of the blocks held now
long long g_MostHeld = 0; // the most held at once since the last reset

// The size of the block's chunk, its header included: glibc keeps it (with three flag bits)
// in the word before the block.
long long s_Taken(void* block)
{
    return block ? static_cast<long long>(static_cast<const std::size_t*>(block)[-1] & ~std::size_t{7}) : 0;
}

void* s_Held(void* block)
{
    g_Held += s_Taken(block);
    g_MostHeld = std::max(g_MostHeld, g_Held);
    return block;
}

} // namespace

extern "C" {
void* malloc(std::size_t size)
{
    return s_Held(__libc_malloc(size));
}
void* calloc(std::size_t count, std::size_t size)
{
    return s_Held(__libc_calloc(count, size));
}
void* realloc(void* block, std::size_t size)
{
    const long long before = s_Taken(block);
    void* moved = __libc_realloc(block, size);
    if (moved || size == 0) {
        g_Held -= before;
    }
    return s_Held(moved);
}
void free(void* block)
{
    g_Held -= s_Taken(block);
    __libc_free(block);
}
void* memalign(std::size_t alignment, std::size_t size)
{
    return s_Held(__libc_memalign(alignment, size));
}
void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    return memalign(alignment, size);
}
int posix_memalign(void** block, std::size_t alignment, std::size_t size)
{
    *block = memalign(alignment, size);
    return *block || size == 0 ? 0 : ENOMEM;
}
void* valloc(std::size_t size)
{
    return memalign(4096, size);
}
void* pvalloc(std::size_t size)
{
    return memalign(4096, (size + 4095) / 4096 * 4096);
}
}

namespace orv::bench {

long long HeapHeld()
{
    return g_Held;
}

long long StartHeapPeak()
{
    g_MostHeld = g_Held;
    return g_Held;
}

long long HeapPeak()
{
    return g_MostHeld;
}

} // namespace orv::bench

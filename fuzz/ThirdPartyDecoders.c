/* The stb image and font decoders the readers call, compiled into the fuzz targets with the
 * same instrumentation as our code, so that the fuzzer sees their branches and the sanitizers
 * their memory accesses (the player runs the same code from the system's libstb).
 *
 * The image decoder's new heap blocks, and the tail a reallocation grows, are filled with the
 * value the target last set (orv_fuzz_set_heap_fill): a target decoding a file twice over
 * different fills sees bytes the decoder never wrote as a difference, which the sanitizers
 * alone do not report. */
#include <stdlib.h>
#include <string.h>

static unsigned char heap_fill;

void orv_fuzz_set_heap_fill(unsigned char value)
{
    heap_fill = value;
}

/* The same value for the texel buffers the image loaders allocate themselves (the PNG decoder
 * writes into one; engine/assets/images/DecodedImage.cpp asks for this when it is linked in). */
int orv_fuzz_heap_fill(void)
{
    return heap_fill;
}

static void* filled_malloc(size_t size)
{
    void* block = malloc(size);
    if (block) {
        memset(block, heap_fill, size);
    }
    return block;
}

/* The decoder passes the size it had asked for the block before. */
static void* filled_realloc(void* block, size_t old_size, size_t size)
{
    unsigned char* grown = realloc(block, size);
    if (grown && size > old_size) {
        memset(grown + old_size, heap_fill, size - old_size);
    }
    return grown;
}

#define STBI_MALLOC(size) filled_malloc(size)
#define STBI_REALLOC_SIZED(block, old_size, size) filled_realloc(block, old_size, size)
#define STBI_FREE(block) free(block)
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>

/* The stb image and font decoders the readers call, compiled into the fuzz targets with the
 * same instrumentation as our code, so that the fuzzer sees their branches and the sanitizers
 * their memory accesses (the player runs the same code from the system's libstb). */
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>

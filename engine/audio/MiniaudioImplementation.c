/* The one translation unit that holds miniaudio's implementation. stb_vorbis comes first, as
   declarations only (libstb carries its code), so that the decoders take Ogg Vorbis too. */
#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.h>

#define MINIAUDIO_IMPLEMENTATION
#include <miniaudio.h>

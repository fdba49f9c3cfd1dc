/* The Ogg Vorbis decoder the sound loader reaches through miniaudio, compiled into the fuzz
 * targets with the same instrumentation as our code (the player takes it from libstb). */
#include <stb_vorbis.h>

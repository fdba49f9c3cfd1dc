/* The one translation unit that holds miniaudio's implementation. stb_vorbis comes first, as
   declarations only (libstb carries its code), so that the decoders take Ogg Vorbis too. The
   look at the WAV reader's header (MiniaudioWav.h) follows: the reader is declared only here. */
#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.h>

#define MINIAUDIO_IMPLEMENTATION
#include <miniaudio.h>

#include "engine/audio/MiniaudioWav.h"

ma_bool32 orv_wav_channels(const void* data, size_t size, ma_uint32* channels, ma_uint32* channelMask)
{
    ma_dr_wav wav;
    if (!ma_dr_wav_init_memory(&wav, data, size, NULL)) {
        return MA_FALSE;
    }
    *channels = wav.channels;
    *channelMask = wav.fmt.channelMask;
    ma_dr_wav_uninit(&wav);
    return MA_TRUE;
}

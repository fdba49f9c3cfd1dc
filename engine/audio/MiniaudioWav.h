#pragma once

/* What the decoders' WAV reader takes of a file's header, for the sound loader to look at before
   the decoder: the reader is declared only inside the library's implementation, which
   MiniaudioImplementation.c holds. */

#include <miniaudio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The channels and the WAVE_FORMAT_EXTENSIBLE channel mask (0 for none) of a WAV or AIFF file as
   the reader takes its header; MA_FALSE where it does not take the bytes. */
ma_bool32 orv_wav_channels(const void* data, size_t size, ma_uint32* channels, ma_uint32* channelMask);

#ifdef __cplusplus
}
#endif

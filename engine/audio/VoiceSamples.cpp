/*
 * Presents a decoded sound's interleaved stereo floats as a library data source. The vtable's
 * callbacks read, seek, and report format, cursor and length from the VoiceSamples whose base the
 * library passes back as source. InitVoiceSamples stores the samples pointer without copying it
 * and resets the cursor. It must run before the library uses the source, and UninitVoiceSamples
 * after the last use.
 */
#include "engine/audio/VoiceSamples.h"

#include <algorithm>
#include <cstring>

namespace orv::audio {

namespace {

constexpr ma_uint32 kChannels = 2;

VoiceSamples& s_Source(ma_data_source* source)
{
    return *static_cast<VoiceSamples*>(source);
}

ma_result s_Read(ma_data_source* source, void* framesOut, ma_uint64 frameCount, ma_uint64* framesRead)
{
    VoiceSamples& voice = s_Source(source);
    const ma_uint64 cursor = voice.cursor.load(std::memory_order_relaxed); // only this thread moves it
    // Clamps to the frames left, which relies on the cursor never passing frames. For example, 100
    // frames left and 512 asked gives 100.
    const ma_uint64 count = std::min(frameCount, voice.frames - cursor);
    // With no output buffer, the frames are skipped: the cursor still advances.
    if (framesOut != nullptr && count > 0) {
        std::memcpy(framesOut, voice.samples + cursor * kChannels, count * kChannels * sizeof(float));
    }
    // The release store pairs with the acquire load in s_Cursor.
    voice.cursor.store(cursor + count, std::memory_order_release);
    *framesRead = count;
    // Reports the end once a read comes up short or finds nothing left.
    return count < frameCount || count == 0 ? MA_AT_END : MA_SUCCESS;
}

ma_result s_Seek(ma_data_source* source, ma_uint64 frame)
{
    VoiceSamples& voice = s_Source(source);
    // Seeking to exactly frames is allowed and leaves the next read empty.
    if (frame > voice.frames) {
        return MA_INVALID_ARGS;
    }
    voice.cursor.store(frame, std::memory_order_release);
    return MA_SUCCESS;
}

ma_result s_Format(ma_data_source* source, ma_format* format, ma_uint32* channels, ma_uint32* sampleRate,
                   ma_channel* channelMap, size_t channelMapCap)
{
    *format = ma_format_f32;
    *channels = kChannels;
    *sampleRate = s_Source(source).sampleRate;
    ma_channel_map_init_standard(ma_standard_channel_map_default, channelMap, channelMapCap, kChannels);
    return MA_SUCCESS;
}

ma_result s_Cursor(ma_data_source* source, ma_uint64* cursor)
{
    *cursor = s_Source(source).cursor.load(std::memory_order_acquire);
    return MA_SUCCESS;
}

ma_result s_Length(ma_data_source* source, ma_uint64* length)
{
    *length = s_Source(source).frames;
    return MA_SUCCESS;
}

ma_data_source_vtable s_VoiceSamplesVtable{
    .onRead = s_Read,
    .onSeek = s_Seek,
    .onGetDataFormat = s_Format,
    .onGetCursor = s_Cursor,
    .onGetLength = s_Length,
    .onSetLooping = nullptr,
    .flags = 0,
};

} // namespace

void InitVoiceSamples(VoiceSamples& source, const float* samples, ma_uint64 frames, ma_uint32 sampleRate)
{
    ma_data_source_config config = ma_data_source_config_init();
    config.vtable = &s_VoiceSamplesVtable;
    source.samples = samples;
    source.frames = frames;
    source.sampleRate = sampleRate;
    source.cursor.store(0);
    // Fails only without a source or a configuration.
    (void)ma_data_source_init(&config, &source.base);
}

void UninitVoiceSamples(VoiceSamples& source)
{
    ma_data_source_uninit(&source.base);
}

} // namespace orv::audio

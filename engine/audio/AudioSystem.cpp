/*
 * Implements the audio system on a miniaudio engine. Buses are sound groups whose output runs
 * through a peak meter node to the engine endpoint. Voices are records that hold a miniaudio sound
 * only between m_StartVoice and m_StopVoice; that sound is attached to the voice's bus and reads
 * either the decoded samples or, for a streamed sound, the file. A voice handle packs an id and a
 * generation, so the handle of a stopped voice finds nothing. Update retires voices that finished,
 * reads and clears the meter peaks, and applies each bus's volume, mute and solo.
 */
#include "engine/audio/AudioSystemImpl.h"

#include "engine/core/Log.h"
#include "engine/platform/Platform.h"

#include <algorithm>
#include <stdexcept>

namespace orv::audio {

namespace {

std::int32_t s_VoiceId(VoiceHandle handle)
{
    return static_cast<std::int32_t>(handle & 0xFFFFFFFFu);
}

std::int32_t s_Generation(VoiceHandle handle)
{
    return static_cast<std::int32_t>(handle >> 32);
}

VoiceHandle s_Handle(std::int32_t id, std::int32_t generation)
{
    // The generation goes in the high 32 bits and the id in the low 32 bits: id 5 with generation
    // 2 gives 0x0000000200000005. Converting through uint32_t keeps a negative value's bits from
    // spreading into the other half.
    return (static_cast<VoiceHandle>(static_cast<std::uint32_t>(generation)) << 32) | static_cast<std::uint32_t>(id);
}

// Negative times count as the start.
ma_uint64 s_Frame(std::uint32_t sampleRate, double seconds)
{
    // The result is truncated: 1.5 s at 48000 Hz gives frame 72000.
    return static_cast<ma_uint64>(static_cast<double>(sampleRate) * std::max(0.0, seconds));
}

} // namespace

Bus* AudioSystem::Impl::FindBus(std::int32_t busId) const
{
    // -1 is what a failed CreateBus returns, so it never names a bus.
    if (busId == -1) {
        return nullptr;
    }
    const auto it = std::find_if(buses.begin(), buses.end(), [busId](const auto& bus) { return bus->id == busId; });
    return it == buses.end() ? nullptr : it->get();
}

AudioSystem::AudioSystem(platform::Platform& platform) : AudioSystem(AudioSystemDesc{.vfs = &platform.GetVfs()})
{}

AudioSystem::AudioSystem(const AudioSystemDesc& desc) : m_Impl(std::make_unique<Impl>())
{
    // The engine keeps a pointer to files as its resource manager VFS. Because files lives inside
    // the heap-allocated Impl, its address stays fixed for the engine's whole life.
    m_Impl->files = MakeFileBridge(desc.vfs);
    if (!desc.noDevice) {
        QuietBackendMessages();
    }
    ma_engine_config config = ma_engine_config_init();
    config.listenerCount = 1;
    config.pResourceManagerVFS = &m_Impl->files;
    config.noDevice = desc.noDevice ? MA_TRUE : MA_FALSE;
    config.sampleRate = desc.sampleRate;
    config.channels = desc.channels;
    if (ma_engine_init(&config, &m_Impl->engine) != MA_SUCCESS) {
        m_Impl.reset();
        throw std::runtime_error("AudioSystem: failed to initialise ma_engine");
    }
    m_Impl->engineInitialised = true;
    ma_node* endpoint = ma_engine_get_endpoint(&m_Impl->engine);
    const ma_uint32 endpointChannels =
        ma_node_get_output_bus_count(endpoint) > 0 ? ma_node_get_output_channels(endpoint, 0) : 0;
    Log(kAudioComponent, "ready ({}Hz, {} ch)", m_Impl->SampleRate(), endpointChannels);
    // The master bus is made last, on the finished engine. If it fails, masterBusId is -1, and a
    // voice with no valid bus cannot start.
    m_Impl->masterBusId = CreateBus("MASTER");
}

AudioSystem::~AudioSystem()
{
    Impl& impl = *m_Impl;
    // Voices go first because their data sources point into the sounds' samples and their sounds
    // are attached to bus groups, and both are released below. Stop erases the front voice, so the
    // loop ends.
    while (!impl.voices.empty()) {
        Stop(s_Handle(impl.voices.front()->id, impl.voices.front()->generation));
    }
    for (Sound& sound : impl.sounds) {
        sound.samples.reset();
    }
    while (!impl.buses.empty()) {
        DestroyBus(impl.buses.front()->id);
    }
    // The engine is uninitialised last, after every group and node on it, and only if its
    // initialisation succeeded.
    if (impl.engineInitialised) {
        ma_engine_uninit(&impl.engine);
    }
}

std::int32_t AudioSystem::CreateBus(const std::string& name)
{
    Impl& impl = *m_Impl;
    // The id is taken before the group is made, so a failed bus still uses one up. Buses are held
    // by pointer, so the group and meter keep their addresses as the list grows.
    const std::int32_t id = impl.nextBusId++;
    Bus& bus = *impl.buses.emplace_back(std::make_unique<Bus>());
    bus.id = id;
    bus.name = name;
    ma_sound_group_config config = ma_sound_group_config_init_2(&impl.engine);
    // Buses are never pitched: no resampler, which would delay everything by a frame.
    config.flags |= MA_SOUND_FLAG_NO_SPATIALIZATION | MA_SOUND_FLAG_NO_PITCH;
    if (ma_sound_group_init_ex(&impl.engine, &config, &bus.group) != MA_SUCCESS) {
        impl.buses.pop_back();
        Log(kAudioComponent, "failed to create bus '{}'", name);
        return -1;
    }
    bus.groupInitialised = true;
    bus.meterNode.channels = ma_engine_get_channels(&impl.engine);
    if (InitMeterNode(*ma_engine_get_node_graph(&impl.engine), bus.meterNode) == MA_SUCCESS) {
        bus.meterInitialised = true;
        // Rewires the group from its default output to group -> meter -> endpoint. If the meter
        // fails to initialise, the group keeps its default output.
        ma_node_detach_output_bus(&bus.group, 0);
        ma_node_attach_output_bus(&bus.group, 0, &bus.meterNode, 0);
        ma_node_attach_output_bus(&bus.meterNode, 0, ma_engine_get_endpoint(&impl.engine), 0);
    }
    Log(kAudioComponent, "bus [{}] '{}' created", id, name);
    return id;
}

void AudioSystem::DestroyBus(std::int32_t busId)
{
    Impl& impl = *m_Impl;
    Bus* bus = impl.FindBus(busId);
    if (bus == nullptr) {
        return;
    }
    for (const auto& voice : impl.voices) {
        // A voice keeps only the bus id, so moving it to the master bus takes effect when the
        // voice next starts.
        if (voice->busId == busId) {
            voice->busId = impl.masterBusId;
        }
    }
    // The meter is uninitialised before the group that feeds it.
    if (bus->meterInitialised) {
        ma_node_uninit(&bus->meterNode, nullptr);
        bus->meterInitialised = false;
    }
    if (bus->groupInitialised) {
        ma_sound_group_uninit(&bus->group);
    }
    std::erase_if(impl.buses, [bus](const auto& owned) { return owned.get() == bus; });
}

std::int32_t AudioSystem::GetMasterBus() const
{
    return m_Impl->masterBusId;
}

VoiceHandle AudioSystem::CreateVoice(std::int32_t soundId, std::int32_t busId, float volume, float pitch, bool loop)
{
    Impl& impl = *m_Impl;
    // Nothing is checked here; the sound and the bus are looked up only when Play starts the
    // voice.
    Voice& voice = *impl.voices.emplace_back(std::make_unique<Voice>());
    voice.id = impl.nextVoiceId++;
    voice.soundId = soundId;
    voice.busId = busId;
    voice.volume = volume;
    voice.pitch = pitch;
    voice.loop = loop;
    return s_Handle(voice.id, voice.generation);
}

AudioSystem::Voice* AudioSystem::m_FindVoice(VoiceHandle handle) const
{
    const std::int32_t id = s_VoiceId(handle);
    // A low half of all ones reads as -1 and never names a voice.
    if (id == -1) {
        return nullptr;
    }
    const std::int32_t generation = s_Generation(handle);
    for (const auto& voice : m_Impl->voices) {
        // Both parts must match. Stop bumps the generation before erasing the voice and ids are
        // never reused, so an old handle finds nothing.
        if (voice->id == id && voice->generation == generation) {
            return voice.get();
        }
    }
    return nullptr;
}

const AudioSystem::Sound* AudioSystem::m_FindLoadedSound(std::int32_t soundId) const
{
    for (const Sound& sound : m_Impl->sounds) {
        if (sound.loaded && sound.id == soundId) {
            return &sound;
        }
    }
    return nullptr;
}

void AudioSystem::Play(VoiceHandle handle)
{
    Voice* voice = m_FindVoice(handle);
    if (voice == nullptr || voice->state == VoicePlaying) {
        return;
    }
    if (!voice->soundInitialised && !m_StartVoice(*voice)) {
        return;
    }
    // A started voice that reached its end but has not yet been retired by Update is rewound
    // before it restarts.
    if (ma_sound_at_end(&voice->sound)) {
        ma_sound_seek_to_pcm_frame(&voice->sound, 0);
    }
    ma_sound_start(&voice->sound);
    voice->state = VoicePlaying;
}

bool AudioSystem::m_StartVoice(Voice& voice)
{
    Impl& impl = *m_Impl;
    // The limit counts voices that hold a miniaudio sound, not every created voice.
    if (impl.activeVoices >= kMaxVoices) {
        Log(kAudioComponent, "voice limit ({}) reached", kMaxVoices);
        return false;
    }
    const Sound* sound = m_FindLoadedSound(voice.soundId);
    if (sound == nullptr) {
        Log(kAudioComponent, "sound not found");
        return false;
    }
    Bus* bus = impl.FindBus(voice.busId);
    if (bus == nullptr) {
        // A voice whose bus is gone, or whose bus was -1, falls back to the master bus.
        bus = impl.FindBus(impl.masterBusId);
    }
    if (bus == nullptr) {
        Log(kAudioComponent, "no bus available");
        return false;
    }
    ma_sound_config config = ma_sound_config_init_2(&impl.engine);
    config.pInitialAttachment = &bus->group;
    config.flags = MA_SOUND_FLAG_NO_SPATIALIZATION;
    if (sound->streamed) {
        // A streamed sound is opened by path through the engine's resource manager, which reads
        // through the files bridge.
        config.pFilePath = sound->path.c_str();
        config.flags |= MA_SOUND_FLAG_STREAM;
    } else {
        // The samples are at the engine's rate: unless the voice is pitched, they need no
        // resampler (which would also delay them by a few frames).
        if (voice.pitch <= 0.0f || voice.pitch == 1.0f) {
            config.flags |= MA_SOUND_FLAG_NO_PITCH;
        }
        InitVoiceSamples(voice.data, sound->samples.get(), sound->frames, impl.SampleRate());
        voice.dataInitialised = true;
        config.pDataSource = &voice.data;
    }
    if (ma_sound_init_ex(&impl.engine, &config, &voice.sound) != MA_SUCCESS) {
        // On failure the sample source is released, so the voice returns to its unstarted state
        // and a later Play can try again.
        if (voice.dataInitialised) {
            UninitVoiceSamples(voice.data);
            voice.dataInitialised = false;
        }
        Log(kAudioComponent, "ma_sound_init_ex failed for '{}'", sound->path);
        return false;
    }
    voice.soundInitialised = true;
    ++impl.activeVoices;
    ma_sound_set_volume(&voice.sound, voice.volume);
    // A pitch of 0 or less keeps the sound's default pitch, matching the NO_PITCH choice above.
    if (voice.pitch > 0.0f) {
        ma_sound_set_pitch(&voice.sound, voice.pitch);
    }
    ma_sound_set_looping(&voice.sound, voice.loop ? MA_TRUE : MA_FALSE);
    ma_sound_set_spatialization_enabled(&voice.sound, MA_FALSE);
    // Always positioned, at the start too: the sound must not inherit a position.
    if (ma_sound_get_data_source(&voice.sound) != nullptr) {
        ma_sound_seek_to_pcm_frame(&voice.sound, s_Frame(impl.SampleRate(), voice.startTime));
    }
    return true;
}

void AudioSystem::SetVolume(VoiceHandle handle, float volume)
{
    Voice* voice = m_FindVoice(handle);
    if (voice == nullptr) {
        return;
    }
    voice->volume = volume;
    if (voice->soundInitialised) {
        ma_sound_set_volume(&voice->sound, volume);
    }
}

void AudioSystem::Seek(VoiceHandle handle, double seconds)
{
    Voice* voice = m_FindVoice(handle);
    if (voice == nullptr) {
        return;
    }
    // The time is also stored, so a voice that has not started, or has ended, begins here at its
    // next Play.
    voice->startTime = std::max(0.0, seconds);
    if (voice->soundInitialised && ma_sound_get_data_source(&voice->sound) != nullptr) {
        ma_sound_seek_to_pcm_frame(&voice->sound, s_Frame(m_Impl->SampleRate(), voice->startTime));
    }
}

void AudioSystem::m_StopVoice(Voice& voice)
{
    if (!voice.soundInitialised) {
        return;
    }
    ma_uint64 cursor = 0;
    ma_sound_get_cursor_in_pcm_frames(&voice.sound, &cursor);
    const std::uint32_t rate = m_Impl->SampleRate();
    // The stopped position is kept as startTime, where the next start seeks to: cursor 96000 at
    // 48000 Hz gives 2.0 s.
    voice.startTime = rate == 0 ? 0.0 : static_cast<double>(cursor) / rate;
    ma_sound_uninit(&voice.sound);
    voice.soundInitialised = false;
    if (voice.dataInitialised) {
        UninitVoiceSamples(voice.data);
        voice.dataInitialised = false;
    }
    // The count drops only for a voice that held a sound, matching the increment in m_StartVoice.
    --m_Impl->activeVoices;
}

void AudioSystem::Stop(VoiceHandle handle)
{
    Voice* voice = m_FindVoice(handle);
    if (voice == nullptr) {
        return;
    }
    m_StopVoice(*voice);
    ++voice->generation;
    std::erase_if(m_Impl->voices, [voice](const auto& owned) { return owned.get() == voice; });
}

void AudioSystem::Update()
{
    Impl& impl = *m_Impl;
    for (const auto& voice : impl.voices) {
        // Looping voices never end. A finished one-shot voice releases its sound and its slot, and
        // starts again from 0 if it is played again.
        if (voice->state == VoicePlaying && voice->soundInitialised && !voice->loop &&
            ma_sound_get_data_source(&voice->sound) != nullptr && ma_sound_at_end(&voice->sound)) {
            m_StopVoice(*voice);
            voice->startTime = 0.0;
            voice->state = VoiceEnded;
        }
    }
    bool anySolo = false;
    for (const auto& bus : impl.buses) {
        // exchange reads and clears the peak in one step, so each Update sees the peak since the
        // previous Update.
        const float left = bus->meterNode.peakLeft.exchange(0.0f);
        const float right = bus->meterNode.peakRight.exchange(0.0f);
        bus->meter = {left, right};
        anySolo = anySolo || bus->solo;
    }
    // This is a second pass because whether any bus is soloed must be known first. Mute wins over
    // solo: with A soloed, B plain, and C soloed and muted, only A keeps its volume.
    for (const auto& bus : impl.buses) {
        if (bus->groupInitialised) {
            const bool silent = bus->mute || (anySolo && !bus->solo);
            ma_sound_group_set_volume(&bus->group, silent ? 0.0f : bus->volume);
        }
    }
}

void AudioSystem::SetBusVolume(std::int32_t busId, float volume)
{
    if (Bus* bus = m_Impl->FindBus(busId)) {
        bus->volume = volume;
    }
}

void AudioSystem::SetBusMute(std::int32_t busId, bool mute)
{
    if (Bus* bus = m_Impl->FindBus(busId)) {
        bus->mute = mute;
    }
}

void AudioSystem::SetBusSolo(std::int32_t busId, bool solo)
{
    if (Bus* bus = m_Impl->FindBus(busId)) {
        bus->solo = solo;
    }
}

std::array<float, 2> AudioSystem::GetBusMeter(std::int32_t busId) const
{
    const Bus* bus = m_Impl->FindBus(busId);
    return bus == nullptr ? std::array<float, 2>{0.0f, 0.0f} : bus->meter;
}

std::optional<float> AudioSystem::GetBusGain(std::int32_t busId) const
{
    Bus* bus = m_Impl->FindBus(busId);
    if (bus == nullptr || !bus->groupInitialised) {
        return std::nullopt;
    }
    return ma_sound_group_get_volume(&bus->group);
}

std::optional<VoiceState> AudioSystem::GetVoiceState(VoiceHandle handle) const
{
    const Voice* voice = m_FindVoice(handle);
    return voice == nullptr ? std::nullopt : std::optional<VoiceState>(voice->state);
}

std::optional<std::uint64_t> AudioSystem::GetVoiceCursor(VoiceHandle handle) const
{
    Voice* voice = m_FindVoice(handle);
    ma_uint64 cursor = 0;
    if (voice == nullptr || !voice->soundInitialised ||
        ma_sound_get_cursor_in_pcm_frames(&voice->sound, &cursor) != MA_SUCCESS) {
        return std::nullopt;
    }
    return cursor;
}

std::int32_t AudioSystem::GetActiveVoiceCount() const
{
    return m_Impl->activeVoices;
}

std::uint32_t AudioSystem::GetSampleRate() const
{
    return m_Impl->SampleRate();
}

std::uint32_t AudioSystem::GetChannelCount() const
{
    return ma_engine_get_channels(&m_Impl->engine);
}

std::uint64_t AudioSystem::ReadFrames(std::span<float> out)
{
    const std::uint32_t channels = GetChannelCount();
    ma_uint64 read = 0;
    if (channels > 0) {
        // Only whole frames are mixed: 1001 floats at 2 channels mix 500 frames and leave the last
        // float unwritten.
        ma_engine_read_pcm_frames(&m_Impl->engine, out.data(), out.size() / channels, &read);
    }
    return read;
}

} // namespace orv::audio

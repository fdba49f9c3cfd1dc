// Sound decoding against miniaudio's bare decoder on the same bytes, six-channel WAV files
// mixed to stereo by the decoder or by their layout, the look at an Ogg file's pages and
// headers before decoding, and the cost of mixing voices. Needs `lame` and `oggenc`
// (scripts/install-deps.sh) to make the 3-minute MP3 and Ogg files. The decoder's floor
// writes into memory touched before the timing; LoadSound also makes the buffer its sound
// keeps (new memory), whose first touch BM_BareDecoderMp3FreshMemory shows on its own.

#include "engine/audio/AudioSystem.h"
#include "engine/audio/OggPages.h"
#include "engine/audio/OggVorbisCheck.h"
#include "engine/platform/DiskProvider.h"
#include "engine/platform/Vfs.h"

#include <benchmark/benchmark.h>
#include <miniaudio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kSongSeconds = 180;

template <typename T>
void Put(std::string& out, T value)
{
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

// Seconds of 16-bit stereo music-like sound (chords with a little noise) as a WAV file.
std::string Song(std::uint32_t seconds)
{
    const std::uint32_t frames = seconds * kRate;
    std::string wav = "RIFF";
    Put<std::uint32_t>(wav, 36 + frames * 4);
    wav += "WAVEfmt ";
    Put<std::uint32_t>(wav, 16);
    Put<std::uint16_t>(wav, 1);
    Put<std::uint16_t>(wav, 2);
    Put<std::uint32_t>(wav, kRate);
    Put<std::uint32_t>(wav, kRate * 4);
    Put<std::uint16_t>(wav, 4);
    Put<std::uint16_t>(wav, 16);
    wav += "data";
    Put<std::uint32_t>(wav, frames * 4);
    std::uint32_t seed = 1;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double root = 110.0 * std::pow(2.0, static_cast<int>(t / 2) % 12 / 12.0);
        seed = seed * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(seed >> 8) / (1u << 24) - 0.5) * 0.05;
        const double chord =
            std::sin(2 * std::numbers::pi * root * t) + 0.5 * std::sin(2 * std::numbers::pi * root * 1.5 * t);
        Put<std::int16_t>(wav, static_cast<std::int16_t>(9000 * chord + 9000 * noise));
        Put<std::int16_t>(wav, static_cast<std::int16_t>(9000 * chord - 9000 * noise));
    }
    return wav;
}

// Seconds of six channels of 16-bit sound at 44.1 kHz (resampled to the engine's rate), a
// chord in each, in a WAV file whose extensible format names the speakers of `mask`.
std::string SixChannelWav(std::uint32_t seconds, std::uint32_t mask)
{
    constexpr std::uint16_t kChannels = 6;
    constexpr std::uint32_t kFileRate = 44100;
    const std::uint32_t frames = seconds * kFileRate;
    const std::uint32_t dataBytes = frames * kChannels * 2;
    std::string wav = "RIFF";
    Put<std::uint32_t>(wav, 60 + dataBytes);
    wav += "WAVEfmt ";
    Put<std::uint32_t>(wav, 40);
    Put<std::uint16_t>(wav, 0xFFFE);
    Put<std::uint16_t>(wav, kChannels);
    Put<std::uint32_t>(wav, kFileRate);
    Put<std::uint32_t>(wav, kFileRate * kChannels * 2);
    Put<std::uint16_t>(wav, kChannels * 2);
    Put<std::uint16_t>(wav, 16);
    Put<std::uint16_t>(wav, 22);
    Put<std::uint16_t>(wav, 16);
    Put<std::uint32_t>(wav, mask);
    wav += std::string("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16); // integer PCM
    wav += "data";
    Put<std::uint32_t>(wav, dataBytes);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kFileRate;
        for (std::uint16_t channel = 0; channel < kChannels; ++channel) {
            const double root = 110.0 * (channel + 1);
            const double chord =
                std::sin(2 * std::numbers::pi * root * t) + 0.5 * std::sin(2 * std::numbers::pi * root * 1.5 * t);
            Put<std::int16_t>(wav, static_cast<std::int16_t>(6000 * chord));
        }
    }
    return wav;
}

std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void s_Run(const std::string& command, const char* what)
{
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error(std::string("could not make the benchmark's ") + what);
    }
}

// A folder with the 3-minute MP3 and Ogg Vorbis files and a 10-second WAV, made once, mounted
// at "/".
struct Files {
    std::filesystem::path root = std::filesystem::temp_directory_path() / "orv-audio-bench";
    orv::platform::Vfs vfs;
    std::string mp3Bytes;
    std::string oggBytes;

    Files()
    {
        std::filesystem::create_directories(root);
        const auto mp3 = root / "song.mp3";
        const auto ogg = root / "song.ogg";
        if (!std::filesystem::exists(mp3) || !std::filesystem::exists(ogg)) {
            const auto wav = root / "song.wav";
            std::ofstream(wav, std::ios::binary) << Song(kSongSeconds);
            s_Run("lame --silent -b 192 " + wav.string() + " " + mp3.string(), "MP3");
            s_Run("oggenc -Q -q 5 -o " + ogg.string() + " " + wav.string(), "Ogg file");
            std::filesystem::remove(wav);
        }
        std::ofstream(root / "loop.wav", std::ios::binary) << Song(10);
        mp3Bytes = ReadAll(mp3);
        oggBytes = ReadAll(ogg);
        (void)vfs.Mount("/", orv::platform::vfs::MakeDiskProvider(root));
    }
};

Files& SharedFiles()
{
    static Files files;
    return files;
}

orv::audio::AudioSystemDesc HandPulled()
{
    return orv::audio::AudioSystemDesc{.vfs = &SharedFiles().vfs, .noDevice = true, .sampleRate = kRate, .channels = 2};
}

// What LoadSound does for a new path: the file read through the file system, then decoded.
void BM_LoadSoundMp3(benchmark::State& state)
{
    Files& files = SharedFiles();
    for (auto _ : state) {
        state.PauseTiming();
        auto audio = std::make_unique<orv::audio::AudioSystem>(HandPulled());
        state.ResumeTiming();
        benchmark::DoNotOptimize(audio->LoadSound("/song.mp3"));
        state.PauseTiming();
        audio.reset();
        state.ResumeTiming();
    }
    state.counters["seconds_of_sound"] = kSongSeconds;
    (void)files;
}
BENCHMARK(BM_LoadSoundMp3)->Unit(benchmark::kMillisecond);

// LoadSound of a minute of six-channel sound: 5.1 with its surround pair at the sides (mask
// 0x60F), which the decoder converts to stereo itself, and 6.0 (0x707), whose back centre the
// decoder's own mix would lose, decoded at six channels and mixed to stereo here.
void BM_LoadSoundSixChannelWav(benchmark::State& state)
{
    const auto mask = static_cast<std::uint32_t>(state.range(0));
    const std::string name = "six-" + std::to_string(mask) + ".wav";
    if (!std::filesystem::exists(SharedFiles().root / name)) {
        std::ofstream(SharedFiles().root / name, std::ios::binary) << SixChannelWav(60, mask);
    }
    for (auto _ : state) {
        orv::audio::AudioSystem audio(HandPulled());
        benchmark::DoNotOptimize(audio.LoadSound("/" + name));
    }
    state.counters["seconds_of_sound"] = 60;
}
BENCHMARK(BM_LoadSoundSixChannelWav)->Arg(0x60F)->Arg(0x707)->Unit(benchmark::kMillisecond);

// What LoadSound does to an Ogg file before decoding it: the walk over every page that finds
// the streams of a chained file, and the look at each stream's headers.
void BM_OggPagesAndHeaders(benchmark::State& state)
{
    const std::string& ogg = SharedFiles().oggBytes;
    const auto bytes = std::as_bytes(std::span(ogg.data(), ogg.size()));
    for (auto _ : state) {
        for (const std::span<const std::byte> stream : orv::audio::OggChainLinks(bytes)) {
            benchmark::DoNotOptimize(orv::audio::CheckOggVorbisHeaders(stream));
        }
    }
    state.counters["megabytes"] = static_cast<double>(ogg.size()) / 1e6;
}
BENCHMARK(BM_OggPagesAndHeaders)->Unit(benchmark::kMicrosecond);

// LoadSound of the Ogg file, for scale.
void BM_LoadSoundOgg(benchmark::State& state)
{
    for (auto _ : state) {
        orv::audio::AudioSystem audio(HandPulled());
        benchmark::DoNotOptimize(audio.LoadSound("/song.ogg"));
    }
}
BENCHMARK(BM_LoadSoundOgg)->Unit(benchmark::kMillisecond);

// The library's decoder alone on the bytes already in memory; returns the frames it read.
ma_uint64 s_DecodeInto(benchmark::State& state, const std::string& bytes, float* samples, ma_uint64 capacity)
{
    const ma_decoder_config config = ma_decoder_config_init(ma_format_f32, 2, kRate);
    ma_decoder decoder;
    if (ma_decoder_init_memory(bytes.data(), bytes.size(), &config, &decoder) != MA_SUCCESS) {
        state.SkipWithError("decoder refused the MP3");
        return 0;
    }
    ma_uint64 frames = 0;
    ma_decoder_get_length_in_pcm_frames(&decoder, &frames);
    ma_uint64 read = 0;
    ma_decoder_read_pcm_frames(&decoder, samples, std::min(frames, capacity), &read);
    ma_decoder_uninit(&decoder);
    return read;
}

ma_uint64 s_SongFrames(const std::string& bytes)
{
    const ma_decoder_config config = ma_decoder_config_init(ma_format_f32, 2, kRate);
    ma_decoder decoder;
    ma_uint64 frames = 0;
    if (ma_decoder_init_memory(bytes.data(), bytes.size(), &config, &decoder) == MA_SUCCESS) {
        ma_decoder_get_length_in_pcm_frames(&decoder, &frames);
        ma_decoder_uninit(&decoder);
    }
    return frames;
}

// The floor of LoadSound: the decoder alone, writing into memory allocated and written once
// before the timing (no page faults, no zero-fill in the loop).
void BM_BareDecoderMp3(benchmark::State& state)
{
    const std::string& bytes = SharedFiles().mp3Bytes;
    const ma_uint64 frames = s_SongFrames(bytes);
    std::vector<float> samples(frames * 2, 1.0f); // touched: every page is in place
    for (auto _ : state) {
        benchmark::DoNotOptimize(s_DecodeInto(state, bytes, samples.data(), frames));
        benchmark::DoNotOptimize(samples.data());
    }
    state.counters["megabytes"] = static_cast<double>(samples.size() * sizeof(float)) / 1e6;
}
BENCHMARK(BM_BareDecoderMp3)->Unit(benchmark::kMillisecond);

// The same into fresh memory every time (allocated, not cleared): what the first touch of
// new pages adds to the floor, which any loader making a new buffer pays.
void BM_BareDecoderMp3FreshMemory(benchmark::State& state)
{
    const std::string& bytes = SharedFiles().mp3Bytes;
    const ma_uint64 frames = s_SongFrames(bytes);
    for (auto _ : state) {
        const std::unique_ptr<float[]> samples(new float[frames * 2]);
        benchmark::DoNotOptimize(s_DecodeInto(state, bytes, samples.get(), frames));
        benchmark::DoNotOptimize(samples.get());
    }
}
BENCHMARK(BM_BareDecoderMp3FreshMemory)->Unit(benchmark::kMillisecond);

// One second of the mix with `voices` looping voices, pulled in 10 ms blocks as a device
// would; the counter gives the cost per voice per second of audio.
void BM_MixOneSecond(benchmark::State& state)
{
    const auto voices = static_cast<int>(state.range(0));
    orv::audio::AudioSystem audio(HandPulled());
    const std::int32_t sound = audio.LoadSound("/loop.wav");
    for (int i = 0; i < voices; ++i) {
        const auto voice = audio.CreateVoice(sound, -1, 0.5f, 1.0f, true);
        audio.Seek(voice, 0.37 * i);
        audio.Play(voice);
    }
    std::vector<float> block(480 * 2);
    for (auto _ : state) {
        for (std::uint32_t frame = 0; frame < kRate; frame += 480) {
            audio.ReadFrames(block);
        }
        benchmark::DoNotOptimize(block.data());
    }
    state.counters["per_voice_second"] = benchmark::Counter(static_cast<double>(state.iterations()) * voices,
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                            benchmark::Counter::OneK::kIs1000);
}
BENCHMARK(BM_MixOneSecond)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);

} // namespace

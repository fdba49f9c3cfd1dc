#pragma once

#include "engine/audio/AudioSystem.h"
#include "engine/platform/DiskProvider.h"
#include "engine/platform/Vfs.h"

#include "assets/TestDirectory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace audio_test {

template <typename T>
void Put(std::string& out, T value)
{
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

// A WAV file: the format tag (1 integer PCM, 3 float), bits per sample, interleaved data; with
// a channel mask, in the extensible format naming those speakers, the tag its sub-format.
inline std::string Wav(std::uint16_t format, std::uint16_t bits, std::uint16_t channels, std::uint32_t sampleRate,
                       const void* data, std::uint32_t dataBytes, std::uint32_t channelMask = 0)
{
    const std::uint16_t frameBytes = static_cast<std::uint16_t>(channels * bits / 8);
    const std::uint32_t formatBytes = channelMask != 0 ? 40 : 16;
    std::string wav = "RIFF";
    Put<std::uint32_t>(wav, 20 + formatBytes + dataBytes);
    wav += "WAVEfmt ";
    Put<std::uint32_t>(wav, formatBytes);
    Put<std::uint16_t>(wav, channelMask != 0 ? 0xFFFE : format);
    Put<std::uint16_t>(wav, channels);
    Put<std::uint32_t>(wav, sampleRate);
    Put<std::uint32_t>(wav, sampleRate * frameBytes);
    Put<std::uint16_t>(wav, frameBytes);
    Put<std::uint16_t>(wav, bits);
    if (channelMask != 0) {
        Put<std::uint16_t>(wav, 22);
        Put<std::uint16_t>(wav, bits);
        Put<std::uint32_t>(wav, channelMask);
        Put<std::uint16_t>(wav, format);
        wav += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    }
    wav += "data";
    Put<std::uint32_t>(wav, dataBytes);
    wav.append(static_cast<const char*>(data), dataBytes);
    return wav;
}

inline std::string FloatWav(std::uint16_t channels, std::uint32_t sampleRate, const std::vector<float>& samples,
                            std::uint32_t channelMask = 0)
{
    return Wav(3, 32, channels, sampleRate, samples.data(), static_cast<std::uint32_t>(samples.size() * 4),
               channelMask);
}

inline std::string PcmWav(std::uint16_t channels, std::uint32_t sampleRate, const std::vector<std::int16_t>& samples)
{
    return Wav(1, 16, channels, sampleRate, samples.data(), static_cast<std::uint32_t>(samples.size() * 2));
}

inline std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file system whose root is a fresh directory of the test.
struct TestFiles {
    std::filesystem::path root = FreshTestDirectory();
    orv::platform::Vfs vfs;

    TestFiles() { EXPECT_TRUE(vfs.Mount("/", orv::platform::vfs::MakeDiskProvider(root)).has_value()); }

    // Writes the file and returns its path in the file system.
    std::string Add(const std::string& name, const std::string& bytes)
    {
        WriteFile(root / name, bytes);
        return "/" + name;
    }
};

inline constexpr std::uint32_t kRate = 48000;

// An engine without a device, mixed by hand.
inline orv::audio::AudioSystemDesc HandPulled(orv::platform::Vfs& vfs, std::uint32_t channels = 2)
{
    return orv::audio::AudioSystemDesc{.vfs = &vfs, .noDevice = true, .sampleRate = kRate, .channels = channels};
}

// The standard output of a call, for the audio system's log lines.
template <typename Call>
std::string StdoutOf(Call&& call)
{
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    call();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Runs a program of the machine and returns its exit status.
inline int RunCommand(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str());
}

} // namespace audio_test

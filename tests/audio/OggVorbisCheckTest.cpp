// The look at Ogg Vorbis headers before the decoder: files whose headers declare more than
// they hold are refused at once, naming the file; what real encoders write still plays.

#include "AudioTestSupport.h"
#include "SoundFixtures.h"

#include "engine/audio/OggVorbisCheck.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace audio_test;
using orv::audio::AudioSystem;
using orv::audio::CheckOggVorbisHeaders;

namespace {

std::expected<void, std::string> Check(const std::string& file)
{
    return CheckOggVorbisHeaders(std::as_bytes(std::span(file.data(), file.size())));
}

// A second of a rising tone in each channel, as 16-bit PCM.
std::string ToneWav(std::uint16_t channels, std::uint32_t rate)
{
    std::vector<std::int16_t> samples;
    for (std::uint32_t i = 0; i < rate; ++i) {
        for (std::uint16_t channel = 0; channel < channels; ++channel) {
            const double t = static_cast<double>(i) / rate;
            samples.push_back(
                static_cast<std::int16_t>(12000 * std::sin(2 * std::numbers::pi * (300 + 90 * channel) * t)));
        }
    }
    return PcmWav(channels, rate, samples);
}

class OggVorbisCheckTest : public testing::Test {
protected:
    TestFiles files;
    AudioSystem audio{HandPulled(files.vfs)};

    // The file an encoder command ({in} the WAV, {out} the Ogg file) makes of the tone.
    std::string Encode(const std::string& command, std::uint16_t channels, std::uint32_t rate)
    {
        const std::filesystem::path wav = files.root / "tone.wav";
        const std::filesystem::path ogg = files.root / "tone.ogg";
        WriteFile(wav, ToneWav(channels, rate));
        EXPECT_EQ(
            RunCommand(fmt::format(fmt::runtime(command), fmt::arg("in", wav.string()), fmt::arg("out", ogg.string()))),
            0)
            << command;
        return ReadFile(ogg);
    }
};

// Inputs a fuzzer made that the decoder read for minutes (a comment list declared two billion
// long), allocated a negative size for (a vendor string past the end), shifted negative values
// for, lost memory on (damaged codebooks) or filled gigabytes for (a setup header cut short,
// which the decoder reads on in zeros: 24 residues classifying by a codebook of 2 million
// entries), and valid setups that would cost it seconds and gigabytes
// (make_vorbis_setups.py): each is refused before it reaches the decoder. So is a codebook
// whose lookup values the decoder counts wrong (make_vorbis_setups.py: it read the rest of the
// setup elsewhere than the check, which took the 5.1 layout after it for one the decoder
// refuses, and the file played as noise).
TEST_F(OggVorbisCheckTest, FilesThatWouldHangOrHurtTheDecoderAreRefusedBeforeIt)
{
    const std::pair<const char*, const char*> cases[] = {
        {"fuzz-comment-hang.ogg", "the file ends inside its headers"},
        {"fuzz-vendor-length.ogg", "the file ends inside its headers"},
        {"fuzz-comment-count.ogg", "the file ends inside its headers"},
        {"fuzz-overfull-code.ogg", "codebook 25 of 37: its code lengths overfill a Huffman code"},
        {"fuzz-32-bit-code.ogg", "codebook 26 of 37: it declares a code of 32 bits"},
        {"fuzz-huge-codebook.ogg", "codebook 3 of 37: the codebooks up to it declare 331608844846 values"},
        {"fuzz-residue-zeros.ogg", "stream 1 of 2 (from byte 0): the setup header ends before its last part"},
        {"setup-residue-classbooks.ogg",
         "its residues classify by codebooks of 2097152 values or more (at most 65536 are taken)"},
        {"setup-eight-big-streams.ogg", "stream 8 of 8 (from byte 1365): the codebooks of the streams up to it "
                                        "declare 16777232 values (at most 16777216 are taken in a file)"},
        {"lookup-31-dimensions-5.1.ogg", "codebook 38 of 39: the decoder counts 2 values in its lookup table, "
                                         "which holds 1"},
    };
    for (const auto& [name, reason] : cases) {
        SCOPED_TRACE(name);
        const std::string bytes = ReadFile(Fixture(name));
        ASSERT_FALSE(bytes.empty());
        const std::string path = files.Add(name, bytes);
        std::string out = StdoutOf([&] { EXPECT_EQ(audio.LoadSound(path), -1); });
        EXPECT_NE(out.find(fmt::format("AudioSystem: refused '{}': {}", path, reason)), std::string::npos) << out;
    }
}

// Real files pass, whatever the encoder's quality, rate and channels, and then decode whole.
TEST_F(OggVorbisCheckTest, WhatRealEncodersWritePasses)
{
    struct Case {
        const char* command;
        std::uint16_t channels;
        std::uint32_t rate;
    };
    const Case cases[] = {
        {"oggenc -Q -q -1 -o {out} {in}", 1, 8000},
        {"oggenc -Q -q 5 -o {out} {in}", 2, 48000},
        {"oggenc -Q -q 10 -o {out} {in}", 6, 32000}, // six channels coded apart
        {"ffmpeg -nostdin -v error -y -i {in} -c:a vorbis -strict -2 {out}", 2, 22050},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const std::string ogg = Encode(c.command, c.channels, c.rate);
        const auto checked = Check(ogg);
        EXPECT_TRUE(checked.has_value()) << checked.error();
        const std::int32_t id = audio.LoadSound(files.Add(fmt::format("real{}.ogg", c.rate), ogg));
        ASSERT_NE(id, -1);
        EXPECT_NEAR(static_cast<double>(audio.GetSoundSamples(id).size() / 2), kRate, kRate / 50.0);
    }
    // The most codebook values seen (six channels at 44.1 kHz, quality 10) stay within the
    // bound: that file is refused only for the 5.1 layout the decoder misreads.
    const auto surround = Check(Encode("oggenc -Q -q 10 -o {out} {in}", 6, 44100));
    ASSERT_FALSE(surround.has_value());
    EXPECT_TRUE(surround.error().starts_with("the decoder would play it as noise")) << surround.error();
}

// Where the headers of a file from oggenc lie in it.
struct Layout {
    std::size_t comments = 0; // the comment header (the second page's first packet)
    std::size_t setup = 0;    // the setup header
};

Layout Locate(const std::string& ogg)
{
    const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(ogg.at(at)); };
    const std::size_t page = 27 + byte(26) + 30;
    const std::size_t segments = byte(page + 26);
    Layout layout{.comments = page + 27 + segments};
    std::size_t length = 0;
    for (std::size_t s = 0; s < segments; ++s) {
        length += byte(page + 27 + s);
        if (byte(page + 27 + s) < 255) {
            break;
        }
    }
    layout.setup = layout.comments + length;
    return layout;
}

void Put32(std::string& ogg, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        ogg.at(at + i) = static_cast<char>(value >> (8 * i));
    }
}

// Headers that declare more than they hold, each made from a real file by changing it in place.
TEST_F(OggVorbisCheckTest, HeadersThatDeclareMoreThanTheyHoldAreRefused)
{
    const std::string real = Encode("oggenc -Q -q 5 -c TITLE=tone -o {out} {in}", 2, 48000);
    const Layout at = Locate(real);
    ASSERT_EQ(real.substr(at.comments, 7), "\x03vorbis");
    ASSERT_EQ(real.substr(at.setup, 7), "\x05vorbis");
    const std::uint32_t vendor = static_cast<std::uint8_t>(real[at.comments + 7]);
    const std::size_t count = at.comments + 11 + vendor; // the number of comments
    const std::size_t codebook = at.setup + 8;           // the first codebook: sync, dimensions, entries

    struct Case {
        const char* name;
        std::function<void(std::string&)> change;
        const char* reason;
    };
    const Case cases[] = {
        {"a vendor string past the end", [&](std::string& f) { Put32(f, at.comments + 7, 0xFEFEFEFF); },
         "declares a vendor string longer than itself"},
        {"two billion comments", [&](std::string& f) { Put32(f, count, 1852400501); },
         "declares more comments than it holds"},
        {"a comment of two billion bytes", [&](std::string& f) { Put32(f, count + 4, 1852400501); },
         "declares a comment of 1852400501 bytes"},
        {"a codebook of 16 million entries",
         [&](std::string& f) { f[codebook + 5] = f[codebook + 6] = f[codebook + 7] = '\xff'; },
         "the codebooks up to it declare"},
        {"a codebook without dimensions", [&](std::string& f) { f[codebook + 3] = f[codebook + 4] = 0; },
         "entries of 0 dimensions"},
        {"no codebook pattern", [&](std::string& f) { f[codebook] = 'X'; }, "the codebook pattern"},
        {"a file cut inside its setup header", [&](std::string& f) { f.resize(at.setup + 100); },
         "the file ends inside its headers"},
        {"an Ogg stream of another codec", [&](std::string& f) { f[28] = 0x7f; }, "holds no Vorbis sound"},
    };
    for (const Case& c : cases) {
        std::string file = real;
        c.change(file);
        const auto checked = Check(file);
        ASSERT_FALSE(checked.has_value()) << c.name;
        EXPECT_NE(checked.error().find(c.reason), std::string::npos) << c.name << ": " << checked.error();
    }
    EXPECT_TRUE(Check(real).has_value());
    EXPECT_TRUE(Check("RIFF and anything else").has_value()) << "not Ogg: left to the decoders";
}

} // namespace

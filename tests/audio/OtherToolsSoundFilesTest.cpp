// Sound files other tools wrote (tests/audio/fixtures/make_sound_fixtures.sh), against
// libvorbis's own decoding (oggdec) and ffmpeg's: six-channel Ogg Vorbis files play where the
// decoder reads them right and are refused where it would play noise, chained Ogg files play
// every stream, every channel of a surround file reaches the side of the stereo ffmpeg puts
// it on (and, in the layouts ffmpeg does not mix, its speaker's side), an MP3 file's trailing
// tags cost it no sound, and files of codecs the sound reader does not take are refused saying
// so.

#include "AudioTestSupport.h"
#include "SoundFixtures.h"

#include "engine/assets/AssetManager.h"
#include "engine/audio/FileBridge.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <stdexcept>

using namespace audio_test;
using orv::audio::AudioSystem;

namespace {

class OtherToolsSoundFilesTest : public testing::Test {
protected:
    TestFiles files;
    AudioSystem audio{HandPulled(files.vfs)};

    // The fixture put in the file system; its path there.
    std::string AddFixture(const std::string& name) { return files.Add(name, ReadFile(Fixture(name))); }

    // libvorbis's decoding of an Ogg Vorbis fixture: its own channels and rate, as floats.
    std::vector<float> Libvorbis(const std::string& name)
    {
        const std::filesystem::path raw = files.root / (name + ".raw");
        EXPECT_EQ(RunCommand(fmt::format("oggdec -Q -R -o {} {}", raw.string(), Fixture(name).string())), 0);
        const std::string bytes = ReadFile(raw);
        std::vector<float> samples(bytes.size() / 2);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            std::int16_t value = 0;
            std::memcpy(&value, bytes.data() + i * 2, 2);
            samples[i] = static_cast<float>(value) / 32768.0f;
        }
        return samples;
    }
};

// The library's decoder alone on a fixture, read as the sound loader reads it: the length it
// tells, at once.
std::vector<float> Decoded(const std::string& name, const ma_decoder_config& config)
{
    const std::string bytes = ReadFile(Fixture(name));
    ma_decoder decoder;
    EXPECT_EQ(ma_decoder_init_memory(bytes.data(), bytes.size(), &config, &decoder), MA_SUCCESS);
    ma_uint64 length = 0;
    EXPECT_EQ(ma_decoder_get_length_in_pcm_frames(&decoder, &length), MA_SUCCESS);
    std::vector<float> samples(length * config.channels);
    ma_uint64 read = 0;
    ma_decoder_read_pcm_frames(&decoder, samples.data(), length, &read);
    ma_decoder_uninit(&decoder);
    samples.resize(read * config.channels);
    return samples;
}

// The decoder's own output for a six-channel fixture at its own rate, in the channel order
// of the file (the decoder would otherwise reorder Vorbis's order into its own).
std::vector<float> DecodedAsStored(const std::string& name)
{
    constexpr ma_uint32 kChannels = 6;
    ma_channel order[kChannels];
    ma_channel_map_init_standard(ma_standard_channel_map_vorbis, order, kChannels, kChannels);
    ma_decoder_config config = ma_decoder_config_init(ma_format_f32, kChannels, 0);
    config.pChannelMap = order;
    return Decoded(name, config);
}

// ffmpeg's decoding of a fixture as floats at the engine's rate: by default in stereo, by its
// own downmix (mono at 0.71 in both sides).
std::vector<float> Ffmpeg(const std::string& name, const std::filesystem::path& folder, const char* channels = "-ac 2")
{
    const std::filesystem::path raw = folder / (name + ".ffmpeg.f32");
    EXPECT_EQ(RunCommand(fmt::format("ffmpeg -nostdin -v error -y -i {} -f f32le {} -ar {} {}", Fixture(name).string(),
                                     channels, kRate, raw.string())),
              0);
    const std::string bytes = ReadFile(raw);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// The amplitude of a tone on one side of stereo sound (0 left, 1 right), by its projection on
// the tone under a Hann window.
double ToneLevel(std::span<const float> stereo, int side, double frequency)
{
    const std::size_t frames = stereo.size() / 2;
    double real = 0.0;
    double imaginary = 0.0;
    double windowSum = 0.0;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(frame) / frames);
        const double phase = 2 * std::numbers::pi * frequency * static_cast<double>(frame) / kRate;
        real += stereo[frame * 2 + side] * window * std::cos(phase);
        imaginary += stereo[frame * 2 + side] * window * std::sin(phase);
        windowSum += window;
    }
    return 2 * std::hypot(real, imaginary) / windowSum;
}

float WorstDifference(std::span<const float> a, std::span<const float> b)
{
    float worst = 0.0f;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        worst = std::max(worst, std::fabs(a[i] - b[i]));
    }
    return worst;
}

// libvorbis writes 5.1 sound at 44.1 and 48 kHz with five channels in one interleaved residue,
// which the decoder misreads into noise on every channel; at other rates it codes the six
// channels apart, which the decoder reads right. Exactly the misread files are refused, and
// the others play.
TEST_F(OtherToolsSoundFilesTest, SixChannelFilesAreRefusedExactlyWhereTheDecoderMisreadsThem)
{
    const std::pair<const char*, bool> cases[] = {
        {"surround-5.1-44k-oggenc.ogg", true},
        {"surround-5.1-48k-ffmpeg.ogg", true},
        {"six-channels-22k-oggenc.ogg", false},
    };
    for (const auto& [name, misread] : cases) {
        SCOPED_TRACE(name);
        const std::vector<float> reference = Libvorbis(name);
        const std::vector<float> decoded = DecodedAsStored(name);
        ASSERT_EQ(decoded.size(), reference.size());
        // libvorbis's output is rounded to 16 bits.
        EXPECT_EQ(WorstDifference(decoded, reference) > 1e-4f, misread) << WorstDifference(decoded, reference);

        const std::string path = AddFixture(name);
        std::int32_t id = -1;
        const std::string out = StdoutOf([&] { id = audio.LoadSound(path); });
        if (misread) {
            EXPECT_EQ(id, -1) << "a file the decoder misreads loaded";
            EXPECT_NE(out.find(fmt::format("AudioSystem: refused '{}': the decoder would play it as noise: it reads 17 "
                                           "partitions where",
                                           path)),
                      std::string::npos)
                << out;
            EXPECT_NE(out.find("interleaving 5 channels (as libvorbis codes 5.1 sound); mix the file to stereo\n"),
                      std::string::npos)
                << out;
        } else {
            EXPECT_NE(id, -1) << out;
            EXPECT_NEAR(static_cast<double>(audio.GetSoundSamples(id).size() / 2), kRate / 4.0, 2.0)
                << "a quarter second";
        }
    }
}

// Streams one after another (what stream recorders and `cat` make) play in order, each from
// its own channels and rate at the engine's rate: a mono 48 kHz stream, a stereo 22.05 kHz
// one, a stereo 48 kHz one.
TEST_F(OtherToolsSoundFilesTest, ChainedStreamsPlayOneAfterAnother)
{
    const char* streams[] = {"chain-1-mono-48k.ogg", "chain-2-stereo-22k.ogg", "chain-3-stereo-48k.ogg"};
    std::string chained;
    std::vector<float> alone; // each stream loaded as a file of its own, one after another
    for (const char* stream : streams) {
        chained += ReadFile(Fixture(stream));
        const std::span<const float> samples = audio.GetSoundSamples(audio.LoadSound(AddFixture(stream)));
        alone.insert(alone.end(), samples.begin(), samples.end());
    }
    const std::span<const float> samples = audio.GetSoundSamples(audio.LoadSound(files.Add("chained.ogg", chained)));
    EXPECT_NEAR(static_cast<double>(samples.size() / 2), kRate * 0.75, 2.0) << "0.3 s, 0.25 s and 0.2 s";
    EXPECT_TRUE(std::ranges::equal(samples, alone));

    // The streams at the engine's rate are libvorbis's decoding, the mono one in both channels.
    const std::vector<float> mono = Libvorbis(streams[0]);
    const std::vector<float> stereo = Libvorbis(streams[2]);
    ASSERT_EQ(mono.size(), std::size_t{kRate * 3 / 10});
    ASSERT_EQ(stereo.size(), std::size_t{kRate / 5 * 2});
    std::vector<float> first;
    for (const float sample : mono) {
        first.insert(first.end(), {sample, sample});
    }
    EXPECT_LE(WorstDifference(samples.first(first.size()), first), 1e-4f);
    EXPECT_LE(WorstDifference(samples.last(stereo.size()), stereo), 1e-4f);
}

// Where a channel of a fixture's layout plays: which sides it reaches at a tenth of its own
// level or more ('L', 'R', 'LR'), "-" for none; '?' for a level between a fiftieth and a
// tenth, or for both sides at levels more than 5 % apart, which neither decoding should give.
std::string Sides(std::span<const float> stereo, double frequency, double toneLevel)
{
    const double left = ToneLevel(stereo, 0, frequency) / toneLevel;
    const double right = ToneLevel(stereo, 1, frequency) / toneLevel;
    const auto reaches = [](double weight) { return weight >= 0.1 ? 1 : weight <= 0.02 ? 0 : -1; };
    if (reaches(left) < 0 || reaches(right) < 0 ||
        (reaches(left) == 1 && reaches(right) == 1 && std::fabs(left - right) > 0.05 * std::max(left, right))) {
        return fmt::format("? ({:.3f} left, {:.3f} right)", left, right);
    }
    const std::string sides = std::string(reaches(left) == 1 ? "L" : "") + (reaches(right) == 1 ? "R" : "");
    return sides.empty() ? "-" : sides;
}

// Surround files whose channels each carry a tone of their own (300 + 90n Hz at half scale)
// play every channel on the side or sides ffmpeg's downmix puts it on, and leave out the LFE
// as ffmpeg does, at no less than a fifth of its level. The decoder alone places a file's
// channels by their count: it plays quad's back left as a centre and loses its back right,
// plays 2.1's LFE as a centre, and loses the back centre of 4.0 and of 6.1, WAV or Ogg Vorbis;
// its weights spread a speaker left or right of the front centre (the front layouts, 7.1 wide)
// over both sides, where ffmpeg keeps it on its own. ffmpeg writes but does not mix a layout
// with a speaker on one side and none on the other: a front speaker with the one beside it
// (both on that side, where one had been lost), a centre with a speaker left of it (on the
// left alone, where a quarter of it had reached the right).
// The layouts it places right (5.1 with the surround pair at the sides or, as sox writes it,
// at the back, and six-channel Ogg Vorbis) keep its own conversion, sample for sample.
TEST_F(OtherToolsSoundFilesTest, EveryChannelOfASurroundFileReachesItsSide)
{
    struct Case {
        const char* name;
        std::uint32_t channels;
        bool decoderPlacesItRight;
        std::vector<std::string> sides = {}; // each channel's, where ffmpeg does not mix the layout
    };
    const Case cases[] = {
        {"layout-quad.wav", 4, false},
        {"layout-4.0.wav", 4, false},
        {"layout-2.1.wav", 3, false},
        {"layout-6.1.wav", 7, false},
        {"layout-6.1-no-mask.wav", 7, false},
        {"layout-6.1.ogg", 7, false},
        {"layout-5.1-side.wav", 6, true},
        {"layout-5.1-back.wav", 6, true},
        {"layout-6.0-front.wav", 6, false},
        {"layout-6.1-front.wav", 7, false},
        {"layout-7.0-front.wav", 7, false},
        {"layout-7.1-wide.wav", 8, false},
        {"layout-7.1-wide-side.wav", 8, false},
        {"six-channels-22k-oggenc.ogg", 6, true},
        {"layout-FL+FLC.wav", 2, false, {"L", "L"}},
        {"layout-FR+FRC.wav", 2, false, {"R", "R"}},
        {"layout-FC+FLC.wav", 2, false, {"LR", "L"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::span<const float> ours = audio.GetSoundSamples(audio.LoadSound(AddFixture(c.name)));
        ASSERT_FALSE(ours.empty());
        const std::vector<float> ffmpeg = c.sides.empty() ? Ffmpeg(c.name, files.root) : std::vector<float>{};
        for (std::uint32_t channel = 0; channel < c.channels; ++channel) {
            const double frequency = 300.0 + 90.0 * channel;
            const std::string sides = c.sides.empty() ? Sides(ffmpeg, frequency, 0.5) : c.sides[channel];
            EXPECT_EQ(Sides(ours, frequency, 0.5), sides) << "channel " << channel;
            for (int side = 0; side < 2; ++side) {
                if (sides.find("LR"[side]) != std::string::npos) {
                    EXPECT_GE(ToneLevel(ours, side, frequency), 0.2 * 0.5) << "channel " << channel;
                }
            }
        }
        if (c.decoderPlacesItRight) {
            EXPECT_TRUE(std::ranges::equal(ours, Decoded(c.name, ma_decoder_config_init(ma_format_f32, 2, kRate))));
        }
    }
}

// Every channel of a WAV file whose extensible format names any two speakers, or 3 to 18 of
// them (drawn at random, the same each run), plays on its speaker's side: a speaker of the left
// (a front, back, side or top back speaker, or one left of the front centre) on the left
// alone, one of the right on the right alone, a centre and a top front speaker on both; the
// LFE on neither. The front speakers of each side and those beside the front centre play
// whole. Two channels at one place in the mix (a front speaker and the one beside it) both
// play, and a speaker beside the front centre reaches nothing of the other side.
TEST_F(OtherToolsSoundFilesTest, EveryChannelOfAnyLayoutPlaysOnItsSpeakersSide)
{
    // By the mask's bits: FL, FR, FC, LFE, BL, BR, FLC, FRC, BC, SL, SR, TC, TFL, TFC, TFR, TBL,
    // TBC, TBR.
    constexpr const char* kSides[] = {"L", "R", "LR", "-",  "L",  "R",  "L", "R",  "LR",
                                      "L", "R", "LR", "LR", "LR", "LR", "L", "LR", "R"};
    constexpr std::uint32_t kWhole = 0b1100'0011; // FL, FR, FLC, FRC
    constexpr std::uint32_t kFrames = kRate / 10;
    std::vector<std::uint32_t> masks;
    for (std::uint32_t first = 0; first < 18; ++first) {
        for (std::uint32_t second = first + 1; second < 18; ++second) {
            masks.push_back(1u << first | 1u << second);
        }
    }
    std::uint32_t seed = 1;
    while (masks.size() < 153 + 200) {
        seed = seed * 1664525u + 1013904223u;
        const std::uint32_t mask = seed >> 14; // 18 bits
        if (std::popcount(mask) >= 3) {
            masks.push_back(mask);
        }
    }
    for (const std::uint32_t mask : masks) {
        SCOPED_TRACE(fmt::format("mask 0x{:05X}", mask));
        const auto channels = static_cast<std::uint16_t>(std::popcount(mask));
        std::vector<float> samples(kFrames * channels);
        for (std::uint32_t frame = 0; frame < kFrames; ++frame) {
            for (std::uint32_t channel = 0; channel < channels; ++channel) {
                samples[frame * channels + channel] =
                    static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * (300.0 + 90.0 * channel) * frame / kRate));
            }
        }
        const std::string path =
            files.Add(fmt::format("mask-{:05X}.wav", mask), FloatWav(channels, kRate, samples, mask));
        const std::span<const float> ours = audio.GetSoundSamples(audio.LoadSound(path));
        ASSERT_EQ(ours.size(), std::size_t{kFrames * 2});
        std::uint32_t channel = 0;
        for (std::uint32_t bit = 0; bit < 18; ++bit) {
            if ((mask >> bit & 1u) == 0) {
                continue;
            }
            const double frequency = 300.0 + 90.0 * channel;
            const double left = ToneLevel(ours, 0, frequency) / 0.5;
            const double right = ToneLevel(ours, 1, frequency) / 0.5;
            const std::string sides = std::string(left >= 0.1 ? "L" : "") + (right >= 0.1 ? "R" : "");
            EXPECT_EQ(sides.empty() ? "-" : sides, kSides[bit])
                << "channel " << channel << ": " << left << " left, " << right << " right";
            EXPECT_TRUE(left >= 0.1 || left <= 0.001) << "channel " << channel << ": " << left << " left";
            EXPECT_TRUE(right >= 0.1 || right <= 0.001) << "channel " << channel << ": " << right << " right";
            if ((kWhole >> bit & 1u) != 0) {
                EXPECT_NEAR(std::max(left, right), 1.0, 0.01) << "channel " << channel;
            }
            ++channel;
        }
    }
}

// An MP3 file's sound ends with its last frame whatever tags follow it, as ffmpeg and mpg123
// decode it: the decoder took the last frame only where a frame header followed. Each tagged
// file is its untagged encoding, sample for sample, with lame's info frame or without, and with
// ID3v2 at the start; the untagged file without an info frame is as long as ffmpeg's decoding.
TEST_F(OtherToolsSoundFilesTest, TagsAfterAnMp3FilesLastFrameCostItNoSound)
{
    const std::pair<const char*, const char*> cases[] = {
        {"mp3-bare-id3v1.mp3", "mp3-bare.mp3"}, {"mp3-bare-apev2.mp3", "mp3-bare.mp3"},
        {"mp3-bare-apev1.mp3", "mp3-bare.mp3"}, {"mp3-bare-apev2-id3v1.mp3", "mp3-bare.mp3"},
        {"mp3-info-id3v1.mp3", "mp3-info.mp3"}, {"mp3-info-id3v2-id3v1.mp3", "mp3-info.mp3"},
    };
    for (const auto& [tagged, untagged] : cases) {
        SCOPED_TRACE(tagged);
        const std::span<const float> withTags = audio.GetSoundSamples(audio.LoadSound(AddFixture(tagged)));
        const std::span<const float> without = audio.GetSoundSamples(audio.LoadSound(AddFixture(untagged)));
        ASSERT_FALSE(without.empty());
        EXPECT_EQ(withTags.size(), without.size());
        EXPECT_TRUE(std::ranges::equal(withTags, without));
    }
    const std::span<const float> bare = audio.GetSoundSamples(audio.LoadSound(AddFixture("mp3-bare.mp3")));
    const std::vector<float> ffmpeg = Ffmpeg("mp3-bare.mp3", files.root, "");
    ASSERT_EQ(bare.size(), ffmpeg.size() * 2) << "the mono file in both sides";
    float worst = 0.0f;
    for (std::size_t frame = 0; frame < ffmpeg.size(); ++frame) {
        worst = std::max(
            {worst, std::fabs(bare[frame * 2] - ffmpeg[frame]), std::fabs(bare[frame * 2 + 1] - ffmpeg[frame])});
    }
    EXPECT_LE(worst, 1e-4f);
}

// Files of what the sound reader does not take are refused, saying what they hold: other
// codecs in an Ogg or WAV file (named by the WAV file's format tag), and Ogg streams
// interleaved with each other. ffmpeg plays them all; the decoder here either refuses them for
// the wrong reason or, for the WAV files, makes a silent sound of them (FLAC, G.722) or gives
// up without a word (GSM, from sox and from ffmpeg).
TEST_F(OtherToolsSoundFilesTest, FilesOfWhatTheReaderDoesNotTakeAreRefusedSayingWhat)
{
    constexpr const char* kNotVorbis = "which the sound reader does not take (its Ogg files hold Vorbis)";
    constexpr const char* kNotWav = "which the sound reader does not take (its WAV files hold integer PCM, float, "
                                    "A-law, mu-law, or Microsoft or IMA ADPCM)";
    const std::string vorbisThenOpus = ReadFile(Fixture("chain-1-mono-48k.ogg")) + ReadFile(Fixture("opus.ogg"));
    const std::pair<std::string, std::string> cases[] = {
        {AddFixture("opus.ogg"), fmt::format("refused '/opus.ogg': the file holds an Opus stream, {}", kNotVorbis)},
        {AddFixture("flac.ogg"), fmt::format("refused '/flac.ogg': the file holds a FLAC stream, {}", kNotVorbis)},
        {files.Add("vorbis-then-opus.ogg", vorbisThenOpus),
         fmt::format("refused '/vorbis-then-opus.ogg': stream 2 of 2 (from byte 4203): the file holds an Opus stream, "
                     "{}",
                     kNotVorbis)},
        {AddFixture("two-streams-interleaved.ogg"),
         "refused '/two-streams-interleaved.ogg': the file interleaves several streams (a page of serial number "
         "00000001 among those of 00000000); the sound reader takes one stream, or streams one after another"},
        {AddFixture("flac-in.wav"),
         fmt::format("failed to decode '/flac-in.wav': the file holds FLAC sound (WAV format tag 0xF1AC), {}",
                     kNotWav)},
        {AddFixture("g722-in.wav"),
         fmt::format("failed to decode '/g722-in.wav': the file holds G.722 sound (WAV format tag 0x028F), {}",
                     kNotWav)},
        {AddFixture("gsm-in-sox.wav"),
         fmt::format("failed to decode '/gsm-in-sox.wav': the file holds GSM 6.10 sound (WAV format tag 0x0031), {}",
                     kNotWav)},
        {AddFixture("gsm-in-ffmpeg.wav"),
         fmt::format("failed to decode '/gsm-in-ffmpeg.wav': the file holds GSM 6.10 sound (WAV format tag 0x0031), {}",
                     kNotWav)},
    };
    for (const auto& [path, line] : cases) {
        std::int32_t id = 0;
        const std::string out = StdoutOf([&] { id = audio.LoadSound(path); });
        EXPECT_EQ(id, -1) << path;
        EXPECT_NE(out.find("AudioSystem: " + line + "\n"), std::string::npos) << out;
    }

    // Through the asset manager, the loader's usual error names the file.
    orv::assets::AssetManager assets(files.vfs, orv::assets::AssetManagerDesc{.audio = &audio});
    try {
        assets.Load<orv::audio::SoundHandle>(AddFixture("flac-in.wav"));
        ADD_FAILURE() << "a WAV of FLAC loaded";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "AudioNativeLoader: failed to load sound ('/flac-in.wav')");
    }
}

} // namespace

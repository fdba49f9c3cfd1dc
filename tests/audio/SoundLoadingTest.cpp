// Sounds decoded whole into the audio system, the sound loader of the asset manager and the
// engine's file callbacks over the platform's file system.

#include "AudioTestSupport.h"
#include "platform/AddressSpace.h"

#include "engine/assets/AssetManager.h"
#include "engine/assets/sounds/SoundLoader.h"
#include "engine/audio/FileBridge.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <stdexcept>

using namespace audio_test;
using orv::audio::AudioSystem;

namespace {

// Two tones (440 Hz left, 660 Hz right) at half scale.
std::vector<std::int16_t> Tones(std::uint32_t sampleRate, std::uint32_t frames)
{
    // Each frame pushes the left sample and then the right one, so the vector holds frames * 2
    // interleaved samples, and t is that frame's time in seconds.
    std::vector<std::int16_t> samples;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        samples.push_back(static_cast<std::int16_t>(16000 * std::sin(2 * std::numbers::pi * 440 * t)));
        samples.push_back(static_cast<std::int16_t>(16000 * std::sin(2 * std::numbers::pi * 660 * t)));
    }
    return samples;
}

// Reads the whole file as bytes and keeps only whole floats, because the size division truncates.
// A file that does not open reads as no bytes and gives an empty vector.
std::vector<float> ReadFloats(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> floats(bytes.size() / sizeof(float));
    // memcpy copies the bytes without aliasing a char buffer as float, and takes them in host byte
    // order, which is the order of the f32le reference on a little-endian host.
    std::memcpy(floats.data(), bytes.data(), floats.size() * sizeof(float));
    return floats;
}

// Members initialize in declaration order, and audio reads files.vfs, so files must stay declared
// first. Each test gets a fresh file tree and AudioSystem, which is why sound ids start at 0 in
// every test.
class SoundLoadingTest : public testing::Test {
protected:
    TestFiles files;
    AudioSystem audio{HandPulled(files.vfs)};
};

// One codec round trip: the encode and decode shell commands get {in} and {out} filled in through
// fmt::format, and tolerance is the largest sample difference allowed against the reference.
struct Encoding {
    const char* name;
    const char* extension;
    const char* encode; // {in} the WAV file, {out} the encoded file
    const char* decode; // {in} the encoded file, {out} raw 32-bit float stereo at 48 kHz
    float tolerance;
    // MP3 encoders put a delay before the sound, which ffmpeg removes and the library keeps:
    // the reference is looked for at up to this many frames into the decoded sound.
    std::size_t maxDelayFrames;
};

// Produces raw interleaved stereo floats at 48 kHz, the layout the engine's decoded samples are
// compared in.
constexpr const char* kFfmpeg = "ffmpeg -nostdin -v error -y -i {in} -f f32le -ac 2 -ar 48000 {out}";

// Where expected lies in decoded, in frames: the offset of least difference over its start.
std::size_t FindDelay(std::span<const float> decoded, const std::vector<float>& expected, std::size_t maxDelay)
{
    // Only the first 4096 floats (2048 stereo frames) of expected are compared, and a delay of d
    // frames means an offset of d * 2 floats. The loop stops before the window would run past
    // decoded.
    const std::size_t window = std::min<std::size_t>(expected.size(), 4096);
    std::size_t best = 0;
    // The huge start value lets the first delay tried always win. If decoded is too short for even
    // delay 0, the loop never runs and 0 is returned.
    double bestError = 1e30;
    // With maxDelay 0 only offset 0 is tried. Because the comparison below is strict, a tie keeps
    // the earlier delay.
    for (std::size_t delay = 0; delay <= maxDelay && delay * 2 + window <= decoded.size(); ++delay) {
        double error = 0.0;
        for (std::size_t i = 0; i < window; ++i) {
            error += std::fabs(decoded[delay * 2 + i] - expected[i]);
        }
        if (error < bestError) {
            bestError = error;
            best = delay;
        }
    }
    return best;
}

// Each encoding decoded here and by ffmpeg or sox (libvorbis) from the same file: the same frames, sample for
// sample.
TEST_F(SoundLoadingTest, DecodesLikeAnIndependentDecoder)
{
    // WAV must match the reference exactly. MP3 may start up to four MP3 frames of 1152 samples
    // late, and Vorbis is checked against sox instead of ffmpeg.
    const Encoding encodings[] = {
        {"WAV", ".wav", "cp {in} {out}", kFfmpeg, 0.0f, 0},
        {"MP3", ".mp3", "lame --silent -b 192 {in} {out}", kFfmpeg, 1e-4f, 4 * 1152},
        {"Ogg Vorbis", ".ogg", "oggenc -Q -q 5 -o {out} {in}", "sox {in} -t f32 -r 48000 -c 2 {out}", 1e-4f, 0},
    };
    const std::filesystem::path source = files.root / "tones.wav";
    // Half a second of frames at kRate gives kRate interleaved floats once decoded as stereo,
    // which is the size asserted for the reference below.
    WriteFile(source, PcmWav(2, kRate, Tones(kRate, kRate / 2)));
    for (const Encoding& encoding : encodings) {
        SCOPED_TRACE(encoding.name);
        const std::string name = std::string("tones") + encoding.extension;
        const std::filesystem::path encoded = files.root / ("encoded-" + name);
        ASSERT_EQ(RunCommand(fmt::format(fmt::runtime(encoding.encode), fmt::arg("in", source.string()),
                                         fmt::arg("out", encoded.string()))),
                  0);
        const std::filesystem::path reference = files.root / (name + ".f32");
        ASSERT_EQ(RunCommand(fmt::format(fmt::runtime(encoding.decode), fmt::arg("in", encoded.string()),
                                         fmt::arg("out", reference.string()))),
                  0);
        const std::vector<float> expected = ReadFloats(reference);
        ASSERT_EQ(expected.size(), kRate) << "half a second of stereo";

        // The loader opens the file by its name under "/", so files.root is the root of the VFS
        // the AudioSystem reads.
        const std::int32_t id = audio.LoadSound("/" + encoded.filename().string());
        ASSERT_NE(id, -1);
        const std::span<const float> decoded = audio.GetSoundSamples(id);
        const std::size_t delay = FindDelay(decoded, expected, encoding.maxDelayFrames);
        // Only codecs without a delay must produce exactly the reference's length, because MP3
        // output carries extra leading frames.
        if (encoding.maxDelayFrames == 0) {
            EXPECT_EQ(decoded.size(), expected.size());
        }
        // This check keeps the comparison loop from indexing past the end of decoded at the found
        // delay.
        ASSERT_GE(decoded.size(), delay * 2 + expected.size());
        float worst = 0.0f;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            worst = std::max(worst, std::fabs(decoded[delay * 2 + i] - expected[i]));
        }
        EXPECT_LE(worst, encoding.tolerance) << "at a delay of " << delay << " frames";
    }
}

TEST_F(SoundLoadingTest, MonoAtAnotherRateBecomesStereoAtTheEnginesRate)
{
    std::vector<std::int16_t> mono;
    // 4410 mono frames at 44100 Hz last 0.1 s, which becomes about 4800 frames at the engine's
    // rate. The check below allows one frame of rounding.
    for (int i = 0; i < 4410; ++i) {
        mono.push_back(static_cast<std::int16_t>(i * 7));
    }
    const std::int32_t id = audio.LoadSound(files.Add("mono.wav", PcmWav(1, 44100, mono)));
    const std::span<const float> samples = audio.GetSoundSamples(id);
    ASSERT_EQ(samples.size() % 2, 0u);
    EXPECT_NEAR(static_cast<double>(samples.size() / 2), 4800.0, 1.0);
    for (std::size_t frame = 0; frame < samples.size() / 2; ++frame) {
        // Mono is copied to both channels, so the two samples of every frame must be identical.
        ASSERT_EQ(samples[frame * 2], samples[frame * 2 + 1]) << "frame " << frame;
    }
    // The rising ramp stays rising through the resampling.
    EXPECT_GT(samples[samples.size() / 2], samples[samples.size() / 4]);
}

// The last line the call wrote (the file system logs its opens before).
template <typename Call>
std::string LastLineOf(Call&& call)
{
    // One trailing newline is dropped before searching. If no newline is left, rfind returns npos,
    // npos + 1 wraps to 0, and the whole text is returned.
    std::string out = StdoutOf(std::forward<Call>(call));
    if (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out.substr(out.rfind('\n') + 1);
}

TEST_F(SoundLoadingTest, EachPathIsDecodedOnceAndFailuresConsumeTheirId)
{
    const std::string path = files.Add("a.wav", FloatWav(2, kRate, std::vector<float>(64, 0.25f)));
    // Ids come from a counter: a.wav takes 0 and its reload reuses 0. The missing file consumes 1
    // and garbage.mp3 consumes 2, while its cached failure takes no new id, so b.wav gets 3.
    EXPECT_EQ(audio.LoadSound(path), 0);
    std::filesystem::remove(files.root / "a.wav");
    EXPECT_EQ(audio.LoadSound(path), 0) << "served from the table, not read again";

    // Only the last line is compared, because the file system's own open messages come first.
    EXPECT_EQ(LastLineOf([&] { EXPECT_EQ(audio.LoadSound("/missing.wav"), -1); }),
              "AudioSystem: VFS cannot open '/missing.wav'");
    const std::string garbage = files.Add("garbage.mp3", std::string(4096, 'x'));
    EXPECT_EQ(LastLineOf([&] { EXPECT_EQ(audio.LoadSound(garbage), -1); }),
              "AudioSystem: failed to decode '/garbage.mp3'");
    EXPECT_EQ(StdoutOf([&] { EXPECT_EQ(audio.LoadSound(garbage), -1) << "a failure stays a failure"; }), "")
        << "and is not decoded again";
    EXPECT_EQ(audio.LoadSound(files.Add("b.wav", FloatWav(2, kRate, {0.5f, 0.5f}))), 3);
}

TEST_F(SoundLoadingTest, EmptySoundEndsAtOnce)
{
    const std::int32_t id = audio.LoadSound(files.Add("empty.wav", FloatWav(2, kRate, {})));
    ASSERT_EQ(id, 0);
    // The sound has zero frames, so one read of the mixer and one Update are enough for the voice
    // to report that it ended.
    const auto voice = audio.CreateVoice(id, -1, 1.0f, 1.0f, false);
    audio.Play(voice);
    std::vector<float> out(64);
    audio.ReadFrames(out);
    audio.Update();
    EXPECT_EQ(audio.GetVoiceState(voice), orv::audio::VoiceEnded);
}

// A cut-off WAV whose header still claims 4 GB of data (a billion frames) is the frames it
// holds: nothing of the claimed length is filled in, kept, or even reserved, so the file
// plays with 256 MiB of address space to spare (the claim would take 8 GB).
TEST_F(SoundLoadingTest, CutOffFileIsWhatItHolds)
{
    // 9600 stereo frames of a ramp that repeats every 200 samples, in steps of 1/400 from -0.25 to
    // just under 0.25, so a shifted or dropped frame changes the comparison.
    std::vector<float> held(9600 * 2);
    for (std::size_t i = 0; i < held.size(); ++i) {
        held[i] = static_cast<float>(i % 200) / 400.0f - 0.25f;
    }
    std::string wav = FloatWav(2, kRate, held);
    const std::uint32_t claimed = 0xFFFFFFF0u;
    std::memcpy(wav.data() + 40, &claimed, sizeof(claimed)); // the data chunk's size
    const std::string path = files.Add("cut.wav", wav);
    // In the threadsafe style the child process re-runs this test alone, so the address-space
    // limit set inside the statement applies only to that child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits 0 only if the sound got id 0 and its samples equal held exactly; any other
    // outcome, including a crash under the limit, fails the expectation.
    EXPECT_EXIT(
        {
            orv::platform::test::LimitAddressSpace(rlim_t{256} << 20);
            const std::int32_t id = audio.LoadSound(path);
            const std::span<const float> samples = audio.GetSoundSamples(id);
            std::exit(id == 0 && std::vector<float>(samples.begin(), samples.end()) == held ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// WAV and AIFF files of 255 and 256 channels (an AIFF file named .wav plays as one), which the
// WAV reader takes and the decoder does not (it failed on them freeing memory it does not
// own), are refused saying so; 254 channels play.
TEST_F(SoundLoadingTest, FilesOfMoreChannelsThanTheDecoderTakesAreRefused)
{
    // sox synthesizes 0.01 s of a 300 Hz sine at 8000 Hz, which is 80 frames; the WAV lambda
    // writes the same 80 frames per channel.
    const auto aiff = [&](int channels) {
        const std::filesystem::path path = files.root / fmt::format("c{}.aiff", channels);
        EXPECT_EQ(RunCommand(fmt::format("sox -D -n -r 8000 -b 16 -c {} -t aiff {} synth 0.01 sine 300", channels,
                                         path.string())),
                  0);
        return ReadFile(path);
    };
    const auto wav = [](int channels) {
        return PcmWav(static_cast<std::uint16_t>(channels), 8000, std::vector<std::int16_t>(channels * 80, 1000));
    };
    const std::pair<std::string, std::string> cases[] = {
        {files.Add("c255.wav", wav(255)),
         "refused '/c255.wav': it has 255 channels, and the decoder takes at most 254"},
        {files.Add("c256.wav", wav(256)),
         "refused '/c256.wav': it has 256 channels, and the decoder takes at most 254"},
        {files.Add("c255-aiff.wav", aiff(255)),
         "refused '/c255-aiff.wav': it has 255 channels, and the decoder takes at most 254"},
    };
    // Each refused file must return -1 and end its output with the refusal line, which names the
    // path and its channel count.
    for (const auto& [path, line] : cases) {
        EXPECT_EQ(LastLineOf([&] { EXPECT_EQ(audio.LoadSound(path), -1) << path; }), "AudioSystem: " + line);
    }
    for (const std::string& path : {files.Add("c254.wav", wav(254)), files.Add("c254-aiff.wav", aiff(254))}) {
        // 80 frames at 8000 Hz is 10 ms, which becomes 480 stereo frames at the engine's rate;
        // half the float count gives that frame count.
        EXPECT_EQ(audio.GetSoundSamples(audio.LoadSound(path)).size() / 2, 480u) << path << ": 10 ms";
    }
}

TEST(SoundLoader, TakesItsThreeExtensionsAsWritten)
{
    // Constructed with no AudioSystem; only CanLoad is called on it.
    const orv::assets::loaders::AudioNativeLoader loader(nullptr);
    // Matching is case-sensitive and exact: only the three lowercase spellings are taken, and the
    // empty extension is refused.
    const std::map<std::string, bool> cases{{".wav", true},  {".ogg", true},   {".mp3", true},   {".MP3", false},
                                            {".Wav", false}, {".flac", false}, {".wave", false}, {"", false}};
    for (const auto& [extension, taken] : cases) {
        EXPECT_EQ(loader.CanLoad(extension), taken) << extension;
    }
}

TEST_F(SoundLoadingTest, AssetManagerLoadsSoundsAndNamesTheFileThatFails)
{
    orv::assets::AssetManager assets(files.vfs, orv::assets::AssetManagerDesc{.audio = &audio});
    const std::string path = files.Add("music.wav", FloatWav(2, kRate, std::vector<float>(96, 0.5f)));
    // The sound gets id 0 in the shared AudioSystem. A second Load of the same path must return
    // the same handle pointer, and 96 floats are 48 stereo frames.
    orv::audio::SoundHandle* sound = assets.Load<orv::audio::SoundHandle>(path);
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->id, 0);
    EXPECT_EQ(assets.Load<orv::audio::SoundHandle>(path), sound);
    EXPECT_EQ(audio.GetSoundSamples(0).size(), 96u);

    const std::string broken = files.Add("broken.ogg", "not a sound at all");
    // A decode failure reaches the caller as a runtime_error naming the path, rather than as a
    // null handle.
    try {
        assets.Load<orv::audio::SoundHandle>(broken);
        ADD_FAILURE() << "a sound that does not decode loaded";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "AudioNativeLoader: failed to load sound ('/broken.ogg')");
    }

    // A separate loader over the same AudioSystem unloads sound 0 through a copy of its handle;
    // the copy's id becomes -1 and the samples are freed, so sound 0 reads as empty.
    orv::assets::loaders::AudioNativeLoader loader(&audio);
    orv::audio::SoundHandle unloaded{sound->id};
    loader.Unload(unloaded);
    EXPECT_EQ(unloaded.id, -1);
    EXPECT_TRUE(audio.GetSoundSamples(0).empty());
}

class FileBridgeTest : public testing::Test {
protected:
    TestFiles files;
    // miniaudio's ma_vfs is an untyped pointer, so the bridge's address is passed as is. bridge
    // must be initialized after files, and vfs after bridge, which the declaration order ensures.
    orv::audio::FileBridge bridge = orv::audio::MakeFileBridge(&files.vfs);
    ma_vfs* vfs = &bridge;

    // The helpers record a failure and still return, giving a null file or a cursor of -1, so the
    // calling test keeps running.
    ma_vfs_file Open(const std::string& path)
    {
        ma_vfs_file file = nullptr;
        EXPECT_EQ(ma_vfs_open(vfs, path.c_str(), MA_OPEN_MODE_READ, &file), MA_SUCCESS);
        return file;
    }
    ma_int64 Tell(ma_vfs_file file)
    {
        ma_int64 cursor = -1;
        EXPECT_EQ(ma_vfs_tell(vfs, file, &cursor), MA_SUCCESS);
        return cursor;
    }
};

TEST_F(FileBridgeTest, OpensForReadingOnly)
{
    const std::string path = files.Add("x.bin", "abc");
    ma_vfs_file file = nullptr;
    // Only read mode opens. The wide-path open and writing return one error code, and a missing
    // file returns another.
    EXPECT_EQ(ma_vfs_open(vfs, path.c_str(), MA_OPEN_MODE_WRITE, &file), -1);
    EXPECT_EQ(ma_vfs_open_w(vfs, L"/x.bin", MA_OPEN_MODE_READ, &file), -29);
    EXPECT_EQ(ma_vfs_open(vfs, "/absent.bin", MA_OPEN_MODE_READ, &file), -7);
    size_t written = 0;
    file = Open(path);
    EXPECT_EQ(ma_vfs_write(vfs, file, "z", 1, &written), -29);
    char bytes[8] = {};
    size_t read = 0;
    EXPECT_EQ(ma_vfs_read(vfs, file, bytes, sizeof(bytes), &read), MA_SUCCESS);
    EXPECT_EQ(std::string(bytes, read), "abc");
    // Calls the bridge's read callback directly, so the result checked at end of file is the
    // bridge's own.
    EXPECT_EQ(bridge.callbacks.onRead(vfs, file, bytes, sizeof(bytes), &read), MA_SUCCESS)
        << "reading at the end is no error";
    EXPECT_EQ(read, 0u);
    ma_file_info info{};
    EXPECT_EQ(ma_vfs_info(vfs, file, &info), MA_SUCCESS);
    EXPECT_EQ(info.sizeInBytes, 3u);
    EXPECT_EQ(ma_vfs_close(vfs, file), MA_SUCCESS);
}

TEST_F(FileBridgeTest, SeeksStayInsideTheFile)
{
    struct Case {
        std::size_t size;
        ma_int64 offset;
        ma_seek_origin origin;
        ma_result result;
        ma_int64 cursor; // after a seek from position 10 (or the end of a shorter file)
    };
    // Seeks past the end clamp to the file size, while a seek that would land before 0 fails and
    // leaves the cursor where it was. From 10 in a 100-byte file, -11 from current would give -1
    // and fails, 500 from start gives 100, and 5 from end gives 100.
    const Case cases[] = {
        {100, 0, ma_seek_origin_end, MA_SUCCESS, 100},     {100, 5, ma_seek_origin_end, MA_SUCCESS, 100},
        {100, -1, ma_seek_origin_end, MA_SUCCESS, 99},     {100, 40, ma_seek_origin_start, MA_SUCCESS, 40},
        {100, 500, ma_seek_origin_start, MA_SUCCESS, 100}, {100, -4, ma_seek_origin_current, MA_SUCCESS, 6},
        {100, -11, ma_seek_origin_current, MA_ERROR, 10},  {100, -1, ma_seek_origin_start, MA_ERROR, 10},
        {0, 0, ma_seek_origin_end, MA_SUCCESS, 0},         {0, 3, ma_seek_origin_start, MA_SUCCESS, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("size {} offset {} origin {}", c.size, c.offset, static_cast<int>(c.origin)));
        const std::string path = files.Add(fmt::format("f{}.bin", c.size), std::string(c.size, 'q'));
        ma_vfs_file file = Open(path);
        // A file shorter than 10 bytes starts at its end, so the empty file starts at 0.
        const ma_int64 start = std::min<ma_int64>(10, static_cast<ma_int64>(c.size));
        ASSERT_EQ(ma_vfs_seek(vfs, file, start, ma_seek_origin_start), MA_SUCCESS);
        EXPECT_EQ(ma_vfs_seek(vfs, file, c.offset, c.origin), c.result);
        EXPECT_EQ(Tell(file), c.result == MA_SUCCESS ? c.cursor : start);
        ma_vfs_close(vfs, file);
    }
}

// The engine's own decoders read a file by path through the bridge from start to end.
TEST_F(FileBridgeTest, DecoderReadsAWholeFileThroughIt)
{
    // Six floats are three stereo frames. Asking for four frames must yield three, and the first
    // six floats of the 9.0-filled buffer must equal the samples.
    const std::vector<float> samples{0.5f, -0.5f, 0.25f, -0.25f, 0.125f, -0.125f};
    const std::string path = files.Add("short.wav", FloatWav(2, kRate, samples));
    const ma_decoder_config config = ma_decoder_config_init(ma_format_f32, 2, kRate);
    ma_decoder decoder;
    ASSERT_EQ(ma_decoder_init_vfs(vfs, path.c_str(), &config, &decoder), MA_SUCCESS);
    std::vector<float> out(8, 9.0f);
    ma_uint64 frames = 0;
    ma_decoder_read_pcm_frames(&decoder, out.data(), 4, &frames);
    ma_decoder_uninit(&decoder);
    EXPECT_EQ(frames, 3u);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 6), samples);
}

} // namespace

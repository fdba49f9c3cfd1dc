// The player as a process (without its launcher): what it leaves behind when a production
// plays to its end, and when its archive or project is damaged.

#include "LauncherDriver.h"
#include "PlayerTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace launcher_test;
using namespace player_test;
using namespace std::chrono_literals;

namespace {

class PlayerProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(UsePrivateDisplay(why)) << why;
    }

    ProcessResult Play(const fs::path& archive)
    {
        const std::vector<std::string> arguments{archive.string(), std::to_string(kWidth), std::to_string(kHeight)};
        Process player = Start(ORV_PLAYER_PROBE, arguments, {});
        return Finish(player, 60s);
    }

    ScratchDirectory m_Scratch;
};

TEST_F(PlayerProcess, TinyProductionPlaysToItsEndSilentlyAndExitsZero)
{
    const ProcessResult result = Play(PackProduction(m_Scratch.Path(), {TinyProject(0.5)}));
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
}

// The shipped executable end to end: LAUNCH with the defaults (1920x1080, fullscreen) plays
// the sample production in its appended archive under the project's title and exits with 0.
TEST_F(PlayerProcess, LaunchPlaysTheSampleProductionAndExitsZero)
{
    Process player = Start(ORV_STANDALONE, {});
    const unsigned long launcher = WaitForWindow(player, "QVR Tarnel launcher", 60s);
    ASSERT_NE(launcher, 0u);
    Click(launcher, 410, 380); // LAUNCH
    EXPECT_NE(WaitForWindow(player, "QVR - Sample production", 60s), 0u);
    const ProcessResult result = Finish(player, 60s);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
}

// The driver reads a process's output while it runs: one writing more than a pipe holds
// would otherwise block, use no CPU time and be killed for a hang.
TEST(ProcessDriver, AProcessWritingMoreThanAPipeHoldsRunsToItsEnd)
{
    Process writer = Start("/bin/sh", {"-c", "head -c 1000000 /dev/zero | tr '\\000' x; exit 3"}, {});
    const ProcessResult result = Finish(writer, 5s);
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(result.out, std::string(1000000, 'x'));
}

// The shipped executable carries no debug information of its own: a debug link names the
// file beside it that holds it, so crash reports stay readable.
TEST_F(PlayerProcess, ShippedExecutableIsStrippedAndLinksItsDebugInformation)
{
    const std::string debugFile = std::string(ORV_STANDALONE) + ".debug";
    ASSERT_TRUE(fs::exists(debugFile));

    Process sections = Start("/usr/bin/readelf", {"-S", "--wide", ORV_STANDALONE}, {});
    const ProcessResult shipped = Finish(sections, 30s);
    ASSERT_EQ(shipped.exitStatus, 0) << shipped.err;
    EXPECT_NE(shipped.out.find(".gnu_debuglink"), std::string::npos);
    EXPECT_EQ(shipped.out.find(".debug_info"), std::string::npos);
    EXPECT_EQ(shipped.out.find(".symtab"), std::string::npos);

    Process link = Start("/usr/bin/readelf", {"--string-dump=.gnu_debuglink", ORV_STANDALONE}, {});
    const ProcessResult named = Finish(link, 30s);
    EXPECT_NE(named.out.find(fs::path(debugFile).filename().string()), std::string::npos) << named.out;

    Process debugSections = Start("/usr/bin/readelf", {"-S", "--wide", debugFile}, {});
    const ProcessResult kept = Finish(debugSections, 30s);
    EXPECT_NE(kept.out.find(".debug_info"), std::string::npos);
}

// Damage to any of the files the start-up reads ends the process with status 1 and one line
// on standard error naming the file and what is wrong with it.
TEST_F(PlayerProcess, DamagedArchiveOrProjectEndsWithAMessageAndAnErrorStatus)
{
    const std::string project = TinyProject(0.5);
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path& directory)> make;
        std::vector<std::string> mentions;
    };
    const Case cases[] = {
        {"file without an archive",
         [](const fs::path& directory) {
             WriteFile(directory / "plain.bin", std::string(4096, 'x'));
             return directory / "plain.bin";
         },
         {"plain.bin", "archive failed to open"}},
        {"archive cut short",
         [&](const fs::path& directory) {
             const fs::path archive = PackProduction(directory, {project});
             const std::string bytes = ReadFile(archive);
             WriteFile(archive, bytes.substr(0, bytes.size() / 2));
             return archive;
         },
         {"production.zip", "archive failed to open"}},
        {"archive with a damaged entry",
         [&](const fs::path& directory) {
             const fs::path archive = PackProduction(directory, {project, HalvesSplash(), true});
             std::string bytes = ReadFile(archive);
             // The first entry's data follows its 30-byte local header, name and extra field.
             const std::size_t nameLength = static_cast<unsigned char>(bytes[26]) | (bytes[27] << 8);
             const std::size_t extraLength = static_cast<unsigned char>(bytes[28]) | (bytes[29] << 8);
             for (std::size_t i = 0; i < 16; ++i) {
                 bytes[30 + nameLength + extraLength + i] ^= 0x5A;
             }
             WriteFile(archive, bytes);
             return archive;
         },
         {"extraction failed"}},
        {"no project file",
         [](const fs::path& directory) { return PackProduction(directory, {""}); },
         {"'/project.ovp'", "not found"}},
        {"project file that is not one",
         [](const fs::path& directory) { return PackProduction(directory, {"not a project\n"}); },
         {"Deserializer_TextBackend: ", "'/project.ovp'"}},
        {"project file cut short",
         [&](const fs::path& directory) { return PackProduction(directory, {project.substr(0, project.size() / 2)}); },
         {"Deserializer_TextBackend: ", "'/project.ovp'"}},
        {"project without a timeline",
         [](const fs::path& directory) {
             return PackProduction(directory, {"\"- BEGIN PROJECT -\"\n\"N\"\n\"A\"\n120\n0\n\"- END PROJECT -\"\n"});
         },
         {"no timeline", "'/project.ovp'"}},
        {"no splash image",
         [&](const fs::path& directory) {
             return PackProduction(directory, {project, SplashImage{}, true});
         },
         {"'/standalone_splash.png'"}},
        {"no shaders",
         [&](const fs::path& directory) {
             return PackProduction(directory, {project, HalvesSplash(), false});
         },
         {"Splash: ", "'/shaders/tarnel/standalone/splash.slang.spv'", "not found"}},
        {"damaged splash program",
         [&](const fs::path& directory) {
             return PackProduction(directory, {project, HalvesSplash(), true, std::string(64, '\x5A')});
         },
         {"Splash: ", "'/shaders/tarnel/standalone/splash.slang.spv'", "not a SPIR-V module"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult result = Play(c.make(m_Scratch.Path()));
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.out, "");
        ASSERT_FALSE(result.err.empty());
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
        for (const std::string& mention : c.mentions) {
            EXPECT_NE(result.err.find(mention), std::string::npos) << "'" << mention << "' in: " << result.err;
        }
    }
}

} // namespace

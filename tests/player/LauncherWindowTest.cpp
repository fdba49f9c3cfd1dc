// The launcher window on a real X server, driven through the pointer.

#include "LauncherDriver.h"

#include "player/Launcher.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <thread>

using namespace launcher_test;
using namespace std::chrono_literals;

namespace {

const std::string kTitle(kLauncherTitle);

constexpr Rgb kBand{6, 6, 11};
constexpr Rgb kBackground{10, 10, 15};
constexpr Rgb kAccent{224, 240, 240};
constexpr Rgb kShadow{112, 120, 128};
constexpr Rgb kLabel{112, 104, 96};
constexpr Rgb kControlText{232, 224, 208};
constexpr Rgb kButton{32, 32, 32};
constexpr Rgb kQuitHover{64, 64, 64};
constexpr Rgb kLaunchHover{96, 96, 96};

// Client points inside the controls.
constexpr int kQuitX = 150, kQuitY = 380;
constexpr int kLaunchX = 410, kLaunchY = 380;
constexpr int kListX = 280, kListY = 202;
constexpr int kBoxX = 36, kBoxY = 251;

// Counts matches in the half-open box [left, right) x [top, bottom); At does no bounds check, so
// the box must lie inside the capture.
int CountPixels(const Capture& shot, int left, int top, int right, int bottom, Rgb colour)
{
    int count = 0;
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            count += shot.At(x, y) == colour ? 1 : 0;
        }
    }
    return count;
}

// The box is ticked when any control-text pixel shows in the 16 x 26 area around the box point
// (36, 251).
bool Ticked(const Capture& shot)
{
    return CountPixels(shot, 28, 238, 44, 264, kControlText) > 0;
}

// Runs fn (RunLauncher or LauncherMain) on this thread while drive acts on the window
// from another. A driver that finds no window, or leaves it open, fails the test instead
// of leaving it waiting forever.
template <typename Fn>
auto RunDriven(Fn&& fn, const std::function<void(unsigned long window)>& drive)
{
    // The lambda captures drive and fn's surroundings by reference, which is sound only because
    // the thread is joined before RunDriven returns.
    std::thread driver([&] {
        const unsigned long window = WaitForWindow(kTitle, 10s);
        if (!window) {
            ADD_FAILURE() << "the launcher window did not appear";
            CloseLauncherFromInside();
            return;
        }
        drive(window);
        // Polls up to 200 times at 50 ms, about 10 s, for the window to close after drive has
        // acted.
        for (int i = 0; i < 200 && WindowExists(kTitle); ++i) {
            std::this_thread::sleep_for(50ms);
        }
        if (WindowExists(kTitle)) {
            ADD_FAILURE() << "the launcher stayed open";
            CloseLauncherFromInside();
        }
    });
    // fn blocks this thread until the window is gone, either through the driver's input or through
    // CloseLauncherFromInside on failure.
    auto result = fn();
    driver.join();
    return result;
}

class LauncherWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A locale from the environment, which the toolkit takes up when it starts.
        setenv("LC_ALL", "C.UTF-8", 1);
        std::string why;
        ASSERT_TRUE(UsePrivateDisplay(why)) << why;
    }
};

} // namespace

TEST_F(LauncherWindow, OpensCentredInItsColoursAndLaunchesTheDefaults)
{
    const auto choice = RunDriven(RunLauncher, [](unsigned long window) {
        EXPECT_EQ(GetTitle(window), "QVR Tarnel launcher");
        const WindowGeometry geometry = GetGeometry(window);
        EXPECT_EQ(geometry.width, 560);
        EXPECT_EQ(geometry.height, 416);
        // Centred on the 1920 x 1080 screen: x = (1920 - 560) / 2 = 680 and y = (1080 - 416) / 2 =
        // 332.
        EXPECT_EQ(geometry.x, (kScreenWidth - 560) / 2);
        EXPECT_EQ(geometry.y, (kScreenHeight - 416) / 2);

        MoveTo(window, 4, 300); // away from the controls, wherever an earlier test left it
        // Waits until the box is drawn ticked and the LAUNCH fill shows its resting colour, so the
        // checks below do not read a frame that is only partly drawn.
        const Capture shot = GrabUntil(
            window, [](const Capture& c) { return Ticked(c) && c.At(293, 367) == kButton; }, 5s);
        ASSERT_EQ(shot.width, 560);
        ASSERT_EQ(shot.height, 416);
        EXPECT_EQ(shot.At(4, 4), kBand);
        EXPECT_EQ(shot.At(4, 156), kBand);
        // A one-pixel shadow line at row 157 runs across the band, with band colour on either side
        // of it.
        EXPECT_EQ(shot.At(4, 157), kShadow);
        EXPECT_EQ(shot.At(4, 158), kBand);
        EXPECT_EQ(shot.At(555, 159), kAccent);
        EXPECT_EQ(shot.At(4, 300), kBackground);
        // The banner's bright centre, in the middle of the band.
        const Rgb centre = shot.At(280, 80);
        EXPECT_GT(centre.r + centre.g + centre.b, 600);
        EXPECT_GT(CountPixels(shot, 28, 170, 280, 188, kLabel), 0) << "RESOLUTION";
        EXPECT_GT(CountPixels(shot, 48, 240, 300, 258, kLabel), 0) << "FULLSCREEN";
        // These are opposite corners of the LAUNCH outline, 243 and 35 pixels apart; (293, 367)
        // lies inside it, on the fill.
        EXPECT_EQ(shot.At(288, 362), kAccent);
        EXPECT_EQ(shot.At(288 + 243, 362 + 35), kAccent);
        EXPECT_EQ(shot.At(293, 367), kButton);
        EXPECT_GT(CountPixels(shot, 290, 364, 530, 396, kAccent), 0) << "LAUNCH caption";

        // Hovering LAUNCH changes only its own fill; the QUIT fill at (33, 367) keeps the plain
        // button colour.
        MoveTo(window, kLaunchX, kLaunchY);
        const Capture hovered = GrabUntil(
            window, [](const Capture& c) { return c.At(293, 367) == kLaunchHover; }, 5s);
        EXPECT_EQ(hovered.At(293, 367), kLaunchHover);
        EXPECT_EQ(hovered.At(33, 367), kButton);
        Click(window, kLaunchX, kLaunchY);
    });
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(*choice, (LaunchChoice{1920, 1080, true}));
    EXPECT_FALSE(WindowExists(kTitle));
}

TEST_F(LauncherWindow, LaunchHandsOnTheChosenSizeAndWindowedMode)
{
    const auto choice = RunDriven(RunLauncher, [](unsigned long window) {
        // Two steps down the list with the wheel, then untick the box.
        Click(window, kListX, kListY, 5);
        Click(window, kListX, kListY, 5);
        // Waits for a drawn frame before the click on the box, so the untick is seen against a
        // rendered ticked state.
        ASSERT_TRUE(Ticked(GrabUntil(window, Ticked, 5s)));
        Click(window, kBoxX, kBoxY);
        // GrabUntil returns its last capture even when the predicate never holds, so a box that
        // stays ticked fails this check.
        EXPECT_FALSE(Ticked(GrabUntil(
            window, [](const Capture& c) { return !Ticked(c); }, 5s)));
        Click(window, kLaunchX, kLaunchY);
    });
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(*choice, (LaunchChoice{2560, 1440, false}));
}

TEST_F(LauncherWindow, PressedCaptionMovesOnePixelRightAndDown)
{
    const auto choice = RunDriven(RunLauncher, [](unsigned long window) {
        MoveTo(window, kLaunchX, kLaunchY);
        const Capture up = GrabUntil(
            window, [](const Capture& c) { return c.At(293, 367) == kLaunchHover; }, 5s);
        ASSERT_EQ(up.At(293, 367), kLaunchHover);
        // Inside the outline, the held button is the released one shifted by (1, 1).
        const auto mismatches = [&](const Capture& down) {
            int count = 0;
            for (int y = 362 + 1; y < 362 + 34; ++y) {
                for (int x = 288 + 1; x < 288 + 242; ++x) {
                    count += down.At(x + 1, y + 1) == up.At(x, y) ? 0 : 1;
                }
            }
            return count;
        };
        PressAt(window, kLaunchX, kLaunchY);
        const Capture down = GrabUntil(
            window, [&](const Capture& c) { return mismatches(c) == 0; }, 5s);
        // Releasing inside the button completes a click, so the launcher ends with the default
        // choice that is checked below.
        Release();
        EXPECT_EQ(mismatches(down), 0);
        // Without caption pixels, a plain fill would match its own shift and the comparison would
        // pass without testing anything.
        EXPECT_GT(CountPixels(up, 290, 364, 530, 396, kAccent), 0) << "no caption to compare";
    });
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(*choice, (LaunchChoice{1920, 1080, true}));
}

TEST_F(LauncherWindow, LaunchClosesTheLauncherThenPlaysTheExecutablesOwnFile)
{
    struct Call {
        std::string path;
        std::uint32_t width = 0, height = 0;
        bool fullscreen = false;
        bool launcherGone = false;
    };
    std::vector<Call> calls;
    // Records whether the launcher window was already gone when the player entry was called.
    const PlayerEntry play = [&](const char* path, std::uint32_t width, std::uint32_t height, bool fullscreen) {
        calls.push_back({path, width, height, fullscreen, !WindowExists(kTitle)});
    };
    const int status =
        RunDriven([&] { return LauncherMain(play); }, [](unsigned long window) { Click(window, kLaunchX, kLaunchY); });
    EXPECT_EQ(status, 0);
    ASSERT_EQ(calls.size(), 1u);
    // LauncherMain runs inside the test executable here, so the file it hands on is this process's
    // own executable.
    EXPECT_EQ(calls[0].path, std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(calls[0].width, 1920u);
    EXPECT_EQ(calls[0].height, 1080u);
    EXPECT_TRUE(calls[0].fullscreen);
    EXPECT_TRUE(calls[0].launcherGone);
}

TEST_F(LauncherWindow, QuitAndCloseRequestEndWithoutPlaying)
{
    struct Case {
        const char* name;
        std::function<void(unsigned long)> leave;
    };
    const Case cases[] = {
        {"QUIT",
         [](unsigned long window) {
             MoveTo(window, kQuitX, kQuitY);
             const Capture hovered = GrabUntil(
                 window, [](const Capture& c) { return c.At(33, 367) == kQuitHover; }, 5s);
             EXPECT_EQ(hovered.At(33, 367), kQuitHover);
             Click(window, kQuitX, kQuitY);
         }},
        {"close request", [](unsigned long window) { RequestClose(window); }},
    };
    // Each case starts a new launcher, so the outcome of one case cannot carry over into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int plays = 0;
        const PlayerEntry play = [&](const char*, std::uint32_t, std::uint32_t, bool) { ++plays; };
        EXPECT_EQ(RunDriven([&] { return LauncherMain(play); }, c.leave), 0);
        EXPECT_EQ(plays, 0);
        EXPECT_FALSE(WindowExists(kTitle));
    }
}

TEST_F(LauncherWindow, TheToolkitTakesTheLocaleButNumbersStayClassic)
{
    RunDriven(RunLauncher, [](unsigned long window) { Click(window, kQuitX, kQuitY); });
    // After the toolkit has run, the character type follows the environment's locale while number
    // formatting is still the classic "C".
    EXPECT_EQ(std::string_view(std::setlocale(LC_CTYPE, nullptr)), "C.UTF-8");
    EXPECT_EQ(std::string_view(std::setlocale(LC_NUMERIC, nullptr)), "C");
}

TEST_F(LauncherWindow, StandaloneExecutablePrintsNothingAndQuitsWithStatusZero)
{
    // No variables are added, so the child keeps the DISPLAY of the private server that SetUp set
    // up.
    Process player = Start(ORV_STANDALONE, {});
    ASSERT_GT(player.pid, 0);
    const unsigned long window = WaitForWindow(player, kTitle, 10s);
    EXPECT_NE(window, 0ul) << "the launcher did not appear";
    if (window) {
        Click(window, kQuitX, kQuitY);
    }
    // The player is killed if it uses no CPU time for 10 s, for example when the click did not
    // reach it.
    const ProcessResult result = Finish(player, 10s);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
}

TEST(LauncherProcess, WithoutADisplayTheFailureIsReportedWithAnErrorStatus)
{
    // Empty values remove both variables, so the toolkit has no display to open and the process
    // has to fail on its own.
    Process player = Start(ORV_STANDALONE, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    ASSERT_GT(player.pid, 0);
    const ProcessResult result = Finish(player, 10s);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, "Launcher: cannot open the display\n");
    EXPECT_EQ(result.out, "");
}

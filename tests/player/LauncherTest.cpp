/*
 * Checks the launcher's data without opening a window: the seven rows of the resolution table with
 * their labels, the default choice, and how MakeLaunchChoice turns a row index and a fullscreen
 * flag into a LaunchChoice.
 */
#include "player/Launcher.h"

#include <gtest/gtest.h>

#include <string>

TEST(Launcher, ResolutionTableListsTheSevenSizesInOrderWithTheirLabels)
{
    const LauncherResolution expected[] = {
        {1280, 720, "1280x720"},   {1600, 900, "1600x900"},   {1920, 1080, "1920x1080"}, {2560, 1080, "2560x1080"},
        {2560, 1440, "2560x1440"}, {3440, 1440, "3440x1440"}, {3840, 2160, "3840x2160"},
    };
    // The size is asserted first so that the loop below never reads past the end of the table.
    ASSERT_EQ(kLauncherResolutions.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(kLauncherResolutions[i].width, expected[i].width) << i;
        EXPECT_EQ(kLauncherResolutions[i].height, expected[i].height) << i;
        EXPECT_EQ(kLauncherResolutions[i].label, expected[i].label) << i;
    }
}

TEST(Launcher, DefaultsAre1920x1080Fullscreen)
{
    EXPECT_EQ(MakeLaunchChoice(kLauncherDefaultResolution, kLauncherDefaultFullscreen),
              (LaunchChoice{1920, 1080, true}));
}

TEST(Launcher, ChoiceTakesTheSelectedRowAndFallsBackToTheFirstOutsideTheTable)
{
    struct Case {
        int index;
        bool fullscreen;
        LaunchChoice expected;
    };
    // Index 7 is one past the last of the seven rows, and -1 and 1000 are also outside the table,
    // so each of them gives row 0 (1280x720), with the fullscreen flag passed through unchanged.
    const Case cases[] = {
        {0, true, {1280, 720, true}},  {3, false, {2560, 1080, false}}, {6, true, {3840, 2160, true}},
        {-1, true, {1280, 720, true}}, {7, false, {1280, 720, false}},  {1000, true, {1280, 720, true}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MakeLaunchChoice(c.index, c.fullscreen), c.expected) << "index " << c.index;
    }
}

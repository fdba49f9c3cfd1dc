#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

// The launcher: a small fixed-size window in which the viewer picks a resolution and
// whether to play fullscreen, then presses LAUNCH or QUIT.

struct LauncherResolution {
    std::uint32_t width;
    std::uint32_t height;
    std::string_view label; // the text shown in the list
};

inline constexpr std::array<LauncherResolution, 7> kLauncherResolutions{{
    {1280, 720, "1280x720"},
    {1600, 900, "1600x900"},
    {1920, 1080, "1920x1080"},
    {2560, 1080, "2560x1080"},
    {2560, 1440, "2560x1440"},
    {3440, 1440, "3440x1440"},
    {3840, 2160, "3840x2160"},
}};

// Row selected when the launcher opens, and the fullscreen box's initial state.
inline constexpr int kLauncherDefaultResolution = 2;
inline constexpr bool kLauncherDefaultFullscreen = true;

inline constexpr std::string_view kLauncherTitle = "QVR Tarnel launcher";
inline constexpr int kLauncherClientWidth = 560;
inline constexpr int kLauncherClientHeight = 416;

// What LAUNCH hands to the player.
struct LaunchChoice {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool fullscreen = false;

    bool operator==(const LaunchChoice&) const = default;
};

// The choice made from the list's selection and the check box. A selection outside the
// table (none is -1) takes the first row.
LaunchChoice MakeLaunchChoice(int resolutionIndex, bool fullscreen);

// Shows the launcher on the default display and runs it until LAUNCH (returns the choice)
// or QUIT or a close request (returns nothing). The window is gone from the screen when
// this returns. Main thread only; may be called again. Throws std::runtime_error when no
// display can be opened.
std::optional<LaunchChoice> RunLauncher();

// The player as the launcher calls it: the executable's own path, width, height, fullscreen.
using PlayerEntry =
    std::function<void(const char* executablePath, std::uint32_t width, std::uint32_t height, bool fullscreen)>;

// The process's work: the launcher, then, on LAUNCH, the player on the executable's own
// file (/proc/self/exe). Returns the exit status: 0 after playing, QUIT or closing the
// launcher; -1 when the executable's path cannot be found. Exceptions pass through.
int LauncherMain(const PlayerEntry& play);

#pragma once

// Drives the launcher window from outside, as a viewer would: a private X server per test
// process (so parallel tests never share a pointer or a screen), xdotool for the pointer,
// Xlib for close requests and screen captures.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace launcher_test {

inline constexpr int kScreenWidth = 1920;
inline constexpr int kScreenHeight = 1080;

// Starts (once per process) an X server of its own, 1920x1080 at depth 24, and points
// DISPLAY at it. Returns false, with the reason in message, when it cannot start.
bool UsePrivateDisplay(std::string& message);

// Runs a shell command; returns its standard output.
std::string Run(const std::string& command);

// Waits for a visible window with exactly this title; 0 when none appears in time.
unsigned long WaitForWindow(const std::string& title, std::chrono::milliseconds timeout);

// Whether a visible window with exactly this title exists now.
bool WindowExists(const std::string& title);

struct WindowGeometry {
    int x = 0, y = 0, width = 0, height = 0;
};
WindowGeometry GetGeometry(unsigned long window);
std::string GetTitle(unsigned long window);

// Pointer input through xdotool, in the window's client coordinates.
void MoveTo(unsigned long window, int x, int y);
void Click(unsigned long window, int x, int y, int button = 1);
void PressAt(unsigned long window, int x, int y);
void Release();

// Asks the window to close, as a window manager's close box does (WM_DELETE_WINDOW).
void RequestClose(unsigned long window);

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

struct Capture {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
    Rgb At(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};
Capture Grab(unsigned long window);

// Captures until predicate holds for a capture or the time runs out; returns the last one.
Capture GrabUntil(unsigned long window, const std::function<bool(const Capture&)>& predicate,
                  std::chrono::milliseconds timeout);

// Destroys every window of the toolkit from its own loop: the way out when a driver fails
// and the launcher would otherwise wait forever.
void CloseLauncherFromInside();

struct ProcessResult {
    int exitStatus = -1; // -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Starts a program with extra (or, with an empty value, removed) environment variables.
struct Process {
    int pid = -1;
    int outFd = -1;
    int errFd = -1;
};
Process Start(const std::string& program, const std::map<std::string, std::string>& environment);
// The same with command-line arguments after the program's name.
Process Start(const std::string& program, const std::vector<std::string>& arguments,
              const std::map<std::string, std::string>& environment);
// Waits for the program to end and collects its output. A loaded machine slows a process
// down but does not stop it, so it is given as long as it keeps using CPU time: it is killed
// once it has used none for `stall` (a hang: blocked, or waiting for input nobody gives), or
// after a guard of several minutes against a loop that never ends.
ProcessResult Finish(Process& process, std::chrono::milliseconds stall);

// Waits, as Finish does, for the process to show a visible window with exactly this title;
// 0 when it ends, hangs or passes the guard first.
unsigned long WaitForWindow(const Process& process, const std::string& title, std::chrono::milliseconds stall);

} // namespace launcher_test

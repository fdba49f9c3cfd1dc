// The platform against a real X server (run under Xvfb): window, title, keyboard, close request.
#include "engine/platform/Input.h"
#include "engine/platform/Platform.h"
#include "engine/platform/Timer.h"
#include "engine/platform/Vfs.h"

#include "platform/TestFiles.h"

#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace orv::platform {
namespace {

using namespace std::chrono_literals;

// Builds a small fixed-size description with mountDisk off, so a test gets an empty Vfs unless it
// turns mounting on.
WindowDesc SmallWindow(std::string title)
{
    WindowDesc desc;
    desc.title = std::move(title);
    desc.width = 320;
    desc.height = 180;
    desc.mountDisk = false;
    return desc;
}

// Runs a shell command and returns its output with trailing newlines and carriage returns removed,
// so results compare directly with plain strings. The commands here add 2>&1 so that error text
// also lands in the result. A failed popen yields an empty string.
std::string RunCommand(const std::string& command)
{
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) {
            output += buffer;
        }
        ::pclose(pipe);
    }
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) {
        output.pop_back();
    }
    return output;
}

// The X11 window id behind the GLFW window, in the form xdotool takes on its command line.
unsigned long WindowId(Platform& platform)
{
    return static_cast<unsigned long>(glfwGetX11Window(platform.GetWindow()));
}

std::string WindowName(Platform& platform)
{
    // Asks the X server, through xdotool, for the window's name, so the title is checked as other
    // clients see it.
    return RunCommand("xdotool getwindowname " + std::to_string(WindowId(platform)) + " 2>&1");
}

// Runs frames until `done` holds, for at most about five seconds of real time.
bool UpdateUntil(Platform& platform, const std::function<bool()>& done)
{
    // 500 frames with a 10 ms sleep each give the roughly five-second cap. The condition is tested
    // after each Update because that is where queued events are delivered.
    for (int frame = 0; frame < 500; ++frame) {
        platform.Update();
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Unsets an environment variable for its own lifetime. On destruction it restores the earlier
// value if there was one; a variable that was unset before stays unset.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const char* name) : m_Name(name)
    {
        if (const char* value = std::getenv(name)) {
            m_Value = value;
        }
        ::unsetenv(name);
    }
    ~ScopedEnvironment()
    {
        if (m_Value) {
            ::setenv(m_Name, m_Value->c_str(), 1);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive this object; a string literal does.
    const char* m_Name;
    std::optional<std::string> m_Value;
};

// Fails early with a hint when no X server is configured, since the other tests in this file all
// open a window.
TEST(PlatformTest, NeedsADisplay)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests run under an X server (xvfb-run)";
}

TEST(PlatformTest, WindowMatchesItsDescription)
{
    WindowDesc desc = SmallWindow("orv platform description");
    desc.version = {1, 2, 3};
    desc.hideCursor = true;
    Platform platform(desc);
    ASSERT_NE(platform.GetWindow(), nullptr);
    EXPECT_EQ(platform.GetWindowDesc().title, "orv platform description");
    EXPECT_EQ(platform.GetWindowDesc().version.patch, 3u);
    EXPECT_EQ(platform.GetFramebufferSize(), glm::uvec2(320, 180));
    // A client API of GLFW_NO_API means GLFW created no OpenGL or OpenGL ES context for the
    // window.
    EXPECT_EQ(glfwGetWindowAttrib(platform.GetWindow(), GLFW_CLIENT_API), GLFW_NO_API);
    EXPECT_EQ(glfwGetWindowAttrib(platform.GetWindow(), GLFW_RESIZABLE), GLFW_FALSE);
    EXPECT_EQ(glfwGetInputMode(platform.GetWindow(), GLFW_CURSOR), GLFW_CURSOR_HIDDEN);
    EXPECT_EQ(WindowName(platform), "orv platform description");
    EXPECT_FALSE(platform.ShouldClose());

    platform.SetTitle("orv platform renamed");
    // The renamed title is checked only after an Update has run.
    platform.Update();
    EXPECT_EQ(WindowName(platform), "orv platform renamed");

    // Waits, frame by frame, until the platform's timer has measured some real time.
    EXPECT_TRUE(UpdateUntil(platform, [&] { return platform.GetTimer().GetElapsedSeconds() > 0.0; }));
    EXPECT_TRUE(platform.GetDroppedPaths().empty());
}

TEST(PlatformTest, EscapeArrivesAsKey256ForOneFrame)
{
    Platform platform(SmallWindow("orv platform escape"));
    platform.Update();
    EXPECT_FALSE(platform.GetInput().IsKeyPressed(256));
    // The key event goes to this window only; an empty result means xdotool printed no error.
    const std::string send = "xdotool key --window " + std::to_string(WindowId(platform)) + " Escape 2>&1";
    EXPECT_EQ(RunCommand(send), "");
    // Escape is GLFW key 256. IsKeyPressed is true only on the frame that processed the event,
    // which the next Update confirms.
    ASSERT_TRUE(UpdateUntil(platform, [&] { return platform.GetInput().IsKeyPressed(256); }));
    platform.Update();
    EXPECT_FALSE(platform.GetInput().IsKeyPressed(256));
    // Escape shows up only as input; it does not request a close.
    EXPECT_FALSE(platform.ShouldClose());
}

TEST(PlatformTest, CloseRequestFromTheWindowManager)
{
    Platform platform(SmallWindow("orv platform close"));
    platform.Update();
    EXPECT_FALSE(platform.ShouldClose());

    // What a window manager sends when the user closes the window.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = glfwGetX11Window(platform.GetWindow());
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    // Format 32 makes data.l hold 32-bit values: the WM_DELETE_WINDOW atom first, then the
    // timestamp.
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    // This connection is the test's own, separate from GLFW's, so the request is flushed before
    // that connection closes.
    XFlush(display);
    XCloseDisplay(display);

    // The message reaches the platform as a close request, which ShouldClose reports after some
    // Update.
    EXPECT_TRUE(UpdateUntil(platform, [&] { return platform.ShouldClose(); }));
}

TEST(PlatformTest, WindowCallbacksFeedTheNextUpdate)
{
    Platform platform(SmallWindow("orv platform callbacks"));
    GLFWwindow* window = platform.GetWindow();
    // Reach the installed callbacks the way GLFW does, by reading them back.
    const GLFWdropfun drop = glfwSetDropCallback(window, nullptr);
    // Setting a callback returns the previous one; each is put straight back so the window keeps
    // its handlers.
    glfwSetDropCallback(window, drop);
    const GLFWkeyfun key = glfwSetKeyCallback(window, nullptr);
    glfwSetKeyCallback(window, key);
    const GLFWscrollfun scroll = glfwSetScrollCallback(window, nullptr);
    glfwSetScrollCallback(window, scroll);
    const GLFWcharfun character = glfwSetCharCallback(window, nullptr);
    glfwSetCharCallback(window, character);
    const GLFWmousebuttonfun button = glfwSetMouseButtonCallback(window, nullptr);
    glfwSetMouseButtonCallback(window, button);
    ASSERT_TRUE(drop && key && scroll && character && button);

    const char* paths[] = {"/tmp/a.png", "/tmp/\xc3\xa9t\xc3\xa9.ovp"};
    // Calls the platform's handlers directly, the way GLFW would during event processing. One of
    // the dropped names holds non-ASCII UTF-8 bytes.
    drop(window, 2, paths);
    key(window, GLFW_KEY_SPACE, 0, GLFW_PRESS, 0);
    key(window, GLFW_KEY_SPACE, 0, GLFW_REPEAT, 0);
    scroll(window, 0.0, 2.0);
    character(window, 0x20ac);
    button(window, GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS, 0);
    EXPECT_TRUE(platform.GetDroppedPaths().empty()); // nothing shows before the next Update

    platform.Update();
    // Dropped paths come back byte for byte, in drop order.
    EXPECT_EQ(platform.GetDroppedPaths(), (std::vector<std::string>{paths[0], paths[1]}));
    const Input& input = platform.GetInput();
    EXPECT_TRUE(input.IsKeyPressed(GLFW_KEY_SPACE));
    EXPECT_TRUE(input.IsMouseButtonPressed(GLFW_MOUSE_BUTTON_RIGHT));
    EXPECT_EQ(input.GetScrollDelta(), glm::vec2(0.0f, 2.0f));
    // The character callback's code point lands in the text input unchanged.
    EXPECT_EQ(input.GetTextInput(), std::vector<std::uint32_t>{0x20ac});

    platform.Update();
    // Dropped paths last one frame, like pressed keys.
    EXPECT_TRUE(platform.GetDroppedPaths().empty());
    EXPECT_FALSE(input.IsKeyPressed(GLFW_KEY_SPACE)); // the repeat added no second press
    EXPECT_TRUE(input.IsKeyDown(GLFW_KEY_SPACE));
}

// The platform mounts the current directory while it is being built. The working directory is
// therefore switched only around the constructor, and it is restored on success and before any
// exception is rethrown.
TEST(PlatformTest, MountsTheWorkingDirectoryWhenAsked)
{
    const test::TempDir dir;
    dir.Write("loose/file.txt", "loose file");
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    WindowDesc desc = SmallWindow("orv platform disk");
    desc.mountDisk = true;
    std::unique_ptr<Platform> platform;
    try {
        platform = std::make_unique<Platform>(desc);
    } catch (...) {
        std::filesystem::current_path(previous);
        throw;
    }
    std::filesystem::current_path(previous);

    testing::internal::CaptureStdout();
    auto file = platform->GetVfs().Open("/loose/file.txt");
    // Open prints one line to stdout for each file it opens.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "VFS: Opening: /loose/file.txt\n");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->ReadText().value_or(""), "loose file");
    // The first platform is destroyed before the second is built, so the two windows never exist
    // at the same time.
    platform.reset();

    // Without it the table starts empty.
    Platform bare(SmallWindow("orv platform no disk"));
    auto missing = bare.GetVfs().Open("/loose/file.txt");
    ASSERT_FALSE(missing.has_value());
    // With nothing mounted, Open fails with "No provider for" followed by the path.
    EXPECT_EQ(missing.error().message, "No provider for: /loose/file.txt");
}

// The message prefixes tell a window-creation failure apart from a GLFW start-up failure.
TEST(PlatformTest, FailuresToStartThrowNamingThePlatform)
{
    try {
        WindowDesc desc = SmallWindow("orv platform zero");
        // A zero width makes window creation fail.
        desc.width = 0;
        Platform platform(desc);
        ADD_FAILURE() << "a 0x0 window was created";
    } catch (const std::runtime_error& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with("Platform: failed to create the window")) << error.what();
    }

    // DISPLAY stays hidden until the end of the test, so GLFW finds no X server. The destructor
    // then puts the variable back for later tests.
    const ScopedEnvironment noDisplay("DISPLAY");
    try {
        Platform platform(SmallWindow("orv platform no display"));
        ADD_FAILURE() << "GLFW started without a display";
    } catch (const std::runtime_error& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with("Platform: failed to initialise GLFW")) << error.what();
    }
}

} // namespace
} // namespace orv::platform

#pragma once

#include <glm/vec2.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct GLFWwindow;

namespace orv::platform {

class Input;
class Timer;
class Vfs;

struct WindowVersion {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
};

struct WindowDesc {
    std::string title;         // window title and Vulkan application name
    WindowVersion version;     // Vulkan application version
    std::int32_t width = 1280; // screen coordinates
    std::int32_t height = 720;
    bool fullscreen = false; // on the primary monitor
    bool resizable = false;
    bool mountDisk = true;   // mount the current working directory at "/"
    bool hideCursor = false; // hide the cursor over the window
};

// Everything the operating system provides to a running player: the window (no client API,
// rendering goes through Vulkan), input, clock, dropped files and the virtual file system.
// Main thread only. Throws std::runtime_error when GLFW cannot start or the window cannot
// be created.
class Platform {
public:
    explicit Platform(const WindowDesc& desc);
    ~Platform();
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

    // Once per frame, first thing of the frame: events, input, timer tick, dropped files.
    void Update();
    bool ShouldClose() const;
    void SetTitle(const std::string& title);
    glm::uvec2 GetFramebufferSize() const; // pixels

    Vfs& GetVfs();
    Input& GetInput();
    Timer& GetTimer();
    GLFWwindow* GetWindow() const;
    const WindowDesc& GetWindowDesc() const;
    // UTF-8 paths dropped onto the window before the last Update.
    const std::vector<std::string>& GetDroppedPaths() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_Impl;
};

} // namespace orv::platform

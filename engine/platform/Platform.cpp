/*
 * Owns GLFW for the program's run. The constructor initialises GLFW, creates a window with no
 * client API, and stores this object as the window's user pointer so that captureless callback
 * lambdas can reach it. It then builds the file system, input and timer. Each Update polls events
 * (the callbacks only queue), then lets Input and Timer consume them and publishes the dropped
 * paths. Teardown releases input and the file system before the window and GLFW.
 */
#include "engine/platform/Platform.h"

#include "engine/platform/DiskProvider.h"
#include "engine/platform/Input.h"
#include "engine/platform/Timer.h"
#include "engine/platform/Vfs.h"

#include <GLFW/glfw3.h>
#include <fmt/format.h>

#include <filesystem>
#include <stdexcept>

namespace orv::platform {

struct Platform::Impl {
    WindowDesc desc;
    GLFWwindow* window = nullptr;
    std::unique_ptr<Vfs> vfs;
    std::unique_ptr<Input> input;
    std::unique_ptr<Timer> timer;
    // pendingDrops is filled by the drop callback during polling; frameDrops is the copy Update
    // publishes for the frame.
    std::vector<std::string> pendingDrops;
    std::vector<std::string> frameDrops;
};

namespace {

// The text of the last GLFW error, or a placeholder when GLFW recorded none.
std::string LastGlfwError()
{
    const char* description = nullptr;
    glfwGetError(&description);
    return description ? description : "no error description";
}

// Valid only because the constructor sets the user pointer to this Platform before registering any
// callback.
Platform& PlatformOf(GLFWwindow* window)
{
    return *static_cast<Platform*>(glfwGetWindowUserPointer(window));
}

} // namespace

Platform::Platform(const WindowDesc& desc) : m_Impl(std::make_unique<Impl>())
{
    m_Impl->desc = desc;

    if (glfwInit() != GLFW_TRUE) {
        throw std::runtime_error(fmt::format("Platform: failed to initialise GLFW ({})", LastGlfwError()));
    }
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    if (!desc.resizable) {
        glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    }
    GLFWmonitor* monitor = desc.fullscreen ? glfwGetPrimaryMonitor() : nullptr;
    m_Impl->window = glfwCreateWindow(desc.width, desc.height, desc.title.c_str(), monitor, nullptr);
    if (!m_Impl->window) {
        // The error text is captured before glfwTerminate so that the message describes the window
        // failure.
        const std::string reason = LastGlfwError();
        glfwTerminate();
        throw std::runtime_error(fmt::format("Platform: failed to create the window ({})", reason));
    }
    try {
        GLFWwindow* window = m_Impl->window;

        glfwSetWindowUserPointer(window, this);
        // Each path is copied into an owned string so that it outlives the callback.
        glfwSetDropCallback(window, [](GLFWwindow* w, int count, const char** paths) {
            auto& drops = PlatformOf(w).m_Impl->pendingDrops;
            for (int i = 0; i < count; ++i) {
                drops.emplace_back(paths[i]);
            }
        });
        if (desc.hideCursor) {
            glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_HIDDEN);
        }

        m_Impl->vfs = std::make_unique<Vfs>();
        if (desc.mountDisk) {
            // Rooted at the working directory as it is when the Platform is constructed; later
            // changes of directory do not move the mount.
            m_Impl->vfs->AddMountUnchecked("/", vfs::MakeDiskProvider(std::filesystem::current_path()));
        }

        // No cursor source is given, so Input reads the cursor from this window.
        m_Impl->input = std::make_unique<Input>(window);
        glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int, int action, int) {
            PlatformOf(w).GetInput().QueueKeyEvent(key, action);
        });
        glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int button, int action, int) {
            PlatformOf(w).GetInput().QueueMouseButtonEvent(button, action);
        });
        glfwSetScrollCallback(window,
                              [](GLFWwindow* w, double x, double y) { PlatformOf(w).GetInput().QueueScroll(x, y); });
        glfwSetCharCallback(
            window, [](GLFWwindow* w, unsigned int codePoint) { PlatformOf(w).GetInput().QueueCharacter(codePoint); });

        m_Impl->timer = std::make_unique<Timer>();
        // Restarting here makes the first Tick measure from the end of construction.
        m_Impl->timer->Start();
    } catch (...) {
        // The destructor does not run for a half-built platform: release what GLFW holds.
        m_Impl->input.reset();
        m_Impl->vfs.reset();
        glfwDestroyWindow(m_Impl->window);
        glfwTerminate();
        throw;
    }
}

Platform::~Platform()
{
    m_Impl->input.reset();
    m_Impl->vfs.reset();
    // Restores the normal cursor before the window goes away, undoing the constructor's hidden
    // mode.
    if (m_Impl->desc.hideCursor) {
        glfwSetInputMode(m_Impl->window, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
    }
    glfwDestroyWindow(m_Impl->window);
    glfwTerminate();
}

void Platform::Update()
{
    // Polling comes first so that this frame's callbacks fill the queues before Input::Update
    // consumes them; in the other order, input would lag a frame.
    glfwPollEvents();
    m_Impl->input->Update();
    m_Impl->timer->Tick();
    // Paths dropped during this poll stay visible through GetDroppedPaths until the next Update
    // replaces them.
    m_Impl->frameDrops = m_Impl->pendingDrops;
    m_Impl->pendingDrops.clear();
}

bool Platform::ShouldClose() const
{
    return glfwWindowShouldClose(m_Impl->window) != 0;
}

void Platform::SetTitle(const std::string& title)
{
    glfwSetWindowTitle(m_Impl->window, title.c_str());
}

glm::uvec2 Platform::GetFramebufferSize() const
{
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(m_Impl->window, &width, &height);
    return glm::uvec2(static_cast<unsigned>(width), static_cast<unsigned>(height));
}

Vfs& Platform::GetVfs()
{
    return *m_Impl->vfs;
}

Input& Platform::GetInput()
{
    return *m_Impl->input;
}

Timer& Platform::GetTimer()
{
    return *m_Impl->timer;
}

GLFWwindow* Platform::GetWindow() const
{
    return m_Impl->window;
}

const WindowDesc& Platform::GetWindowDesc() const
{
    return m_Impl->desc;
}

const std::vector<std::string>& Platform::GetDroppedPaths() const
{
    return m_Impl->frameDrops;
}

} // namespace orv::platform

/*
 * Drives a launcher under test from outside through an X server. It can start a private Xvfb
 * display, spawn the program with a chosen environment and piped output, find its windows with
 * xdotool, read their geometry and title, move and click the pointer, send close requests and
 * capture pixels. Waits take one of two forms: a fixed deadline stretched by the slowdown factor,
 * or BusyWatch, which keeps waiting only while the process keeps using CPU time. Start and Finish
 * pair up: Start returns the pid and the read ends of stdout and stderr, and Finish drains them,
 * reaps or kills the child, then closes them.
 */
#include "LauncherDriver.h"

#include <gtk/gtk.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

extern char** environ;

namespace launcher_test {
namespace {

using Clock = std::chrono::steady_clock;

// The deadline `timeout` from now, stretched by TARNEL_TEST_SLOWDOWN (a whole factor, set by
// the sanitizer run, where every process runs several times slower).
Clock::time_point s_Deadline(std::chrono::milliseconds timeout)
{
    // Read once, on the first call. A missing or non-numeric value (strtol gives 0) or an
    // out-of-range one is clamped into 1..20, so a factor of 3 turns a 5 s timeout into 15 s.
    static const long factor = [] {
        const char* text = std::getenv("TARNEL_TEST_SLOWDOWN");
        const long value = text != nullptr ? std::strtol(text, nullptr, 10) : 1;
        return std::clamp(value, 1L, 20L);
    }();
    return Clock::now() + timeout * factor;
}

// How long a process may run in all while it keeps using CPU time: below the tests' own
// time limit, so that a process that never ends fails its test rather than outlives it.
constexpr std::chrono::minutes kBusyGuard{8};

// The CPU time a process (all its threads) has used so far, in clock ticks; none once it is
// gone. Its first thread may end before the others: the process shows as a zombie then, and
// cannot be reaped until they have ended too, so that state is not its end.
std::optional<unsigned long long> s_CpuTicks(int pid)
{
    // When the process is gone the file does not open, the line stays empty, no ')' is found and
    // the result is none.
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(file, line);
    // The command name stands in parentheses and may hold spaces; after it come the state and
    // ten more fields, then user and system time.
    const std::size_t end = line.rfind(')');
    if (end == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(line.substr(end + 1));
    char state = 0;
    std::string skipped;
    fields >> state;
    // The ten skipped fields bring the stream to utime and stime, fields 14 and 15 of the stat
    // line.
    for (int field = 0; field < 10; ++field) {
        fields >> skipped;
    }
    unsigned long long user = 0;
    unsigned long long system = 0;
    // A process in state 'X' counts as gone even if its times parse.
    if (!(fields >> user >> system) || state == 'X') {
        return std::nullopt;
    }
    return user + system;
}

// Whether a process is still worth waiting for: it used CPU time within the last `stall`,
// and the guard has not passed.
class BusyWatch {
public:
    // The stall goes through s_Deadline too, so it is stretched by the same factor. The first tick
    // reading is the baseline, so the stall clock starts at construction.
    BusyWatch(int pid, std::chrono::milliseconds stall)
        : m_Pid(pid), m_Stall(s_Deadline(stall) - Clock::now()), m_Guard(s_Deadline(kBusyGuard)),
          m_Ticks(s_CpuTicks(pid)), m_LastBusy(Clock::now())
    {}

    bool Busy()
    {
        const auto now = Clock::now();
        const std::optional<unsigned long long> ticks = s_CpuTicks(m_Pid);
        // Any change resets the stall clock, including the process vanishing (ticks becoming
        // none); Busy is still false then because ticks is empty.
        if (ticks != m_Ticks) {
            m_Ticks = ticks;
            m_LastBusy = now;
        }
        // With a 2 s stall and the tick count unchanged for 2.1 s, this returns false.
        return ticks && now < m_Guard && now - m_LastBusy < m_Stall;
    }

private:
    int m_Pid;
    Clock::duration m_Stall;
    Clock::time_point m_Guard;
    std::optional<unsigned long long> m_Ticks;
    Clock::time_point m_LastBusy;
};

// Reads all of fd until end of file or the deadline.
std::string s_ReadAll(int fd, Clock::time_point deadline)
{
    std::string text;
    std::array<char, 4096> chunk{};
    while (Clock::now() < deadline) {
        pollfd watch{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The loop ends on timeout, poll error, or a read of 0 or less (end of file after hangup);
        // whatever was read so far is returned.
        if (poll(&watch, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) {
            break;
        }
        const ssize_t got = read(fd, chunk.data(), chunk.size());
        if (got <= 0) {
            break;
        }
        text.append(chunk.data(), static_cast<std::size_t>(got));
    }
    return text;
}

// Appends to `text` what fd holds now, without waiting for more.
void s_ReadReady(int fd, std::string& text)
{
    std::array<char, 4096> chunk{};
    pollfd watch{fd, POLLIN, 0};
    // A zero timeout makes poll return at once. The loop stops as soon as nothing is pending, so a
    // writer that holds the pipe open cannot stall the caller.
    while (poll(&watch, 1, 0) > 0 && (watch.revents & POLLIN) != 0) {
        const ssize_t got = read(fd, chunk.data(), chunk.size());
        if (got <= 0) {
            break;
        }
        text.append(chunk.data(), static_cast<std::size_t>(got));
    }
}

// Wraps text in single quotes for the shell behind popen, turning each embedded quote into '\'' so
// that it's becomes 'it'\''s'.
std::string s_Quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

struct PrivateServer {
    pid_t pid = -1;
    std::string display;
    std::string failure;

    // Xvfb, started with -displayfd, picks a free display number and writes it, newline-ended, to
    // the pipe's write end. That end stays open across exec so Xvfb can reach it by number. The
    // child gets SIGTERM if this process dies.
    PrivateServer()
    {
        int fds[2];
        if (pipe(fds) != 0) {
            failure = "pipe failed";
            return;
        }
        const std::string fdText = std::to_string(fds[1]);
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            const int devNull = open("/dev/null", O_WRONLY);
            dup2(devNull, STDOUT_FILENO);
            dup2(devNull, STDERR_FILENO);
            execlp("Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        // With the parent's copy of the write end closed, s_ReadAll sees end of file once Xvfb
        // closes its copy or exits, rather than waiting out the 20 s.
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            failure = "fork failed";
            return;
        }
        const std::string number = s_ReadAll(fds[0], Clock::now() + std::chrono::seconds(20));
        close(fds[0]);
        if (number.empty() || number.find('\n') == std::string::npos) {
            failure = "Xvfb did not report a display (is it installed?)";
            return;
        }
        // For instance "99\n" gives ":99".
        display = ":" + number.substr(0, number.find('\n'));
    }

    // Runs at static destruction, so the server is stopped and reaped when the test process exits
    // normally.
    ~PrivateServer()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// One connection per calling thread for captures and close requests.
Display* s_Display()
{
    // Each thread opens its own connection from DISPLAY on first use and closes it when the thread
    // ends; a failed open stores null, which callers take as no display.
    thread_local std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    return display.get();
}

} // namespace

bool UsePrivateDisplay(std::string& message)
{
    // Started once, on the first call; later calls reuse its display or report the same failure.
    static PrivateServer server;
    if (server.display.empty()) {
        message = server.failure;
        return false;
    }
    setenv("DISPLAY", server.display.c_str(), 1);
    // Unset so that children reach the server through DISPLAY rather than a Wayland compositor.
    unsetenv("WAYLAND_DISPLAY");
    return true;
}

std::string Run(const std::string& command)
{
    std::string output;
    // Runs the command through the shell and returns all of its stdout. If popen fails the result
    // is empty, which callers read as "nothing found".
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return output;
    }
    std::array<char, 512> chunk{};
    while (std::fgets(chunk.data(), static_cast<int>(chunk.size()), pipe)) {
        output += chunk.data();
    }
    pclose(pipe);
    return output;
}

bool WindowExists(const std::string& title)
{
    // The title is used as a regular expression anchored at both ends, so only a whole-title match
    // counts.
    return !Run("xdotool search --onlyvisible --name " + s_Quote("^" + title + "$") + " 2>/dev/null").empty();
}

namespace {

unsigned long s_WaitForWindow(const std::string& title, const std::function<bool()>& worthWaiting)
{
    // Polls every 50 ms while worthWaiting holds. When several windows match, stoul reads the
    // first id and stops at the newline; 0 means none was found.
    while (worthWaiting()) {
        const std::string found =
            Run("xdotool search --onlyvisible --name " + s_Quote("^" + title + "$") + " 2>/dev/null");
        if (!found.empty()) {
            return std::stoul(found);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

} // namespace

unsigned long WaitForWindow(const std::string& title, std::chrono::milliseconds timeout)
{
    const auto deadline = s_Deadline(timeout);
    return s_WaitForWindow(title, [&] { return Clock::now() < deadline; });
}

unsigned long WaitForWindow(const Process& process, const std::string& title, std::chrono::milliseconds stall)
{
    // Waiting ends with 0 once the process has died, or has used no CPU time for longer than the
    // stretched stall.
    BusyWatch watch(process.pid, stall);
    return s_WaitForWindow(title, [&] { return watch.Busy(); });
}

WindowGeometry GetGeometry(unsigned long window)
{
    // "WINDOW=.. X=.. Y=.. WIDTH=.. HEIGHT=.. SCREEN=.." one per line.
    std::istringstream lines(Run("xdotool getwindowgeometry --shell " + std::to_string(window)));
    WindowGeometry geometry;
    std::string line;
    while (std::getline(lines, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, eq);
        // atoi yields 0 for a value it cannot parse. Keys not listed here, such as WINDOW and
        // SCREEN, are ignored.
        const int value = std::atoi(line.c_str() + eq + 1);
        if (key == "X") {
            geometry.x = value;
        } else if (key == "Y") {
            geometry.y = value;
        } else if (key == "WIDTH") {
            geometry.width = value;
        } else if (key == "HEIGHT") {
            geometry.height = value;
        }
    }
    return geometry;
}

std::string GetTitle(unsigned long window)
{
    std::string title = Run("xdotool getwindowname " + std::to_string(window));
    // The newline that ends xdotool's output is dropped.
    if (!title.empty() && title.back() == '\n') {
        title.pop_back();
    }
    return title;
}

void MoveTo(unsigned long window, int x, int y)
{
    Run("xdotool mousemove --window " + std::to_string(window) + " " + std::to_string(x) + " " + std::to_string(y));
}

void Click(unsigned long window, int x, int y, int button)
{
    // The move comes first, so the click lands at (x, y) relative to the window.
    MoveTo(window, x, y);
    Run("xdotool click " + std::to_string(button));
}

void PressAt(unsigned long window, int x, int y)
{
    MoveTo(window, x, y);
    // Button 1 stays held until Release, which allows drags.
    Run("xdotool mousedown 1");
}

void Release()
{
    Run("xdotool mouseup 1");
}

void RequestClose(unsigned long window)
{
    Display* display = s_Display();
    if (!display) {
        return;
    }
    // Sends the WM_DELETE_WINDOW client message a window manager would send, straight to the
    // window, so the program runs its own close handling.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    // The flush makes the request leave now, since nothing else may follow on this connection to
    // push it out.
    XFlush(display);
}

Capture Grab(unsigned long window)
{
    Capture capture;
    Display* display = s_Display();
    if (!display) {
        return capture;
    }
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes)) {
        return capture;
    }
    // Captures the whole window from its origin. A window that is unmapped or gone makes this
    // fail, and an empty capture is returned.
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) {
        return capture;
    }
    capture.width = attributes.width;
    capture.height = attributes.height;
    capture.pixels.reserve(static_cast<std::size_t>(capture.width * capture.height));
    for (int y = 0; y < capture.height; ++y) {
        for (int x = 0; x < capture.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            // The shifts assume 8 bits per channel at bits 16, 8 and 0, as at the private server's
            // 24-bit depth: 0x336699 gives 0x33, 0x66, 0x99.
            capture.pixels.push_back({static_cast<int>((pixel & image->red_mask) >> 16),
                                      static_cast<int>((pixel & image->green_mask) >> 8),
                                      static_cast<int>(pixel & image->blue_mask)});
        }
    }
    XDestroyImage(image);
    return capture;
}

Capture GrabUntil(unsigned long window, const std::function<bool(const Capture&)>& predicate,
                  std::chrono::milliseconds timeout)
{
    const auto deadline = s_Deadline(timeout);
    Capture capture = Grab(window);
    // An empty capture (width 0) is never passed to the predicate; the last capture is returned
    // even if the deadline passes unmet.
    while (!(capture.width > 0 && predicate(capture)) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        capture = Grab(window);
    }
    return capture;
}

void CloseLauncherFromInside()
{
    // g_main_context_invoke runs the callback at once if the caller can own the default context,
    // otherwise on that context's next iteration, so the windows are destroyed in the thread that
    // runs the GTK loop.
    g_main_context_invoke(
        nullptr,
        [](gpointer) -> gboolean {
            GList* windows = gtk_window_list_toplevels();
            for (GList* item = windows; item; item = item->next) {
                gtk_widget_destroy(GTK_WIDGET(item->data));
            }
            g_list_free(windows);
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

Process Start(const std::string& program, const std::map<std::string, std::string>& environment)
{
    return Start(program, {}, environment);
}

Process Start(const std::string& program, const std::vector<std::string>& arguments,
              const std::map<std::string, std::string>& environment)
{
    std::vector<std::string> variables;
    // Keeps the current environment except names the map overrides; a map entry with an empty
    // value removes that variable, so {"DISPLAY", ""} drops DISPLAY.
    for (char** entry = environ; *entry; ++entry) {
        const std::string variable = *entry;
        if (!environment.contains(variable.substr(0, variable.find('=')))) {
            variables.push_back(variable);
        }
    }
    for (const auto& [name, value] : environment) {
        if (!value.empty()) {
            variables.push_back(name + "=" + value);
        }
    }
    // envp and argv point into variables and words, which must stay alive until execve; each array
    // ends with the null pointer execve requires.
    std::vector<char*> envp;
    for (std::string& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    int out[2];
    int err[2];
    Process process;
    // O_CLOEXEC keeps these pipes out of other children. dup2 clears the flag on the copies at 1
    // and 2, so only those survive the exec.
    if (pipe2(out, O_CLOEXEC) != 0) {
        return process;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return process;
    }
    process.pid = fork();
    if (process.pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        // execve does not search PATH, so program must be a path; if the exec fails, the child
        // exits with 127.
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // Closing the write ends here lets the read ends reach end of file once the child, and any
    // process that inherited them, close theirs.
    close(out[1]);
    close(err[1]);
    process.outFd = out[0];
    process.errFd = err[0];
    return process;
}

ProcessResult Finish(Process& process, std::chrono::milliseconds stall)
{
    ProcessResult result;
    if (process.pid <= 0) {
        return result;
    }
    BusyWatch watch(process.pid, stall);
    int status = 0;
    pid_t done = 0;
    // The output is read as it comes: a process that fills a pipe blocks, uses no CPU time
    // and would be taken for hung.
    while ((done = waitpid(process.pid, &status, WNOHANG)) == 0 && watch.Busy()) {
        s_ReadReady(process.outFd, result.out);
        s_ReadReady(process.errFd, result.err);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (done == 0) { // it may have ended since it was last asked
        done = waitpid(process.pid, &status, WNOHANG);
    }
    // A process still running after it stopped being busy is killed and reaped, leaving exitStatus
    // at its default; a death by signal leaves it unset too.
    if (done == 0) {
        kill(process.pid, SIGKILL);
        waitpid(process.pid, &status, 0);
    } else if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    }
    // One shared 2 s limit drains what remains in both pipes; a descendant still holding a write
    // end can make this take the full limit.
    const auto soon = Clock::now() + std::chrono::seconds(2);
    result.out += s_ReadAll(process.outFd, soon);
    result.err += s_ReadAll(process.errFd, soon);
    close(process.outFd);
    close(process.errFd);
    // The reset drops the pid and the closed descriptors so they are not used again.
    process = {};
    return result;
}

} // namespace launcher_test

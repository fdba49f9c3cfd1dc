#include "player/ProcessEntry.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

namespace {

// Silences both streams and returns a stream on the original standard error, kept for the
// one message that reports a failure ending the program.
std::FILE* s_SilenceOutput()
{
    std::fflush(stdout);
    std::fflush(stderr);
    const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr)) {
        // Nothing to do: the streams stay closed and their output is lost, as intended.
    }
    return saved >= 0 ? fdopen(saved, "w") : nullptr;
}

void s_ReportFailure(std::FILE* report, const char* message)
{
    if (!report) {
        return;
    }
    fmt::print(report, "{}\n", message);
    std::fflush(report);
}

} // namespace

int RunPlayerProcess(const std::function<int()>& body)
{
    std::FILE* report = s_SilenceOutput();
    try {
        return body();
    } catch (const std::exception& failure) {
        s_ReportFailure(report, failure.what());
    } catch (...) {
        s_ReportFailure(report, "Player: stopped by an unknown failure");
    }
    return 1;
}

/*
 * Finds the running program's path through the /proc/self/exe link and turns a failure or an empty
 * result into an exception carrying the system's error text.
 */
#include "engine/platform/Executable.h"

#include <fmt/format.h>

#include <stdexcept>
#include <system_error>

namespace orv::platform {

std::filesystem::path GetExecutablePath()
{
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.empty()) {
        throw std::runtime_error(
            fmt::format("Platform: cannot find the executable's path through /proc/self/exe ({})", error.message()));
    }
    return path;
}

} // namespace orv::platform

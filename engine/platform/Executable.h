#pragma once

#include <filesystem>

namespace orv::platform {

// The absolute path of the running program's own file (the player carries its data archive
// appended to it). Throws std::runtime_error when the system cannot tell.
std::filesystem::path GetExecutablePath();

} // namespace orv::platform

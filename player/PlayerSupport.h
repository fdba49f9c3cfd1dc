#pragma once

// Shared by the player's start-up steps: reading its own files from the virtual file system,
// with failures that name the file and the reason, and the GPU wait on the way out of a
// failure.

#include "engine/platform/Vfs.h"

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orv::gpu {
class Device;
}

// A file of the player's archive that could not be opened or read. It is the
// std::bad_expected_access of the file system's error that taking the missing value throws,
// with a message that says which component wanted which file and why it failed.
class PlayerFileError : public std::bad_expected_access<orv::platform::VfsError> {
public:
    PlayerFileError(std::string_view component, std::string_view path, orv::platform::VfsError error);
    const char* what() const noexcept override { return m_Message.c_str(); }

private:
    std::string m_Message;
};

// The whole file; throws PlayerFileError naming `component` and `path`.
std::vector<std::byte> ReadPlayerFile(orv::platform::Vfs& vfs, std::string_view component, std::string_view path);
std::string ReadPlayerText(orv::platform::Vfs& vfs, std::string_view component, std::string_view path);

// Waits until the GPU has finished everything submitted, so that the objects a failing step
// made can be destroyed. Swallows a failure of the wait itself: the exception being handled
// is the one to report.
void WaitIdleAfterFailure(orv::gpu::Device& device) noexcept;

/*
 * Reads whole files from the virtual file system for the player and turns an open or read failure
 * into a PlayerFileError that names the component and the path. It also waits for the GPU while a
 * failure is being handled.
 */
#include "player/PlayerSupport.h"

#include "engine/gpu/Device.h"

#include <fmt/format.h>

#include <utility>

// The error is moved into the base class first, so the message reads it back through this->error()
// rather than from the moved-from parameter.
PlayerFileError::PlayerFileError(std::string_view component, std::string_view path, orv::platform::VfsError error)
    : std::bad_expected_access<orv::platform::VfsError>(std::move(error)),
      m_Message(fmt::format("{}: cannot read '{}': {}", component, path, this->error().message))
{}

namespace {

// Open and read are separate steps; a failure in either throws, and a successful read returns its
// value moved out of the result.
template <typename Read>
auto s_Read(orv::platform::Vfs& vfs, std::string_view component, std::string_view path, Read read)
{
    auto file = vfs.Open(path);
    if (!file) {
        throw PlayerFileError(component, path, std::move(file.error()));
    }
    auto contents = read(*file);
    if (!contents) {
        throw PlayerFileError(component, path, std::move(contents.error()));
    }
    return std::move(*contents);
}

} // namespace

std::vector<std::byte> ReadPlayerFile(orv::platform::Vfs& vfs, std::string_view component, std::string_view path)
{
    return s_Read(vfs, component, path, [](orv::platform::VfsFileDesc& file) { return file.ReadBytes(); });
}

std::string ReadPlayerText(orv::platform::Vfs& vfs, std::string_view component, std::string_view path)
{
    return s_Read(vfs, component, path, [](orv::platform::VfsFileDesc& file) { return file.ReadText(); });
}

void WaitIdleAfterFailure(orv::gpu::Device& device) noexcept
{
    // Any exception from the wait is dropped so that the exception already in flight is the one
    // reported.
    try {
        device.WaitIdle();
    } catch (...) {
        // The device may be lost: nothing more can be waited for.
    }
}

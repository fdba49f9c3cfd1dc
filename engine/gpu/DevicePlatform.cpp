// Bring-up on the platform's window (kept apart so that the GPU layer's own tests can bring a
// device up on a bare window without the platform).
#include "engine/gpu/detail/DeviceImpl.h"
#include "engine/gpu/detail/Selection.h"
#include "engine/platform/Platform.h"

namespace orv::gpu {
namespace {

detail::DeviceSetup SetupFrom(platform::Platform& platform)
{
    const auto& desc = platform.GetWindowDesc();
    return {platform.GetWindow(), desc.title,
            detail::PackVersion(desc.version.major, desc.version.minor, desc.version.patch), &platform.GetVfs()};
}

} // namespace

Device::Device(platform::Platform& platform) : Device(SetupFrom(platform))
{}

} // namespace orv::gpu

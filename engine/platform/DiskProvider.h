#pragma once

#include "engine/platform/Vfs.h"

#include <filesystem>

namespace orv::platform::vfs {

// A provider over a directory of the host file system, so loose files can stand in for
// archive entries during development. Never fails: `root` is not examined here. Relative
// paths that would leave `root` through ".." segments (or name an absolute host path) are
// refused: open and list fail with code 4, exists reports false.
VfsProviderDesc MakeDiskProvider(std::filesystem::path root);

} // namespace orv::platform::vfs

// The providers are also reachable as vfs::Make...Provider from outside orv::platform.
namespace vfs = orv::platform::vfs;

#pragma once

#include "engine/platform/Vfs.h"

#include <filesystem>

namespace orv::platform::vfs {

// A provider over the ZIP archive at the end of `file` (for the player, its own executable),
// found through its end-of-central-directory record; the archive need not start at the
// beginning of the file. The file is mapped read-only once, here (read into memory where it
// cannot be mapped), so opens read no file; entries are decompressed whole when opened. Never fails: when no archive
// can be read, every open and list reports "archive failed to open" and exists reports false.
VfsProviderDesc MakeZipProvider(std::filesystem::path file);

} // namespace orv::platform::vfs

// The providers are also reachable as vfs::Make...Provider from outside orv::platform.
namespace vfs = orv::platform::vfs;

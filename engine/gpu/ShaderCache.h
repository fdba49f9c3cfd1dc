#pragma once

#include <memory>
#include <string_view>

namespace orv::platform {
class Vfs;
}

namespace orv::gpu {

class Device;
class ShaderModule;

// The device's shader modules by path: each is read through the virtual file system, made
// and reflected on its first Get and kept, with its SPIR-V bytes, until the cache (and so the
// device) is destroyed. Paths are kept exactly as given: "/a//b" and "/a/b" are two entries.
// Get may be called from several threads at once: each path is read and made once (a thread
// asking for a path another one is making waits for it), different paths side by side.
class ShaderCache {
public:
    ShaderCache(platform::Vfs& vfs, Device& device);
    ~ShaderCache();
    ShaderCache(const ShaderCache&) = delete;
    ShaderCache& operator=(const ShaderCache&) = delete;

    // The module for `path`, loaded on first use. A file that cannot be opened or read
    // throws std::bad_expected_access<platform::VfsError> (its message names the path); a
    // file that is not SPIR-V throws std::invalid_argument naming the path. After a failure
    // nothing is cached, so a later Get tries again.
    ShaderModule* Get(std::string_view path);

    std::size_t GetModuleCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_Impl;
};

} // namespace orv::gpu

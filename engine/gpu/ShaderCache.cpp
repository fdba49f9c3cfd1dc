#include "engine/gpu/ShaderCache.h"

#include "engine/gpu/ShaderModule.h"
#include "engine/gpu/detail/DeviceImpl.h"
#include "engine/gpu/detail/ShaderModuleImpl.h"
#include "engine/gpu/detail/ShaderReflection.h"
#include "engine/platform/Vfs.h"

#include <fmt/format.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace orv::gpu {

struct ShaderCache::Impl {
    struct Entry {
        std::vector<std::byte> code; // kept for the life of the cache
        std::unique_ptr<ShaderModule> module;
    };

    platform::Vfs* vfs = nullptr;
    Device* device = nullptr;

    std::mutex mutex;
    std::condition_variable loaded;                 // a path left `loading`
    std::unordered_map<std::string, Entry> entries; // made modules only
    std::unordered_set<std::string> loading;        // paths a thread is reading and making now

    Entry Load(std::string_view path) const;
};

ShaderCache::Impl::Entry ShaderCache::Impl::Load(std::string_view path) const
{
    Entry entry;
    entry.code = platform::ReadWholeFile(*vfs, "ShaderCache", path);
    if (!detail::LooksLikeSpirv(entry.code.data(), entry.code.size())) {
        throw std::invalid_argument(fmt::format("ShaderCache: '{}' is not a SPIR-V module", path));
    }
    try {
        entry.module = std::make_unique<ShaderModule>(*device, entry.code.data(), entry.code.size());
    } catch (const std::invalid_argument& error) {
        throw std::invalid_argument(fmt::format("ShaderCache: '{}': {}", path, error.what()));
    }
    entry.module->GetImpl().keptUntilDeviceEnd = true;
    return entry;
}

ShaderCache::ShaderCache(platform::Vfs& vfs, Device& device) : m_Impl(std::make_unique<Impl>())
{
    m_Impl->vfs = &vfs;
    m_Impl->device = &device;
}

ShaderCache::~ShaderCache() = default;

ShaderModule* ShaderCache::Get(std::string_view path)
{
    std::string key(path);
    std::unique_lock lock(m_Impl->mutex);
    for (;;) {
        if (const auto found = m_Impl->entries.find(key); found != m_Impl->entries.end()) {
            return found->second.module.get();
        }
        if (!m_Impl->loading.contains(key)) {
            break;
        }
        // Another thread is making this module: take its result (or, after its failure, try
        // again here).
        m_Impl->loaded.wait(lock);
    }
    m_Impl->loading.insert(key);
    lock.unlock();

    // Read, made and reflected outside the lock, so that different paths load side by side.
    Impl::Entry entry;
    try {
        entry = m_Impl->Load(path);
    } catch (...) {
        lock.lock();
        m_Impl->loading.erase(key);
        m_Impl->loaded.notify_all();
        throw;
    }
    ShaderModule* module = entry.module.get();
    lock.lock();
    m_Impl->loading.erase(key);
    m_Impl->entries.emplace(std::move(key), std::move(entry));
    m_Impl->loaded.notify_all();
    return module;
}

std::size_t ShaderCache::GetModuleCount() const
{
    const std::lock_guard lock(m_Impl->mutex);
    return m_Impl->entries.size();
}

ShaderCache& Device::GetShaderCache() const
{
    if (!m_Impl->shaderCache) {
        throw std::logic_error("Device: no shader cache without a file system");
    }
    return *m_Impl->shaderCache;
}

} // namespace orv::gpu

#include "engine/gpu/ShaderCache.h"

#include "engine/gpu/ShaderModule.h"
#include "engine/gpu/detail/DeviceImpl.h"
#include "engine/gpu/detail/ShaderReflection.h"
#include "engine/platform/Vfs.h"

#include <fmt/format.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace orv::gpu {

struct ShaderCache::Impl {
    struct Entry {
        std::vector<std::byte> code; // kept for the life of the cache
        std::unique_ptr<ShaderModule> module;
    };

    platform::Vfs* vfs = nullptr;
    Device* device = nullptr;
    std::unordered_map<std::string, Entry> entries;
};

ShaderCache::ShaderCache(platform::Vfs& vfs, Device& device) : m_Impl(std::make_unique<Impl>())
{
    m_Impl->vfs = &vfs;
    m_Impl->device = &device;
}

ShaderCache::~ShaderCache() = default;

ShaderModule* ShaderCache::Get(std::string_view path)
{
    const std::string key(path);
    if (const auto found = m_Impl->entries.find(key); found != m_Impl->entries.end()) {
        return found->second.module.get();
    }

    Impl::Entry entry;
    entry.code = platform::ReadWholeFile(*m_Impl->vfs, "ShaderCache", path);
    if (!detail::LooksLikeSpirv(entry.code.data(), entry.code.size())) {
        throw std::invalid_argument(fmt::format("ShaderCache: '{}' is not a SPIR-V module", path));
    }
    try {
        entry.module = std::make_unique<ShaderModule>(*m_Impl->device, entry.code.data(), entry.code.size());
    } catch (const std::invalid_argument& error) {
        throw std::invalid_argument(fmt::format("ShaderCache: '{}': {}", path, error.what()));
    }
    auto* module = entry.module.get();
    m_Impl->entries.emplace(key, std::move(entry));
    return module;
}

std::size_t ShaderCache::GetModuleCount() const
{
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

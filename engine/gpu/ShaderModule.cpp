/*
 * Checks SPIR-V bytes, reflects them, hands them to Vulkan and keeps the reflected block
 * descriptions in a name-keyed table. FindStruct looks names up in that table.
 */
#include "engine/gpu/detail/ShaderModuleImpl.h"

#include "engine/core/Log.h"
#include "engine/gpu/detail/DeviceImpl.h"

#include <stdexcept>
#include <string>

namespace orv::gpu {

ShaderModule::ShaderModule(Device& device, const void* code, std::size_t size) : m_Impl(std::make_unique<Impl>())
{
    // This check is cheap and only looks at the header; parse errors are caught by the reflection
    // step below.
    if (!detail::LooksLikeSpirv(code, size)) {
        throw std::invalid_argument(
            fmt::format("ShaderModule: {} bytes of code are not a SPIR-V module", static_cast<std::uint64_t>(size)));
    }
    // Reflected first: code that cannot even be parsed (a damaged file) must not reach the
    // driver, for which invalid SPIR-V is undefined behaviour.
    auto structs = detail::ReflectStructs(code, size);
    // Only unreadable errors (bad header or a failed parse) throw here. Failures to create the
    // context or compiler, or to list resources, fall through and still produce a module.
    if (!structs && structs.error().unreadable) {
        throw std::invalid_argument(fmt::format("ShaderModule: {} bytes of code are not a valid SPIR-V module ({})",
                                                static_cast<std::uint64_t>(size), structs.error().message));
    }
    m_Impl->module = vk::raii::ShaderModule(
        device.GetImpl().GetVkDevice(), vk::ShaderModuleCreateInfo{{}, size, static_cast<const std::uint32_t*>(code)});
    // The Vulkan module already exists at this point, so a reflection failure leaves the struct
    // table empty and FindStruct returns null for every name.
    if (!structs) {
        Log("ShaderModule", "reflection failed ({}); the module has no struct descriptions", structs.error().message);
        return;
    }
    // The table also holds every named nested or pointed-to structure, not just the top-level
    // blocks.
    m_Impl->structs = detail::RegisterStructs(*structs);
}

ShaderModule::~ShaderModule() = default;

const ShaderStructDesc* ShaderModule::FindStruct(std::string_view name) const
{
    const auto found = m_Impl->structs.find(std::string(name));
    return found == m_Impl->structs.end() ? nullptr : found->second.get();
}

} // namespace orv::gpu

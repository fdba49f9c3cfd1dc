#pragma once

#include "engine/gpu/ShaderStruct.h"

#include <cstddef>
#include <memory>
#include <string_view>

namespace orv::gpu {

class Device;

// One loaded SPIR-V module: the Vulkan shader module (possibly with several entry points,
// which pipelines pick by name) and the descriptions of the data blocks it declares (its
// push-constant blocks, its storage-buffer records and every structure nested in them),
// found by reflecting the code once at construction. Not copyable.
class ShaderModule {
public:
    // `code` points to `size` bytes of SPIR-V. Code that is not SPIR-V (empty, not a multiple
    // of four bytes, wrong magic number, or words that do not parse) is refused with
    // std::invalid_argument. A module whose reflection fails otherwise is still made, without
    // struct descriptions (a log line says so).
    ShaderModule(Device& device, const void* code, std::size_t size);
    ~ShaderModule();
    ShaderModule(const ShaderModule&) = delete;
    ShaderModule& operator=(const ShaderModule&) = delete;

    // The description registered under `name` (a block's type name without its layout
    // suffix, "PushConstants" for instance), or null when the module has none.
    const ShaderStructDesc* FindStruct(std::string_view name) const;

    // The GPU layer's view of the module (engine/gpu/detail/ShaderModuleImpl.h).
    struct Impl;
    Impl& GetImpl() const { return *m_Impl; }

private:
    std::unique_ptr<Impl> m_Impl;
};

} // namespace orv::gpu

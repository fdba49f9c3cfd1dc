#pragma once

// Reflection of SPIR-V into struct descriptions. Free of Vulkan so that tests can reflect
// fixtures without a device.

#include "engine/gpu/ShaderStruct.h"

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace orv::gpu::detail {

using StructList = std::vector<std::shared_ptr<ShaderStructDesc>>;
using StructTable = std::unordered_map<std::string, std::shared_ptr<ShaderStructDesc>>;

// Whether `size` bytes at `code` can be SPIR-V: a non-empty multiple of four bytes starting
// with the SPIR-V magic number.
bool LooksLikeSpirv(const void* code, std::size_t size) noexcept;

// Why a module could not be reflected.
struct ReflectionError {
    bool unreadable = false; // the code is not SPIR-V the reflection library could parse
    std::string message;     // what the reflection library refused
};

// The descriptions of a module's blocks, over every entry point: each push-constant block
// (named after its type without the layout suffix, "__UNNAMED__" when the type has no name),
// then each storage-buffer block with members, by set and binding. A name met again keeps
// its first description.
std::expected<StructList, ReflectionError> ReflectStructs(const void* code, std::size_t size);

// The lookup table of a module: every description under its name, then, depth first, every
// named structure nested in it. A name already present keeps its first description.
StructTable RegisterStructs(const StructList& structs);

} // namespace orv::gpu::detail

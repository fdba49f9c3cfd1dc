#pragma once

#include <cstdint>

namespace orv::gpu {

// An object's slot in the bindless descriptor table. The index is what shaders receive as a
// texture id; -1 means the object has no slot.
struct BindlessHandle {
    static constexpr std::uint8_t kImage = 0;
    static constexpr std::uint8_t kStorageBuffer = 2;
    static constexpr std::uint8_t kNone = 255;

    std::int32_t index = -1;
    std::uint8_t kind = kNone;

    bool IsValid() const { return index != -1; }
};

} // namespace orv::gpu

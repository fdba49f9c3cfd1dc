#pragma once

#include "engine/gpu/BindlessHandle.h"

#include <cstdint>
#include <memory>

namespace orv::gpu {

// A GPU buffer, always reachable through its device address. Not copyable.
class Buffer {
public:
    // The GPU layer's view of the buffer (engine/gpu/detail/BufferImpl.h).
    struct Impl;
    explicit Buffer(std::unique_ptr<Impl> impl);
    ~Buffer();
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    std::uint64_t GetSize() const;
    std::uint64_t GetDeviceAddress() const;

    Impl& GetImpl() const { return *m_Impl; }

private:
    std::unique_ptr<Impl> m_Impl;
};

} // namespace orv::gpu

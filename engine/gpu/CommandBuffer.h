#pragma once

#include "engine/core/FunctionRef.h"

#include <memory>

namespace orv::gpu {

class CommandEncoder;
class Device;

// A pooled primary command buffer with its own semaphore and fence. The device owns every
// command buffer: take one with Device::AcquireCommandBuffer and hand it back with
// Device::ReleaseCommandBuffer after submitting it.
class CommandBuffer {
public:
    explicit CommandBuffer(Device& device);
    ~CommandBuffer();
    CommandBuffer(const CommandBuffer&) = delete;
    CommandBuffer& operator=(const CommandBuffer&) = delete;

    // Begins the command buffer, calls `record` with an encoder over it and ends it. The
    // encoder is valid only during the call.
    void Record(FunctionRef<void(const CommandEncoder&)> record, bool oneTimeSubmit = true);

    // The GPU layer's view of the command buffer (engine/gpu/detail/CommandBufferImpl.h).
    struct Impl;
    Impl& GetImpl() const { return *m_Impl; }

private:
    std::unique_ptr<Impl> m_Impl;
};

} // namespace orv::gpu

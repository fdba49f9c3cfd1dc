#pragma once

#include "engine/gpu/BindlessHandle.h"
#include "engine/gpu/Enums.h"

#include <cstdint>
#include <memory>
#include <string>

namespace orv::gpu {

class Device;
class TransferEncoder;

// What a buffer is made from.
struct BufferDesc {
    EBufferUsage usage = EBufferUsage::None;
    std::uint64_t size = 0; // bytes; must not be 0
    // Also keep a persistently mapped, host-visible staging copy for Update.
    bool persistentStaging = false;
    // Leave out the transfer-destination usage: for buffers only the GPU writes. Such a
    // buffer takes no Upload, Update or initial data.
    bool noTransferDst = false;
    // Initial contents (`size` bytes), uploaded before the constructor returns, or null.
    const void* data = nullptr;
    // The device address is a multiple of this (a power of two), beyond what the allocator
    // picks for the usage: shader binding tables and build scratch need it. 0: no demand.
    std::uint64_t alignment = 0;
};

// A GPU buffer in memory the allocator chooses, always reachable through its device address.
// The destructor releases everything at once: an owner whose buffer may still be read by
// unfinished GPU work hands it to Device::Retire instead. Not copyable.
class Buffer {
public:
    // Throws std::runtime_error on a size of 0, on initial data for a buffer without transfer
    // destination, or when the allocator fails.
    Buffer(Device& device, const BufferDesc& desc);
    // Adopts objects made by the GPU layer itself.
    struct Impl;
    explicit Buffer(std::unique_ptr<Impl> impl);
    ~Buffer();
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    std::uint64_t GetSize() const;
    std::uint64_t GetDeviceAddress() const;
    bool HasStaging() const;

    // Debug name of the buffer and its allocation; a staging buffer is named
    // "{name} (persistent staging)".
    void SetName(const std::string& name);

    // Copies `size` bytes to the start of the buffer through a temporary host-visible buffer
    // and waits for the GPU; the copy waits for every earlier command using the buffer (frames
    // in flight) and is made visible to every later use. Nothing happens for 0 bytes.
    void Upload(Device& device, const void* data, std::uint64_t size);

    // The per-frame path: writes `size` bytes into this frame's region of the staging memory
    // now and records, on `encoder`, a barrier that waits for earlier commands still using the
    // buffer, the copy to the start of the buffer and a barrier to every later read. Each frame in flight has its own
    // region, so updating the buffer once per frame never disturbs a copy still pending from an earlier frame; a second
    // Update of the same buffer in one frame replaces the bytes of the first. Nothing happens for 0 bytes. Throws
    // without persistent staging or transfer destination, or when `size` exceeds the buffer.
    // Outside a frame (before the first BeginFrame, or between Present and the next BeginFrame) the region is the next
    // frame's: the write first waits until the last frame that used it is done (the wait the next BeginFrame makes
    // anyway), and since no frame's fence covers the copy, Device::Submit waits for the command buffer that carries it.
    void Update(const TransferEncoder& encoder, const void* data, std::uint64_t size) const;
    // For writers that fill the staging memory in place: this frame's region (GetSize()
    // bytes), then CommitStaging records what Update records after its copy into it. Outside
    // a frame both follow Update's rule.
    void* GetStagingData() const;
    void CommitStaging(const TransferEncoder& encoder, std::uint64_t size) const;

    // The GPU layer's view of the buffer (engine/gpu/detail/BufferImpl.h).
    Impl& GetImpl() const { return *m_Impl; }

private:
    void m_CheckStagingWrite(std::uint64_t size) const;

    std::unique_ptr<Impl> m_Impl;
};

} // namespace orv::gpu

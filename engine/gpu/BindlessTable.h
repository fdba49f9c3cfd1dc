#pragma once

#include "engine/gpu/BindlessHandle.h"

#include <cstdint>
#include <memory>

namespace orv::gpu {

class Device;
class Image;

// The one update-after-bind descriptor set of the program, set 0 of every pipeline layout:
// binding 0 holds combined image samplers, binding 1 storage images, binding 2 storage
// buffers, each an array of kSlotCount. An image's slot index is the same in both image
// bindings; shaders receive it as a plain integer. Owned by the device; main thread only.
class BindlessTable {
public:
    static constexpr std::int32_t kSlotCount = 16384;

    explicit BindlessTable(Device& device);
    ~BindlessTable();
    BindlessTable(const BindlessTable&) = delete;
    BindlessTable& operator=(const BindlessTable&) = delete;

    // Takes a fresh slot and writes the image's descriptors there: the combined image
    // sampler (SHADER_READ_ONLY_OPTIMAL) when the image is sampled, the storage image
    // (GENERAL) when it has storage usage. The handle is not stored in the image. Throws when
    // the image has neither usage, or when every slot is in use.
    BindlessHandle RegisterImage(const Image& image);
    // The next free image slot: slots given back are reused oldest first, then never-used
    // ones. Throws std::runtime_error when all kSlotCount slots are live.
    std::int32_t AllocateSlot();
    // Gives the slot back and empties the handle. An empty handle, or one whose slot is not
    // live, changes nothing.
    void Release(BindlessHandle& handle);

    // Image slots currently handed out.
    std::int32_t GetLiveImageSlotCount() const;

    // The GPU layer's view of the table (engine/gpu/detail/BindlessTableImpl.h).
    struct Impl;
    Impl& GetImpl() const { return *m_Impl; }

private:
    std::unique_ptr<Impl> m_Impl;
};

} // namespace orv::gpu

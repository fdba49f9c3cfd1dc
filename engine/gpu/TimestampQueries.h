#pragma once

// GPU timestamps: a pool of timestamp queries that command recording writes into and the host
// reads back once the GPU has run that recording, converted to nanoseconds with the device's
// tick period.

#include <cstdint>
#include <memory>
#include <vector>

namespace orv::gpu {

class CommandEncoder;
class Device;

class TimestampQueries {
public:
    // Throws std::runtime_error when the device's queue cannot write timestamps.
    TimestampQueries(Device& device, std::uint32_t count);
    ~TimestampQueries();
    TimestampQueries(const TimestampQueries&) = delete;
    TimestampQueries& operator=(const TimestampQueries&) = delete;

    // Whether the device's graphics and compute queue writes timestamps.
    static bool s_Supported(const Device& device);

    std::uint32_t GetCount() const;
    // Records a reset of queries [first, first + count); outside a render pass only. A reset
    // waits for every earlier write into those queries.
    void Reset(const CommandEncoder& encoder, std::uint32_t first, std::uint32_t count) const;
    // Records a timestamp into `query` once every command recorded before it has completed.
    void Write(const CommandEncoder& encoder, std::uint32_t query) const;
    // The raw ticks of queries [first, first + count) without waiting; false (and `ticks`
    // unspecified) when one of them has not been written by the GPU since its reset.
    bool Read(std::uint32_t first, std::uint32_t count, std::vector<std::uint64_t>& ticks) const;
    // Nanoseconds from tick `from` to tick `to` (a later write), over the counter's valid bits.
    double Nanoseconds(std::uint64_t from, std::uint64_t to) const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_Impl;
};

} // namespace orv::gpu

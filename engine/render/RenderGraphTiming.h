#pragma once

// Per-pass GPU timing of a render graph: a timestamp before and after every pass that runs,
// in a ring of query pools one longer than the device's frames in flight, so that a frame
// slot's results are complete (its fence waited on) by the time its pool comes round again.
// Results are read without waiting, when a pool is reused or when they are asked for.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orv::gpu {
class CommandEncoder;
class Device;
class TimestampQueries;
} // namespace orv::gpu

namespace orv::render {

struct RGCompiledPass;

// One pass of a completed execution: its name, when it started after the first timed pass
// started, and how long it ran (its barriers and hooks included), in milliseconds.
struct RGPassTiming {
    std::string name;
    double startMilliseconds = 0.0;
    double milliseconds = 0.0;
};

class RGPassTimer {
public:
    explicit RGPassTimer(gpu::Device& device);
    ~RGPassTimer(); // hands the pools to the device's retirement: work in flight may write them
    RGPassTimer(const RGPassTimer&) = delete;
    RGPassTimer& operator=(const RGPassTimer&) = delete;

    // Takes the next pool of the ring (reading what it holds first) and records its reset.
    void BeginExecution(const gpu::CommandEncoder& encoder, const std::vector<RGCompiledPass>& passes);
    void BeginPass(const gpu::CommandEncoder& encoder, std::size_t pass);
    void EndPass(const gpu::CommandEncoder& encoder);

    // The passes of the latest execution the GPU has completed (empty before the first).
    const std::vector<RGPassTiming>& Latest(const std::vector<RGCompiledPass>& passes);

private:
    struct Recording {
        std::unique_ptr<gpu::TimestampQueries> queries;
        std::vector<std::uint32_t> passes; // the passes timed, in order; queries 2i and 2i + 1
        std::uint64_t sequence = 0;
        bool pending = false;
    };
    void Harvest(Recording& recording, const std::vector<RGCompiledPass>& passes);

    gpu::Device& m_Device;
    std::vector<Recording> m_Ring;
    std::size_t m_Next = 0;
    Recording* m_Current = nullptr;
    std::uint64_t m_Sequence = 0;
    std::uint64_t m_LatestSequence = 0;
    std::vector<RGPassTiming> m_Latest;
    std::vector<std::uint64_t> m_Ticks;
};

} // namespace orv::render

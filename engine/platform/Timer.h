#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace orv::platform {

// High-resolution clock. Tick() is called once per frame by Platform::Update; the
// production time is GetElapsedSeconds (start to the last tick).
class Timer {
public:
    // Returns the current count of a monotonic counter.
    using Counter = std::function<std::int64_t()>;

    // Counts from std::chrono::steady_clock.
    Timer();
    // Counts from the given counter running at `frequency` counts per second. The clock
    // starts at construction; Start restarts it.
    Timer(Counter counter, std::int64_t frequency);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // start, previous and current := now; delta and elapsed keep their last values.
    void Start();
    // previous := current; current := now; recomputes delta and elapsed.
    void Tick();

    double GetElapsedSeconds() const;
    double GetDeltaSeconds() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_Impl;
};

} // namespace orv::platform

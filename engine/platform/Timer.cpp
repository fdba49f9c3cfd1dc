/*
 * Measures time in integer counts from a counter that can be swapped in, and converts them to
 * seconds by dividing by the frequency at each Tick. The default constructor counts with
 * steady_clock at its native rate. The getters return the values cached at the last Tick, so they
 * stay constant through a frame.
 */
#include "engine/platform/Timer.h"

#include <chrono>
#include <utility>

namespace orv::platform {

struct Timer::Impl {
    Counter counter;
    std::int64_t frequency = 0; // counts per second
    std::int64_t start = 0;
    std::int64_t previous = 0;
    std::int64_t current = 0;
    double deltaSeconds = 0.0;
    double elapsedSeconds = 0.0;
};

namespace {

std::int64_t SteadyCount()
{
    return static_cast<std::int64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

// Counts per second from the clock's period: a nanosecond period of 1/1000000000 gives 1000000000.
constexpr std::int64_t kSteadyFrequency =
    std::chrono::steady_clock::period::den / std::chrono::steady_clock::period::num;

} // namespace

Timer::Timer() : Timer(&SteadyCount, kSteadyFrequency)
{}

Timer::Timer(Counter counter, std::int64_t frequency) : m_Impl(std::make_unique<Impl>())
{
    m_Impl->counter = std::move(counter);
    m_Impl->frequency = frequency;
    // A tick before the first Start measures from construction instead of dividing by an
    // unset frequency.
    Start();
}

Timer::~Timer() = default;

void Timer::Start()
{
    m_Impl->start = m_Impl->counter();
    m_Impl->previous = m_Impl->start;
    m_Impl->current = m_Impl->start;
}

void Timer::Tick()
{
    Impl& t = *m_Impl;
    t.previous = t.current;
    t.current = t.counter();
    // With a frequency of 1000000000, a previous count of 2000000000 and a current count of
    // 2016000000, the delta is 0.016 s.
    t.deltaSeconds = static_cast<double>(t.current - t.previous) / static_cast<double>(t.frequency);
    t.elapsedSeconds = static_cast<double>(t.current - t.start) / static_cast<double>(t.frequency);
}

double Timer::GetElapsedSeconds() const
{
    return m_Impl->elapsedSeconds;
}

double Timer::GetDeltaSeconds() const
{
    return m_Impl->deltaSeconds;
}

} // namespace orv::platform

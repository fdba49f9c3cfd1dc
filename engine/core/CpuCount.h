#pragma once

#include <sched.h>

#include <algorithm>
#include <cstddef>
#include <thread>

namespace orv {

// How many CPUs this process may run on: its affinity mask, or the machine's count when the
// mask cannot be read. At least 1.
inline std::size_t UsableCpuCount() noexcept
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace orv

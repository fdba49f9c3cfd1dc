#pragma once

// Runs that must hold with little address space to spare (a claimed size that is reserved
// instead of the real one fails there), for death tests' child processes.

#include <sys/resource.h>

#include <fstream>
#include <string>

namespace orv::platform::test {

// Leaves this process `spare` bytes of address space beyond what it uses now.
inline void LimitAddressSpace(rlim_t spare)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmSize:")) {
            const rlim_t limit = static_cast<rlim_t>(std::stoull(line.substr(7))) * 1024 + spare;
            const rlimit bound{limit, limit};
            setrlimit(RLIMIT_AS, &bound);
        }
    }
}

} // namespace orv::platform::test

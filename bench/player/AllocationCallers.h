#pragma once

// Where the counted allocations come from: with ORV_ALLOC_CALLERS set in the environment (to
// the number of call stacks to show; 30 when empty) each counted allocation's call stack is
// kept with the frame it fell in, and the stacks of the steady frames are listed on standard
// error, most frequent first, each with its allocations per steady frame. Recording allocates
// nothing from the C++ heap (fixed tables), so it does not count itself.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace alloccallers {

// Whether ORV_ALLOC_CALLERS is set (read once).
bool Enabled();

// Keeps the caller's stack for an allocation in `frame`.
void Record(std::uint32_t frame);

// Lists the stacks of the frames `steady` accepts; `steadyFrames` of them.
void Report(const std::function<bool(std::uint32_t frame)>& steady, std::size_t steadyFrames);

} // namespace alloccallers

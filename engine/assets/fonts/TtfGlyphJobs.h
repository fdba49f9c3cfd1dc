#pragma once

// Glyphs of a font are generated independently of each other: a few threads share them while
// the font loads.

#include <cstddef>
#include <functional>

namespace orv::assets::loaders {

// The threads worth sharing `count` glyphs between: one per CPU the process may run on, no more
// than there are glyphs.
std::size_t GlyphThreadCount(std::size_t count);

// Runs job(0) ... job(count - 1), each once, on the calling thread and up to threadCount - 1
// threads of its own, which are started for the call and joined before it returns. A thread
// that cannot be started leaves its share to the others. When a job throws, jobs not yet
// started are not run, and the first exception is rethrown on the calling thread once every
// thread has stopped.
void RunGlyphJobs(std::size_t count, std::size_t threadCount, const std::function<void(std::size_t)>& job);

} // namespace orv::assets::loaders

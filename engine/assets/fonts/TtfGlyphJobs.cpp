/*
 * Spreads independent glyph jobs over threads started for each call. Each worker, the caller among
 * them, claims the next index from a shared atomic counter until the indices run out or a job has
 * failed. The first exception is kept under a mutex and rethrown once every thread is joined.
 */
#include "engine/assets/fonts/TtfGlyphJobs.h"

#include "engine/core/CpuCount.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace orv::assets::loaders {

std::size_t GlyphThreadCount(std::size_t count)
{
    // At least one thread, even for zero glyphs; e.g. 8 usable CPUs and 3 glyphs give 3.
    return std::max<std::size_t>(1, std::min(orv::UsableCpuCount(), count));
}

void RunGlyphJobs(std::size_t count, std::size_t threadCount, const std::function<void(std::size_t)>& job)
{
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex errorMutex;
    std::exception_ptr error;
    const auto work = [&]() noexcept {
        while (!failed.load(std::memory_order_relaxed)) {
            // Relaxed order is enough: fetch_add alone hands each index to exactly one worker, so
            // no job runs twice.
            const std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
            if (index >= count) {
                return;
            }
            try {
                job(index);
            } catch (...) {
                const std::lock_guard lock(errorMutex);
                if (!error) {
                    error = std::current_exception();
                }
                failed.store(true, std::memory_order_relaxed);
            }
        }
    };
    {
        std::vector<std::jthread> threads; // joined when the scope ends, also while unwinding
        try {
            threads.reserve(threadCount > 0 ? threadCount - 1 : 0);
            while (threads.size() + 1 < threadCount) {
                threads.emplace_back(work);
            }
        } catch (...) {
            // No memory or no thread to be had: the threads already running and this one
            // share the glyphs.
        }
        work();
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

} // namespace orv::assets::loaders

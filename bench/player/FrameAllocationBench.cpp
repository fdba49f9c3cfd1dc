// Heap allocations of the player's main thread in each frame of the sample production, played
// at fixed steps of production time (so that runs repeat frame for frame) at 320x180. Every
// operator new of this process is counted while the counting thread is the main one (the
// audio device's thread and the driver's threads are left out); the driver's own C heap is
// not counted.
//
// A frame is steady when no clip of the production started or ended in it or in the two
// frames before (a clip's first frames make its instances, particle systems and skinned
// streams). Counters: frames, steady frames, steady frames that allocated, the most and the
// mean allocations of a steady frame, and the mean over all frames. With ORV_ALLOC_FRAMES set
// in the environment every allocating frame is listed on standard error; with ORV_ALLOC_CALLERS
// set the steady frames' allocating call stacks are (bench/player/AllocationCallers.h).

#include "AllocationCallers.h"
#include "engine/platform/Platform.h"
#include "player/PlayerSupport.h"
#include "player/Standalone.h"
#include "runtime/data/ProjectFile.h"
#include "runtime/demo/Project.h"

#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

namespace {

std::atomic<std::uint64_t> g_Allocations{0};
thread_local bool t_Counting = false;
// The frame whose allocations have their callers recorded; none before the settling frames.
constexpr std::uint32_t kNoCallerFrame = std::numeric_limits<std::uint32_t>::max();
std::atomic<std::uint32_t> g_CallerFrame{kNoCallerFrame};

void* s_Allocate(std::size_t size, std::size_t alignment)
{
    if (t_Counting) {
        g_Allocations.fetch_add(1, std::memory_order_relaxed);
        if (const auto frame = g_CallerFrame.load(std::memory_order_relaxed); frame != kNoCallerFrame) {
            alloccallers::Record(frame);
        }
    }
    size = std::max<std::size_t>(size, 1);
    void* memory = alignment <= alignof(std::max_align_t)
                       ? std::malloc(size)
                       : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

} // namespace

void* operator new(std::size_t size)
{
    return s_Allocate(size, 0);
}
void* operator new[](std::size_t size)
{
    return s_Allocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return s_Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return s_Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return s_Allocate(size, 0);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return s_Allocate(size, 0);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* memory) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory) noexcept
{
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept
{
    std::free(memory);
}
void operator delete(void* memory, std::align_val_t) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept
{
    std::free(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept
{
    std::free(memory);
}

namespace {

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 180;
constexpr double kStep = 0.1; // seconds of production time per frame
constexpr int kSettlingFrames = 3;

struct FrameCount {
    double time = 0.0;
    std::uint64_t allocations = 0;
};

// Every clip start and end of the production's first timeline.
std::vector<double> s_ClipBoundaries(orv::platform::Platform& platform)
{
    tarnel::demo::Project project;
    tarnel::data::ReadProjectText(project, ReadPlayerText(platform.GetVfs(), "FrameAllocationBench", "/project.ovp"),
                                  "/project.ovp");
    std::vector<double> boundaries;
    for (const tarnel::demo::Track& track : project.timelines.front().tracks) {
        for (const tarnel::demo::Clip& clip : track.clips) {
            boundaries.push_back(clip.start);
            boundaries.push_back(clip.end);
        }
    }
    return boundaries;
}

bool s_Steady(const std::vector<double>& boundaries, std::size_t index, double time)
{
    if (index < kSettlingFrames) {
        return false;
    }
    const double settled = time - kSettlingFrames * kStep;
    return std::none_of(boundaries.begin(), boundaries.end(),
                        [&](double b) { return b > settled - 1e-9 && b <= time + 1e-9; });
}

void SteadyFrameAllocations(benchmark::State& state)
{
    std::vector<FrameCount> frames;
    std::vector<double> boundaries;
    for (auto _ : state) {
        frames.clear();
        frames.reserve(4096);
        std::uint64_t last = 0;
        StandaloneHooks hooks;
        hooks.fixedStep = kStep;
        hooks.framePresented = [&](orv::platform::Platform& platform, const StandaloneFrameStats& stats) {
            const std::uint64_t now = g_Allocations.load(std::memory_order_relaxed);
            frames.push_back({stats.time, now - last});
            if (boundaries.empty()) {
                t_Counting = false; // the bench's own reading of the project
                boundaries = s_ClipBoundaries(platform);
                t_Counting = true;
            }
            last = g_Allocations.load(std::memory_order_relaxed);
            if (alloccallers::Enabled() && frames.size() >= static_cast<std::size_t>(kSettlingFrames)) {
                g_CallerFrame.store(static_cast<std::uint32_t>(frames.size()), std::memory_order_relaxed);
            }
        };
        t_Counting = true;
        RunDemoStandaloneWithHooks(ORV_STANDALONE, kWidth, kHeight, false, hooks);
        t_Counting = false;
        g_CallerFrame.store(kNoCallerFrame, std::memory_order_relaxed);
    }

    const bool list = std::getenv("ORV_ALLOC_FRAMES") != nullptr;
    std::uint64_t steady = 0, allocating = 0, most = 0, steadyTotal = 0, total = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const FrameCount& frame = frames[i];
        total += frame.allocations;
        const bool isSteady = s_Steady(boundaries, i, frame.time);
        if (list && frame.allocations > 0) {
            std::fprintf(stderr, "frame %zu t=%.2f %s: %llu allocations\n", i, frame.time,
                         isSteady ? "steady" : "clip change", static_cast<unsigned long long>(frame.allocations));
        }
        if (!isSteady) {
            continue;
        }
        ++steady;
        steadyTotal += frame.allocations;
        allocating += frame.allocations > 0 ? 1 : 0;
        most = std::max(most, frame.allocations);
    }
    alloccallers::Report(
        [&](std::uint32_t frame) { return frame < frames.size() && s_Steady(boundaries, frame, frames[frame].time); },
        steady);
    state.counters["frames"] = static_cast<double>(frames.size());
    state.counters["steady_frames"] = static_cast<double>(steady);
    state.counters["steady_frames_allocating"] = static_cast<double>(allocating);
    state.counters["steady_allocations_max"] = static_cast<double>(most);
    state.counters["steady_allocations_mean"] = steady ? static_cast<double>(steadyTotal) / steady : 0.0;
    state.counters["allocations_mean_all_frames"] =
        frames.empty() ? 0.0 : static_cast<double>(total) / static_cast<double>(frames.size());
}
BENCHMARK(SteadyFrameAllocations)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

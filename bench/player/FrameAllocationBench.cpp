// Heap allocations of the player's main thread in each frame of the sample production, played
// at fixed steps of production time (so that runs repeat frame for frame) at 320x180. Every
// operator new of this process is counted while the counting thread is the main one (the
// audio device's thread and the driver's threads are left out); the driver's own C heap is
// not counted.
//
// A frame is steady when no clip of the production started or ended in it or in the two
// frames before (a clip's first frames make its instances, particle systems and skinned
// streams). Counters: frames, steady frames, steady frames that allocated, the most and the
// mean allocations of a steady frame, and the mean over all frames. A steady frame that
// allocates is an error of the run (the process then exits with 1).
//
// Environment: ORV_ALLOC_FRAMES lists every allocating frame on standard error;
// ORV_ALLOC_STACKS lists the call stacks of the steady frames' allocations, the most frequent
// first, with the bench's own code resolved to functions and lines by addr2line.

#include "engine/platform/Platform.h"
#include "player/PlayerSupport.h"
#include "player/Standalone.h"
#include "runtime/data/ProjectFile.h"
#include "runtime/demo/Project.h"
#include "tests/allocation/ReplacedOperatorNew.h"

#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace {

std::atomic<std::uint64_t> g_Allocations{0};
thread_local bool t_Counting = false;

// Call stacks of the allocations made while recording is on, kept in fixed storage so that
// keeping them allocates nothing.
struct StackRecord {
    std::uint32_t frame = 0;
    std::uint32_t depth = 0;
    std::array<void*, 24> pcs{};
};
constexpr std::size_t kMaxStackRecords = 1 << 14;
StackRecord g_Stacks[kMaxStackRecords];
std::size_t g_StackCount = 0;
std::size_t g_StacksDropped = 0;
bool g_Recording = false; // main thread only, as t_Counting
std::uint32_t g_RecordingFrame = 0;

void s_RecordStack()
{
    static thread_local bool inside = false;
    if (inside) {
        return;
    }
    if (g_StackCount == kMaxStackRecords) {
        ++g_StacksDropped;
        return;
    }
    inside = true;
    StackRecord& record = g_Stacks[g_StackCount++];
    record.frame = g_RecordingFrame;
    record.depth = static_cast<std::uint32_t>(backtrace(record.pcs.data(), static_cast<int>(record.pcs.size())));
    inside = false;
}

} // namespace

void* replaced_new::Allocate(std::size_t size, std::size_t alignment)
{
    if (t_Counting) {
        g_Allocations.fetch_add(1, std::memory_order_relaxed);
        if (g_Recording) {
            s_RecordStack();
        }
    }
    return FromMalloc(size, alignment);
}

namespace {

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 180;
constexpr double kStep = 0.1; // seconds of production time per frame
constexpr int kSettlingFrames = 3;

bool g_SteadyFrameAllocated = false;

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

// "function at file:line" lines of each code address of the bench's executable (inlined calls
// first, as addr2line gives them), by one addr2line run.
std::map<std::uintptr_t, std::string> s_Symbolize(const char* module, const std::vector<std::uintptr_t>& offsets)
{
    std::map<std::uintptr_t, std::string> lines;
    std::string command = std::string("addr2line -a -C -f -i -p -e '") + module + "'";
    char hex[32];
    for (std::uintptr_t offset : offsets) {
        std::snprintf(hex, sizeof(hex), " 0x%zx", static_cast<std::size_t>(offset));
        command += hex;
    }
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return lines;
    }
    char buffer[4096];
    std::uintptr_t current = 0;
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) {
        const std::string line(buffer);
        if (line.starts_with("0x")) {
            current = std::stoull(line, nullptr, 16);
            lines[current] += "    " + line.substr(line.find(": ") + 2);
        } else {
            lines[current] += "      " + line;
        }
    }
    pclose(pipe);
    return lines;
}

// The recorded stacks of steady frames, grouped, the most frequent first.
void s_PrintStacks(const std::vector<double>& boundaries)
{
    std::map<std::vector<void*>, std::size_t> groups;
    for (std::size_t i = 0; i < g_StackCount; ++i) {
        const StackRecord& record = g_Stacks[i];
        if (s_Steady(boundaries, record.frame, record.frame * kStep)) {
            ++groups[std::vector<void*>(record.pcs.begin(), record.pcs.begin() + record.depth)];
        }
    }
    Dl_info self{};
    dladdr(reinterpret_cast<void*>(&s_PrintStacks), &self);
    std::vector<std::uintptr_t> offsets;
    for (const auto& [pcs, count] : groups) {
        for (void* pc : pcs) {
            Dl_info info{};
            if (dladdr(pc, &info) != 0 && info.dli_fbase == self.dli_fbase) {
                offsets.push_back(reinterpret_cast<std::uintptr_t>(pc) -
                                  reinterpret_cast<std::uintptr_t>(self.dli_fbase) - 1);
            }
        }
    }
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    const std::map<std::uintptr_t, std::string> lines = s_Symbolize(self.dli_fname, offsets);
    std::vector<std::pair<std::size_t, const std::vector<void*>*>> order;
    for (const auto& [pcs, count] : groups) {
        order.emplace_back(count, &pcs);
    }
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [count, pcs] : order) {
        std::fprintf(stderr, "%zu allocations in steady frames from:\n", count);
        bool inAllocator = true; // the counting operator new and what records the stack
        for (void* pc : *pcs) {
            Dl_info info{};
            const bool known = dladdr(pc, &info) != 0;
            const std::uintptr_t offset =
                reinterpret_cast<std::uintptr_t>(pc) - reinterpret_cast<std::uintptr_t>(info.dli_fbase) - 1;
            const auto line = lines.find(offset);
            if (known && info.dli_fbase == self.dli_fbase && line != lines.end()) {
                inAllocator = inAllocator && line->second.find("FrameAllocationBench.cpp") != std::string::npos;
                if (inAllocator) {
                    continue;
                }
                std::fputs(line->second.c_str(), stderr);
                if (line->second.find("SteadyFrameAllocations") != std::string::npos) {
                    break; // the bench itself and what runs it
                }
            } else {
                std::fprintf(stderr, "    %s+0x%zx\n", known ? info.dli_fname : "?", static_cast<std::size_t>(offset));
            }
        }
    }
    if (g_StacksDropped > 0) {
        std::fprintf(stderr, "%zu stacks not kept (the store is full)\n", g_StacksDropped);
    }
}

void SteadyFrameAllocations(benchmark::State& state)
{
    std::vector<FrameCount> frames;
    std::vector<double> boundaries;
    const bool stacks = std::getenv("ORV_ALLOC_STACKS") != nullptr;
    if (stacks) {
        void* warm[1];
        backtrace(warm, 1); // loads the unwinder before anything is counted
    }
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
            // Frame i is played at i x kStep: the next one's steadiness is known now.
            g_RecordingFrame = static_cast<std::uint32_t>(frames.size());
            g_Recording = stacks && s_Steady(boundaries, frames.size(), static_cast<double>(frames.size()) * kStep);
            last = g_Allocations.load(std::memory_order_relaxed);
        };
        t_Counting = true;
        RunDemoStandaloneWithHooks(ORV_STANDALONE, kWidth, kHeight, false, hooks);
        t_Counting = false;
        g_Recording = false;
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
    if (stacks) {
        s_PrintStacks(boundaries);
    }
    state.counters["frames"] = static_cast<double>(frames.size());
    state.counters["steady_frames"] = static_cast<double>(steady);
    state.counters["steady_frames_allocating"] = static_cast<double>(allocating);
    state.counters["steady_allocations_max"] = static_cast<double>(most);
    state.counters["steady_allocations_mean"] = steady ? static_cast<double>(steadyTotal) / steady : 0.0;
    state.counters["allocations_mean_all_frames"] =
        frames.empty() ? 0.0 : static_cast<double>(total) / static_cast<double>(frames.size());
    if (allocating > 0) {
        g_SteadyFrameAllocated = true;
        std::fprintf(stderr, "%llu of %llu steady frames allocated (at most %llu allocations)\n",
                     static_cast<unsigned long long>(allocating), static_cast<unsigned long long>(steady),
                     static_cast<unsigned long long>(most));
    }
}
BENCHMARK(SteadyFrameAllocations)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

// Exits with 1 when a steady frame allocated, so that a script can use the run as a check.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return g_SteadyFrameAllocated ? 1 : 0;
}

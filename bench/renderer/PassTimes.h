#pragma once

// Per-pass GPU times of a render graph over a benchmark's iterations: the mean milliseconds of
// every pass, reported as counters (one per pass, "gpu_total_ms" for their sum) and as a table
// with each pass's share of the sum, printed once the benchmark's last run ends.

#include "engine/render/RenderGraph.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

class PassTimes {
public:
    // Switches the graph's timing on; the benchmark fails when the device has none.
    PassTimes(benchmark::State& state, orv::render::RenderGraph& graph) : m_State(state), m_Graph(graph)
    {
        if (!graph.SetPassTiming(true)) {
            state.SkipWithError("the device writes no GPU timestamps");
        }
    }
    ~PassTimes() { m_Graph.SetPassTiming(false); }
    PassTimes(const PassTimes&) = delete;
    PassTimes& operator=(const PassTimes&) = delete;

    // After an execution the GPU has completed (the frame was submitted and waited for).
    void Add()
    {
        const auto& timings = m_Graph.GetPassTimings();
        for (const auto& timing : timings) {
            auto it = m_Sums.begin();
            while (it != m_Sums.end() && it->first != timing.name) {
                ++it;
            }
            if (it == m_Sums.end()) {
                m_Sums.emplace_back(timing.name, 0.0);
                it = m_Sums.end() - 1;
            }
            it->second += timing.milliseconds;
        }
        m_Frames += timings.empty() ? 0 : 1;
    }

    void Report(const std::string& title)
    {
        if (m_Frames == 0) {
            return;
        }
        double total = 0.0;
        for (const auto& [name, sum] : m_Sums) {
            total += sum / m_Frames;
        }
        std::printf("\nGPU time per pass, %s (mean of %d frames)\n", title.c_str(), m_Frames);
        for (const auto& [name, sum] : m_Sums) {
            const double ms = sum / m_Frames;
            m_State.counters[name] = ms;
            std::printf("  %-56s %9.3f ms %6.1f %%\n", name.c_str(), ms, 100.0 * ms / total);
        }
        std::printf("  %-56s %9.3f ms\n", "total", total);
        m_State.counters["gpu_total_ms"] = total;
    }

private:
    benchmark::State& m_State;
    orv::render::RenderGraph& m_Graph;
    std::vector<std::pair<std::string, double>> m_Sums; // in execution order
    int m_Frames = 0;
};

#pragma once

// A benchmark's measure taken in a fresh process: the benchmark runs its own program again with
// a flag of its own, and the child prints what it measured.

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace orv::bench {

// A file read whole into a string of its size, as the player reads it from its archive (in one
// allocation, so that a child's heap holds nothing else before it measures).
inline std::string ReadFileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string text(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    return text;
}

// Runs this program with `arguments` (after its own path) and returns what it printed on its
// standard output; nothing when it could not run or did not end with status 0.
inline std::optional<std::string> RunSelf(std::vector<std::string> arguments)
{
    int out[2];
    if (pipe(out) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<char*> argv{self.data()};
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string printed;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof(buffer))) > 0;) {
        printed.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return printed;
}

// What a child measured, printed as "SECONDS FAULTS": a time and the page faults taken meanwhile.
struct ChildMeasure {
    double seconds = 0.0;
    double faults = 0.0;
};

// Each iteration of `state` runs this program once with each of two argument lists (which goes
// first alternating between iterations, so that neither always follows the other) and takes the
// ChildMeasure each prints; the iteration's time is the first list's. The measures of each list,
// in order; when a child fails, the benchmark is failed and those taken until then returned.
inline std::array<std::vector<ChildMeasure>, 2> RunSelfInTurns(benchmark::State& state,
                                                               const std::array<std::vector<std::string>, 2>& lists)
{
    std::array<std::vector<ChildMeasure>, 2> measures;
    for (auto _ : state) {
        const int first = measures[0].size() % 2 == 0 ? 0 : 1;
        std::array<ChildMeasure, 2> round;
        for (const int side : {first, 1 - first}) {
            const std::optional<std::string> printed = RunSelf(lists[side]);
            if (!printed || std::sscanf(printed->c_str(), "%lf %lf", &round[side].seconds, &round[side].faults) != 2) {
                state.SkipWithError("a measuring process failed");
                return measures;
            }
        }
        measures[0].push_back(round[0]);
        measures[1].push_back(round[1]);
        state.SetIterationTime(round[0].seconds);
    }
    return measures;
}

// The median of one field of the measures (the upper one of an even count); 0 for none.
inline double Median(const std::vector<ChildMeasure>& measures, double ChildMeasure::*field)
{
    std::vector<double> values;
    for (const ChildMeasure& measure : measures) {
        values.push_back(measure.*field);
    }
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

} // namespace orv::bench

/*
 * Keeps, for each allocation passed to Record, the caller's call stack and the frame number,
 * without using the C++ heap. Each stack is interned once into the fixed open-addressed table
 * g_Stacks, and each record stores only its frame and the stack's slot in g_Records. Report counts
 * the records of frames the caller's predicate accepts, stack by stack. It keeps the most frequent
 * ones and resolves their addresses with one addr2line run per module. It then prints each stack
 * from the first frame past the allocator. When either table fills, later allocations are dropped
 * and g_Overflow makes the report say so.
 */
#include "AllocationCallers.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace alloccallers {
namespace {

constexpr int kDepth = 24;
// Must be a power of two: s_Intern turns hash plus probe into a slot with the mask kStacks - 1.
constexpr std::size_t kStacks = std::size_t{1} << 15; // distinct stacks (open addressing)
constexpr std::size_t kRecords = std::size_t{1} << 20;
constexpr std::size_t kShownFrames = 10;

// A hash of 0 marks the slot free; s_Hash never returns 0.
struct Stack {
    std::uint64_t hash = 0;
    int depth = 0;
    std::array<void*, kDepth> pcs{};
};

struct Entry {
    std::uint32_t frame;
    // Slot in g_Stacks; below kStacks, so it fits 32 bits.
    std::uint32_t stack;
};

Stack g_Stacks[kStacks];
Entry g_Records[kRecords];
std::size_t g_RecordCount = 0;
bool g_Overflow = false;

std::uint64_t s_Hash(void* const* pcs, int depth)
{
    // 64-bit FNV-1a offset basis and prime, applied to whole addresses rather than bytes.
    std::uint64_t hash = 1469598103934665603ull;
    for (int i = 0; i < depth; ++i) {
        hash = (hash ^ reinterpret_cast<std::uintptr_t>(pcs[i])) * 1099511628211ull;
    }
    // Forcing the low bit means stacks whose hashes differ only there share a hash; s_Intern still
    // tells them apart by content.
    return hash | 1; // 0 marks a free slot
}

// The stack's slot, added when new; kStacks when the table is full.
std::size_t s_Intern(void* const* pcs, int depth)
{
    const std::uint64_t hash = s_Hash(pcs, depth);
    // Linear probing visits every slot once, so the loop ends with kStacks only when the table is
    // full.
    for (std::size_t probe = 0; probe < kStacks; ++probe) {
        Stack& slot = g_Stacks[(hash + probe) & (kStacks - 1)];
        if (slot.hash == 0) {
            slot.hash = hash;
            slot.depth = depth;
            std::copy(pcs, pcs + depth, slot.pcs.begin());
            return (hash + probe) & (kStacks - 1);
        }
        // Equal hashes are not enough: depth and every address must match too.
        if (slot.hash == hash && slot.depth == depth && std::equal(pcs, pcs + depth, slot.pcs.begin())) {
            return (hash + probe) & (kStacks - 1);
        }
    }
    return kStacks;
}

struct Place {
    std::string function;
    std::string location;
};

// Function and file:line of each address (inlined calls first), through addr2line.
std::map<void*, std::vector<Place>> s_Symbolize(const std::vector<void*>& pcs)
{
    // Addresses are grouped by module so that each module needs a single addr2line process.
    std::map<std::string, std::vector<std::pair<void*, std::uintptr_t>>> byModule;
    for (void* pc : pcs) {
        Dl_info info{};
        if (dladdr(pc, &info) == 0 || info.dli_fname == nullptr) {
            continue;
        }
        // A return address: the call is the byte before it.
        const auto offset = reinterpret_cast<std::uintptr_t>(pc) - reinterpret_cast<std::uintptr_t>(info.dli_fbase) - 1;
        byModule[info.dli_fname].emplace_back(pc, offset);
    }
    std::map<void*, std::vector<Place>> places;
    for (const auto& [module, addresses] : byModule) {
        // A module name without a slash is read through /proc/self/exe.
        const std::string path = module.find('/') == std::string::npos ? "/proc/self/exe" : module;
        // -a makes addr2line echo each address as a "0x" line before its pairs; -i adds one
        // function/location pair per inlined call.
        std::string command = "addr2line -C -f -i -a -e '" + path + "'";
        for (const auto& [pc, offset] : addresses) {
            char hex[32];
            std::snprintf(hex, sizeof hex, " 0x%zx", static_cast<std::size_t>(offset));
            command += hex;
        }
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) {
            continue;
        }
        std::vector<Place>* current = nullptr;
        std::size_t next = 0;
        char line[4096];
        std::string function;
        bool wantLocation = false;
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
            std::string text(line);
            text.erase(text.find_last_not_of("\r\n") + 1);
            // Addresses come back in the order they were asked, so next pairs each echoed address
            // with its pc.
            if (!wantLocation && text.rfind("0x", 0) == 0 && next < addresses.size()) {
                current = &places[addresses[next++].first];
                continue;
            }
            if (current == nullptr) {
                continue;
            }
            // After an address, lines alternate: a function name, then its file:line.
            if (!wantLocation) {
                function = text;
            } else {
                // Only the file name after the last slash is kept.
                const auto slash = text.rfind('/');
                current->push_back({function, slash == std::string::npos ? text : text.substr(slash + 1)});
            }
            wantLocation = !wantLocation;
        }
        pclose(pipe);
    }
    return places;
}

bool s_IsAllocator(const std::string& function)
{
    // Matches operator new, anything named s_Allocate and this namespace's own frames.
    return function.rfind("operator new", 0) == 0 || function.find("s_Allocate") != std::string::npos ||
           function.find("alloccallers::") != std::string::npos;
}

bool s_IsLibrary(const std::string& function)
{
    for (const char* prefix : {"std::", "void std::", "__gnu_cxx::", "void __gnu_cxx::", "fmt::", "void fmt::"}) {
        if (function.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

void s_PrintStack(const Stack& stack, const std::map<void*, std::vector<Place>>& places)
{
    std::vector<Place> flat;
    for (int i = 0; i < stack.depth; ++i) {
        const auto found = places.find(stack.pcs[i]);
        if (found != places.end()) {
            flat.insert(flat.end(), found->second.begin(), found->second.end());
        }
    }
    // Starts past the last allocator frame; with none found, printing starts at the innermost
    // frame.
    std::size_t first = 0;
    for (std::size_t i = 0; i < flat.size(); ++i) {
        if (s_IsAllocator(flat[i].function)) {
            first = i + 1;
        }
    }
    std::size_t shown = 0;
    bool lastWasLibrary = false;
    for (std::size_t i = first; i < flat.size() && shown < kShownFrames; ++i) {
        const bool library = s_IsLibrary(flat[i].function);
        if (library && lastWasLibrary) {
            continue; // one line for a run of library frames
        }
        lastWasLibrary = library;
        // Long template names are cut to 100 characters.
        std::string function = flat[i].function.substr(0, 100);
        std::fprintf(stderr, "      %s  (%s)\n", function.c_str(), flat[i].location.c_str());
        ++shown;
    }
}

} // namespace

bool Enabled()
{
    static const bool enabled = std::getenv("ORV_ALLOC_CALLERS") != nullptr;
    return enabled;
}

void Record(std::uint32_t frame)
{
    // Once the table is full, every later allocation is dropped and only flagged.
    if (g_RecordCount == kRecords) {
        g_Overflow = true;
        return;
    }
    void* pcs[kDepth];
    const int depth = backtrace(pcs, kDepth);
    const std::size_t stack = s_Intern(pcs, depth);
    if (stack == kStacks) {
        g_Overflow = true;
        return;
    }
    g_Records[g_RecordCount++] = {frame, static_cast<std::uint32_t>(stack)};
}

void Report(const std::function<bool(std::uint32_t frame)>& steady, std::size_t steadyFrames)
{
    if (!Enabled() || steadyFrames == 0) {
        return;
    }
    std::map<std::uint32_t, std::uint64_t> counts;
    for (std::size_t i = 0; i < g_RecordCount; ++i) {
        if (steady(g_Records[i].frame)) {
            ++counts[g_Records[i].stack];
        }
    }
    std::vector<std::pair<std::uint64_t, std::uint32_t>> order;
    for (const auto& [stack, count] : counts) {
        order.emplace_back(count, stack);
    }
    // Most frequent first; equal counts are left in no fixed order.
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    const char* limitText = std::getenv("ORV_ALLOC_CALLERS");
    // An empty value gives 30 and "5" gives 5; text strtoul cannot parse gives 0, so no stack is
    // shown.
    const std::size_t limit = limitText && *limitText ? std::strtoul(limitText, nullptr, 10) : 30;
    order.resize(std::min(order.size(), limit));

    // Every address of the kept stacks is collected and deduplicated, so each is resolved once.
    std::vector<void*> pcs;
    for (const auto& [count, stack] : order) {
        pcs.insert(pcs.end(), g_Stacks[stack].pcs.begin(), g_Stacks[stack].pcs.begin() + g_Stacks[stack].depth);
    }
    std::sort(pcs.begin(), pcs.end());
    pcs.erase(std::unique(pcs.begin(), pcs.end()), pcs.end());
    const auto places = s_Symbolize(pcs);

    std::fprintf(stderr, "allocating call stacks of the %zu steady frames%s:\n", steadyFrames,
                 g_Overflow ? " (tables overflowed: some left out)" : "");
    for (const auto& [count, stack] : order) {
        // 150 allocations over 50 steady frames print as 3.00 per steady frame.
        std::fprintf(stderr, "  %.2f per steady frame (%llu):\n", static_cast<double>(count) / steadyFrames,
                     static_cast<unsigned long long>(count));
        s_PrintStack(g_Stacks[stack], places);
    }
}

} // namespace alloccallers

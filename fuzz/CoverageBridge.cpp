// g++ instruments code with -fsanitize-coverage=trace-pc, a callback per basic block that
// clang's libFuzzer no longer takes. The fuzz targets are linked with
// --wrap=__sanitizer_cov_trace_pc, so every callback lands here: the caller's place in the
// executable, hashed into a table of 8-bit counters handed to libFuzzer as one more coverage
// module.
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop);
// Where the linker placed the executable's first byte; its address is the load address.
extern "C" const char __executable_start[];

namespace {

constexpr std::size_t kCounters = std::size_t{1} << 18;
alignas(64) std::uint8_t g_Counters[kCounters];

struct Registration {
    Registration() { __sanitizer_cov_8bit_counters_init(g_Counters, g_Counters + kCounters); }
};
const Registration g_Registration;

} // namespace

// The sink must not report to itself, nor be checked by the sanitizers.
extern "C" __attribute__((no_sanitize_coverage, no_sanitize("address", "undefined"))) void
__wrap___sanitizer_cov_trace_pc()
{
    // The offset from the executable's start, not the address: the targets are position
    // independent and loaded elsewhere in every process (fork mode runs many), and a block must
    // count on the same counter in all of them. All instrumented code is linked into the
    // executable (the system libraries it loads are not instrumented).
    auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)) -
              reinterpret_cast<std::uintptr_t>(__executable_start);
    pc ^= pc >> 18;
    ++g_Counters[pc & (kCounters - 1)];
}

// g++ also reports floating-point comparisons, which libFuzzer has no use for.
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float)
{}
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double)
{}

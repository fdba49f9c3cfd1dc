#pragma once

// When a denoiser chain's temporal accumulation must drop its history: on the chain's first
// frame and on the first frame after the output changed size (its histories were re-created).

#include <cstdint>
#include <utility>

namespace tarnel::common::halcyne {

struct DenoiseReset {
    bool armed = true;
    std::pair<std::uint32_t, std::uint32_t> extent{0, 0};

    // True once per arming; an extent other than the last one seen re-arms it.
    bool Consume(std::pair<std::uint32_t, std::uint32_t> frameExtent)
    {
        const bool reset = armed || frameExtent != extent;
        armed = false;
        extent = frameExtent;
        return reset;
    }
};

} // namespace tarnel::common::halcyne

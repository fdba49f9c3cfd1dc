#pragma once

// The order in which a progressive JPEG's scans may send each component's coefficients.

#include <array>
#include <cstdint>

namespace orv::assets::loaders {

// What a scan header says beyond its components: the coefficients it carries (zigzag positions
// `start` to `end`) and, in a progressive file, the bit it refines from (`high`, 0 in a first
// scan) and the bit it brings them to (`low`).
struct JpegScanBand {
    int start = 0;
    int end = 0;
    int high = 0;
    int low = 0;

    bool FirstDc() const { return start == 0 && high == 0; }
};

// Each component's coefficients, by the bit position down to which the scans so far sent them
// (successive approximation): a first scan sends a coefficient's bits down to its low bit, each
// refinement the next bit below. The decoder follows no order: its first DC scan of a component
// clears all of it, an AC first scan sets the coefficients it carries, a refinement adds its bit
// to whatever they hold. So a first scan of a coefficient already sent (a first DC scan after
// AC scans of the component, which djpeg takes without a warning, or an AC band sent again)
// would clear or overwrite what earlier scans sent, and a refinement of any bit but the next
// would add it where another belongs; djpeg warns of both as an inconsistent progression.
class JpegProgression {
public:
    // Why a scan of `band` of component `component` (0 to 3) does not continue what the scans
    // before it sent, or null; otherwise it is taken as sent.
    const char* Follow(unsigned component, const JpegScanBand& band);

private:
    static constexpr std::int8_t kNotSent = -1;
    static constexpr std::array<std::int8_t, 64> kNoneSent = [] {
        std::array<std::int8_t, 64> sent{};
        sent.fill(kNotSent);
        return sent;
    }();

    std::array<std::array<std::int8_t, 64>, 4> m_LowBit{kNoneSent, kNoneSent, kNoneSent, kNoneSent};
};

} // namespace orv::assets::loaders

// The successive-approximation order of JpegProgression.h.
#include "engine/assets/images/jpeg/JpegProgression.h"

namespace orv::assets::loaders {

// The whole band is checked before any entry is written, so a refused scan leaves the record
// untouched. The component must be below 4. For example, a DC first scan with low 1 records 1, and
// a refinement with high 1 and low 0 passes and records 0. A second such refinement then fails,
// because 0 differs from 1.
const char* JpegProgression::Follow(unsigned component, const JpegScanBand& band)
{
    std::array<std::int8_t, 64>& lowBit = m_LowBit[component];
    for (int k = band.start; k <= band.end; ++k) {
        const int sent = lowBit[static_cast<std::size_t>(k)];
        if (band.high == 0 && sent != kNotSent) {
            return "a progressive JPEG first scan sends coefficients of a component that an earlier scan sent";
        }
        if (band.high != 0 && sent != band.high) {
            return "a progressive JPEG refinement scan refines coefficients the scans before it did not send down "
                   "to the bit above";
        }
    }
    for (int k = band.start; k <= band.end; ++k) {
        lowBit[static_cast<std::size_t>(k)] = static_cast<std::int8_t>(band.low);
    }
    return nullptr;
}

} // namespace orv::assets::loaders

#include "engine/assets/meshes/ObjFacePlane.h"

#include <array>
#include <cmath>

namespace orv::assets::loaders {

namespace {

// A sum of doubles held exactly, as parts that do not overlap, the smallest first (Shewchuk's
// expansions): the sign of the sum is the sign of its largest part.
class ExactSum {
public:
    void Add(double value)
    {
        std::size_t kept = 0;
        for (std::size_t k = 0; k < m_Count; ++k) {
            // value + part exactly as a rounded sum and what rounding lost (Knuth's two-sum).
            const double sum = value + m_Parts[k];
            const double back = sum - value;
            const double lost = (value - (sum - back)) + (m_Parts[k] - back);
            if (lost != 0.0) {
                m_Parts[kept++] = lost;
            }
            value = sum;
        }
        if (value != 0.0) {
            m_Parts[kept++] = value;
        }
        m_Count = kept;
    }
    int Sign() const { return m_Count == 0 ? 0 : (m_Parts[m_Count - 1] > 0.0 ? 1 : -1); }

private:
    std::array<double, 13> m_Parts{};
    std::size_t m_Count = 0;
};

} // namespace

int ObjExactTurnSign(glm::dvec2 a, glm::dvec2 b, glm::dvec2 c)
{
    // The turn is a.x b.y - a.y b.x + b.x c.y - b.y c.x + c.x a.y - c.y a.x: each product is
    // its rounded value and what rounding lost, which a fused multiply-add gives exactly (where
    // the loss is no smaller than the least normal double), and their sum is held exactly.
    const double factors[6][2] = {{a.x, b.y}, {-a.y, b.x}, {b.x, c.y}, {-b.y, c.x}, {c.x, a.y}, {-c.y, a.x}};
    ExactSum sum;
    for (const auto& [x, y] : factors) {
        const double product = x * y;
        if (x != 0.0 && y != 0.0 && std::abs(product) < 0x1p-960) {
            return kUnsureTurn;
        }
        sum.Add(product);
        sum.Add(std::fma(x, y, -product));
    }
    return sum.Sign();
}

} // namespace orv::assets::loaders

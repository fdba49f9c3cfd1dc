#pragma once

#include <glm/vec2.hpp>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace orv::assets::loaders {

// Some corners of a face in its plane, found by the box they lie in. Each corner falls in one
// cell of a grid of square cells, 65,536 along the face's longer extent, and the corners are kept sorted by
// their cell's z-order (Morton) code, so that the cells of a box form few runs of the list: a
// walk over the box's code range jumps from each run to the next cell of the box (BIGMIN).
class ObjZOrderIndex {
public:
    // Indexes `members` (corner numbers into `points`); the grid spans all of `points`, which
    // must be finite.
    void Build(std::span<const glm::dvec2> points, std::span<const std::uint32_t> members);

    // Calls `visit(corner)` for every member whose cell meets the box [low, high] (and maybe
    // a few more), until it returns false. Returns the steps taken: entries read, and 8 a jump.
    template <class Visitor>
    std::uint64_t Visit(glm::dvec2 low, glm::dvec2 high, Visitor&& visit) const
    {
        const std::uint32_t lowCode = Code(low);
        const std::uint32_t highCode = Code(high);
        auto at = std::lower_bound(m_Entries.begin(), m_Entries.end(), std::uint64_t(lowCode) << 32);
        std::uint64_t steps = 1;
        int outside = 0; // entries outside the box in a row
        while (at != m_Entries.end() && (*at >> 32) <= highCode) {
            ++steps;
            const auto code = static_cast<std::uint32_t>(*at >> 32);
            if (s_InBox(code, lowCode, highCode)) {
                if (!visit(static_cast<std::uint32_t>(*at))) {
                    break;
                }
                outside = 0;
                ++at;
                continue;
            }
            // A few entries outside are stepped over; after them, the walk jumps.
            if (++outside < kStepsBeforeJump) {
                ++at;
                continue;
            }
            outside = 0;
            steps += kJumpSteps;
            const std::uint32_t next = s_NextInBox(code, lowCode, highCode);
            if (next <= code) {
                break;
            }
            at = std::lower_bound(at, m_Entries.end(), std::uint64_t(next) << 32);
        }
        return steps;
    }

    // Drops the members for which `drop(corner)` holds.
    template <class Drop>
    void DropIf(Drop&& drop)
    {
        std::erase_if(m_Entries, [&](std::uint64_t entry) { return drop(static_cast<std::uint32_t>(entry)); });
    }

    std::size_t Size() const { return m_Entries.size(); }

private:
    static constexpr int kStepsBeforeJump = 4;
    static constexpr std::uint64_t kJumpSteps = 8; // a jump costs about as much as 8 entries read

    std::uint32_t Code(glm::dvec2 point) const;
    static bool s_InBox(std::uint32_t code, std::uint32_t low, std::uint32_t high);
    static std::uint32_t s_NextInBox(std::uint32_t code, std::uint32_t low, std::uint32_t high);

    std::vector<std::uint64_t> m_Entries; // cell code << 32 | corner, ascending
    glm::dvec2 m_Origin{0.0};
    glm::dvec2 m_Scale{0.0};
};

} // namespace orv::assets::loaders

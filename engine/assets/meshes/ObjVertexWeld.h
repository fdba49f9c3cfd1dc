#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orv::assets::loaders {

// A corner of an OBJ face: its position, texture coordinate and normal indices into the
// parser's arrays (-1 where it has none).
struct ObjCorner {
    int position;
    int uv;
    int normal;
    bool operator==(const ObjCorner&) const = default;
};

// The vertices of an OBJ mesh, welded by their corners' index triples: each distinct triple is
// one vertex, numbered in the order it is first seen. The triples are hashed as
// p ^ ((n ^ (t << 10)) << 10) and kept in one table of open addressing, at most half full, so
// that a corner costs a read or two of one place in memory and nothing is allocated for it.
class ObjVertexWeld {
public:
    // `expected`: about how many vertices there will be (the table grows past it).
    explicit ObjVertexWeld(std::size_t expected);

    // The vertex of `corner` (a corner with a position), new when its triple is first seen.
    std::uint32_t Weld(const ObjCorner& corner)
    {
        for (std::size_t at = s_Hash(corner) >> m_Shift;; at = (at + 1) & m_Mask) {
            Slot& slot = m_Slots[at];
            if (slot.corner == corner) {
                return slot.vertex;
            }
            if (slot.corner.position == kEmpty) {
                return Add(slot, corner);
            }
        }
    }

    // Each vertex's corner, by vertex number.
    const std::vector<ObjCorner>& Vertices() const { return m_Vertices; }

private:
    static constexpr int kEmpty = -1;

    struct Slot {
        ObjCorner corner;
        std::uint32_t vertex;
    };

    // The triple's hash, spread over all 64 bits (Fibonacci hashing), so that its top bits
    // pick the slot.
    static std::uint64_t s_Hash(const ObjCorner& corner)
    {
        const auto p = static_cast<std::uint64_t>(static_cast<std::int64_t>(corner.position));
        const auto t = static_cast<std::uint64_t>(static_cast<std::int64_t>(corner.uv));
        const auto n = static_cast<std::uint64_t>(static_cast<std::int64_t>(corner.normal));
        return (p ^ ((n ^ (t << 10)) << 10)) * 0x9E3779B97F4A7C15ull;
    }

    std::uint32_t Add(Slot& slot, const ObjCorner& corner);
    void Resize(std::size_t capacity);

    std::vector<Slot> m_Slots;
    std::vector<ObjCorner> m_Vertices;
    std::size_t m_Mask = 0;
    int m_Shift = 64;
};

} // namespace orv::assets::loaders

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
// one vertex, numbered in the order it is first seen. The triples are kept in one table of open
// addressing, at most half full, so that a corner costs a read or two of the table and one of
// its vertex's triple, and nothing is allocated for it. A triple's place is a hash keyed per
// process from a random seed, its three indices mixed in by a full 64-bit mixer, so that no file
// can choose triples that fall in one run of the table (which would cost each new vertex a walk
// along all of it). A place holds the top half of its triple's hash and its vertex number, 8
// bytes: the table starts small and doubles as vertices come, each place moved by its hash's
// top bits, so that it holds 16 to 32 bytes a vertex (48 while it doubles) however many
// positions or corners the file has.
class ObjVertexWeld {
public:
    // `expected`: about how many vertices there will be, at most the file's corners (room is
    // set aside for their triples; the table grows with the vertices).
    explicit ObjVertexWeld(std::size_t expected);

    // The vertex of `corner` (a corner with a position), new when its triple is first seen.
    std::uint32_t Weld(const ObjCorner& corner)
    {
        const std::uint64_t hash = Hash(corner);
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        for (std::size_t at = hash >> m_Shift;; at = (at + 1) & m_Mask) {
            ++m_Probes;
            const Slot slot = m_Slots[at];
            if (slot.vertex == kEmpty) {
                return Add(at, tag, corner);
            }
            if (slot.tag == tag && m_Vertices[slot.vertex] == corner) {
                return slot.vertex;
            }
        }
    }

    // Each vertex's corner, by vertex number.
    const std::vector<ObjCorner>& Vertices() const { return m_Vertices; }

    // The places of the table read so far, by Weld and by the table's growth.
    std::uint64_t Probes() const { return m_Probes; }

private:
    // No vertex: 2^32 - 1, past the numbers of the most vertices 32-bit indices reach.
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;

    struct Slot {
        std::uint32_t tag;    // the hash's top 32 bits, whose top bits are the slot's place
        std::uint32_t vertex; // or kEmpty
    };

    // A full 64-bit mixer (MurmurHash3's finaliser): each input bit reaches every output bit.
    static std::uint64_t s_Mix(std::uint64_t x)
    {
        x = (x ^ (x >> 33)) * 0xFF51AFD7ED558CCDull;
        x = (x ^ (x >> 33)) * 0xC4CEB9FE1A85EC53ull;
        return x ^ (x >> 33);
    }

    // The triple's hash: its position and texture coordinate as one 64-bit word with the key,
    // mixed, then its normal, mixed; its top bits pick the slot.
    std::uint64_t Hash(const ObjCorner& corner) const
    {
        const std::uint64_t positionAndUv =
            std::uint64_t(static_cast<std::uint32_t>(corner.position)) << 32 | static_cast<std::uint32_t>(corner.uv);
        return s_Mix(s_Mix(positionAndUv ^ m_Key) ^ static_cast<std::uint32_t>(corner.normal));
    }

    std::uint32_t Add(std::size_t at, std::uint32_t tag, const ObjCorner& corner);
    void Resize(int bits);

    std::uint64_t m_Key;
    std::vector<Slot> m_Slots;
    std::vector<ObjCorner> m_Vertices;
    std::size_t m_Mask = 0;
    int m_Shift = 64;
    std::uint64_t m_Probes = 0;
};

} // namespace orv::assets::loaders

#include "engine/assets/meshes/ObjVertexWeld.h"

#include <random>

#include <sys/random.h>

namespace orv::assets::loaders {

namespace {

// The hash's key: drawn once a process, from the kernel's random source (the C++ library's
// where that fails).
std::uint64_t s_ProcessKey()
{
    static const std::uint64_t key = [] {
        std::uint64_t drawn = 0;
        if (getrandom(&drawn, sizeof(drawn), 0) != static_cast<ssize_t>(sizeof(drawn))) {
            std::random_device device;
            drawn = std::uint64_t(device()) << 32 | device();
        }
        return drawn;
    }();
    return key;
}

// The table's first size: 2^4 places.
constexpr int kFirstBits = 4;

} // namespace

ObjVertexWeld::ObjVertexWeld(std::size_t expected) : m_Key(s_ProcessKey())
{
    m_Vertices.reserve(expected);
    Resize(kFirstBits);
}

std::uint32_t ObjVertexWeld::Add(std::size_t at, std::uint32_t tag, const ObjCorner& corner)
{
    const std::size_t vertex = m_Vertices.size();
    m_Vertices.push_back(corner);
    // A vertex past 32-bit numbers is counted, not kept: a mesh of so many is refused.
    if (vertex >= kEmpty) {
        return kEmpty;
    }
    m_Slots[at] = Slot{tag, static_cast<std::uint32_t>(vertex)};
    if (2 * m_Vertices.size() > m_Slots.size()) {
        Resize(64 - m_Shift + 1);
    }
    return static_cast<std::uint32_t>(vertex);
}

void ObjVertexWeld::Resize(int bits)
{
    std::vector<Slot> slots(std::size_t(1) << bits, Slot{0, kEmpty});
    const std::size_t mask = slots.size() - 1;
    for (const Slot& slot : m_Slots) {
        if (slot.vertex == kEmpty) {
            continue;
        }
        // The place is the hash's top bits: its tag's, up to 2^32 places.
        std::size_t at = bits <= 32 ? slot.tag >> (32 - bits) : Hash(m_Vertices[slot.vertex]) >> (64 - bits);
        for (++m_Probes; slots[at].vertex != kEmpty; ++m_Probes) {
            at = (at + 1) & mask;
        }
        slots[at] = slot;
    }
    m_Slots = std::move(slots);
    m_Mask = mask;
    m_Shift = 64 - bits;
}

} // namespace orv::assets::loaders

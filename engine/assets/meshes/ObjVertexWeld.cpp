#include "engine/assets/meshes/ObjVertexWeld.h"

#include <bit>
#include <random>

namespace orv::assets::loaders {

namespace {

// The hash's key: drawn once a process, from the system's random source.
std::uint64_t s_ProcessKey()
{
    static const std::uint64_t key = [] {
        std::random_device device;
        return std::uint64_t(device()) << 32 | device();
    }();
    return key;
}

} // namespace

ObjVertexWeld::ObjVertexWeld(std::size_t expected) : m_Key(s_ProcessKey())
{
    m_Vertices.reserve(expected);
    Resize(std::bit_ceil(2 * expected + 16));
}

std::uint32_t ObjVertexWeld::Add(Slot& slot, const ObjCorner& corner)
{
    const auto vertex = static_cast<std::uint32_t>(m_Vertices.size());
    m_Vertices.push_back(corner);
    slot = Slot{corner, vertex};
    if (2 * m_Vertices.size() > m_Slots.size()) {
        Resize(2 * m_Slots.size());
    }
    return vertex;
}

void ObjVertexWeld::Resize(std::size_t capacity)
{
    m_Slots.assign(capacity, Slot{ObjCorner{kEmpty, kEmpty, kEmpty}, 0});
    m_Mask = capacity - 1;
    m_Shift = 64 - std::countr_zero(capacity);
    for (std::size_t vertex = 0; vertex < m_Vertices.size(); ++vertex) {
        std::size_t at = Hash(m_Vertices[vertex]) >> m_Shift;
        for (++m_Probes; m_Slots[at].corner.position != kEmpty; ++m_Probes) {
            at = (at + 1) & m_Mask;
        }
        m_Slots[at] = Slot{m_Vertices[vertex], static_cast<std::uint32_t>(vertex)};
    }
}

} // namespace orv::assets::loaders

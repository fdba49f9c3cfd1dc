/*
 * Keeps materials by name next to a name-to-index map, and flattens both into the byte table that
 * the GPU side uploads. Add gives each new name the next index; GetIndex can also reserve indices
 * for unknown names, which resolve to entry 0. BuildTableBytes writes one 128-byte entry per
 * index, made of four 32-byte channel records, and fills indices that no material holds with gap
 * records. Reset restores the single "default" entry at index 0.
 */
#include "engine/assets/MaterialLibrary.h"

#include "engine/gpu/Buffer.h"

#include <algorithm>
#include <cstring>

namespace orv::assets {

namespace {

// One 32-byte channel record: value xyz, a zero word, the texture index, 12 padding bytes.
void WriteChannel(std::byte* record, const glm::vec3& value, std::int32_t textureIndex, std::byte padding)
{
    const float xyz[3] = {value.x, value.y, value.z};
    std::memcpy(record, xyz, sizeof(xyz));
    std::memset(record + 12, 0, 4);
    std::memcpy(record + 16, &textureIndex, sizeof(textureIndex));
    // Gap records pass 0xFF padding and real materials pass 0, so the two can be told apart in the
    // table.
    std::memset(record + 20, static_cast<int>(padding), 12);
}

Material MakeDefaultMaterial()
{
    Material material;
    material.baseColor.value = {1.0f, 1.0f, 1.0f};
    material.metalRough.value = {0.0f, 0.15f, 0.0f};
    material.normal.value = {0.0f, 0.0f, 1.0f};
    material.emissive.value = {0.0f, 0.0f, 0.0f};
    // Emissive stays black, so the default material gives off no light.
    material.registered = true;
    return material;
}

} // namespace

MaterialLibrary::MaterialLibrary() : m_Materials(8), m_Indices(8)
{
    m_Materials.max_load_factor(1.0f);
    m_Indices.max_load_factor(1.0f);
    // m_Indices is empty here, so Add gives "default" index 0 and leaves the library dirty.
    Reset();
}

MaterialLibrary::~MaterialLibrary() = default;

void MaterialLibrary::Reset()
{
    // Both maps must be empty before Add so that "default" is counted as index 0.
    m_Materials.clear();
    m_Indices.clear();
    Add("default", MakeDefaultMaterial());
}

bool MaterialLibrary::Contains(std::string_view name) const
{
    return m_Materials.find(name) != m_Materials.end();
}

std::int32_t MaterialLibrary::GetIndex(std::string_view name)
{
    if (const auto it = m_Indices.find(name); it != m_Indices.end()) {
        return it->second;
    }
    // Growing m_Indices raises the next Add's index. Example: with only "default", GetIndex("x")
    // returns 0 and Add("y") then returns 2, so index 1 becomes a gap entry.
    m_Indices.emplace(std::string(name), 0);
    return 0;
}

Material& MaterialLibrary::Get(std::string_view name)
{
    if (const auto it = m_Materials.find(name); it != m_Materials.end()) {
        return it->second;
    }
    // A material made here has no index and never reaches the table, and the library is not marked
    // dirty.
    return m_Materials.emplace(std::string(name), Material{}).first->second;
}

std::int32_t MaterialLibrary::Add(std::string_view name, const Material& material)
{
    // For a new name, this is the number of names registered so far, reserved unknown names
    // included.
    const auto index = static_cast<std::int32_t>(m_Indices.size());
    m_Materials.insert_or_assign(std::string(name), material);
    m_Indices.insert_or_assign(std::string(name), index);
    m_Dirty = true;
    return index;
}

std::vector<std::byte> MaterialLibrary::BuildTableBytes() const
{
    std::vector<std::byte> table;
    BuildTableBytes(table);
    return table;
}

void MaterialLibrary::BuildTableBytes(std::vector<std::byte>& table) const
{
    // Example: indices 0 and 2 give count 3, a table of 384 bytes.
    std::int32_t greatest = 0;
    for (const auto& [name, index] : m_Indices) {
        greatest = std::max(greatest, index);
    }
    const std::size_t count = static_cast<std::size_t>(greatest) + 1;
    table.assign(count * kEntrySize, std::byte{0});
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t channel = 0; channel < 4; ++channel) {
            // Every entry starts as a gap; the loop below overwrites only the indices that real
            // materials hold.
            WriteChannel(table.data() + i * kEntrySize + channel * kChannelSize, glm::vec3(0.0f), -1, std::byte{0xFF});
        }
    }
    // Index 0 belongs to "default"; other names at 0 are unknown names GetIndex entered, and
    // a material made by Get without Add has no index: neither may overwrite an entry.
    for (const auto& [name, index] : m_Indices) {
        const auto found = m_Materials.find(name);
        if (found == m_Materials.end() || (index == 0 && name != "default")) {
            continue;
        }
        const Material& material = found->second;
        // Entries sit at index × 128 bytes, with channels at 32-byte steps in the order baseColor,
        // metalRough, normal, emissive.
        std::byte* entry = table.data() + static_cast<std::size_t>(index) * kEntrySize;
        const MaterialChannel* channels[4] = {&material.baseColor, &material.metalRough, &material.normal,
                                              &material.emissive};
        for (std::size_t channel = 0; channel < 4; ++channel) {
            WriteChannel(entry + channel * kChannelSize, channels[channel]->value, channels[channel]->textureIndex,
                         std::byte{0});
        }
    }
}

} // namespace orv::assets

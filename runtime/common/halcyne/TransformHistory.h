#pragma once

// The previous frame's transform of every mesh submission, found by (instance, id) for the
// motion vectors. An open-addressing table that keeps its storage from frame to frame, so
// that a frame of submissions costs no allocation once the table has grown to the frame's
// count (an instancing node may submit tens of thousands of instances).

#include "runtime/common/halcyne/SceneRecords.h"

#include <glm/mat4x4.hpp>

#include <cstdint>
#include <span>
#include <vector>

namespace tarnel::common::halcyne {

class TransformHistory {
public:
    // Replaces the table with these submissions; of several with one key the last one counts.
    void Assign(std::span<const orv::render::MeshSubmission> submissions);
    void Clear();
    // The transform kept for the key, or null.
    const glm::mat4* Find(const InstanceKey& key) const;
    std::size_t Size() const { return m_Transforms.size(); }

private:
    struct Slot {
        InstanceKey key;
        std::uint32_t stamp = 0; // the slot is taken when it equals the table's stamp
        std::uint32_t entry = 0; // index into m_Transforms
    };
    // At least twice as many slots as keys (a power of two), all free.
    void m_Prepare(std::size_t keys);

    std::vector<Slot> m_Slots;
    std::vector<glm::mat4> m_Transforms;
    std::uint32_t m_Stamp = 0;
};

} // namespace tarnel::common::halcyne

/*
 * A linear-probing table over power-of-two slots, with the transforms packed separately in
 * first-seen key order. Assign frees every slot by advancing the stamp in m_Prepare, then inserts
 * or overwrites each key; Find walks the same probe sequence.
 */
#include "runtime/common/halcyne/TransformHistory.h"

#include <algorithm>
#include <bit>

namespace tarnel::common::halcyne {

void TransformHistory::m_Prepare(std::size_t keys)
{
    // For example 10 keys give max(20, 16) = 20, rounded up to 32 slots; at most half are taken,
    // so every probe reaches a free slot.
    const std::size_t wanted = std::bit_ceil(std::max<std::size_t>(keys * 2, 16));
    if (m_Slots.size() < wanted) {
        // Fresh slots carry stamp 0, and the increment below makes the stamp 1, so all of them
        // start free.
        m_Slots.assign(wanted, Slot{});
        m_Stamp = 0;
    }
    // A new stamp frees every slot at once; when it wraps around, the slots are cleared.
    if (++m_Stamp == 0) {
        for (Slot& slot : m_Slots) {
            slot.stamp = 0;
        }
        m_Stamp = 1;
    }
    m_Transforms.clear();
}

void TransformHistory::Assign(std::span<const orv::render::MeshSubmission> submissions)
{
    m_Prepare(submissions.size());
    const std::size_t mask = m_Slots.size() - 1;
    for (const orv::render::MeshSubmission& submission : submissions) {
        const InstanceKey key{submission.instance, submission.id};
        for (std::size_t i = HashInstanceKey(key) & mask;; i = (i + 1) & mask) {
            Slot& slot = m_Slots[i];
            if (slot.stamp != m_Stamp) {
                slot = {key, m_Stamp, static_cast<std::uint32_t>(m_Transforms.size())};
                m_Transforms.push_back(submission.transform);
                break;
            }
            if (slot.key == key) {
                m_Transforms[slot.entry] = submission.transform;
                break;
            }
        }
    }
}

void TransformHistory::Clear()
{
    m_Prepare(0);
}

const glm::mat4* TransformHistory::Find(const InstanceKey& key) const
{
    if (m_Slots.empty()) {
        return nullptr;
    }
    const std::size_t mask = m_Slots.size() - 1;
    for (std::size_t i = HashInstanceKey(key) & mask;; i = (i + 1) & mask) {
        const Slot& slot = m_Slots[i];
        // Keys are never removed within one stamp, so a free slot ends this key's probe chain.
        if (slot.stamp != m_Stamp) {
            return nullptr;
        }
        if (slot.key == key) {
            return &m_Transforms[slot.entry];
        }
    }
}

} // namespace tarnel::common::halcyne

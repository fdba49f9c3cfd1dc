/*
 * Adapts a backend to DeserializerBase so the base's project reader runs over it: each virtual
 * read forwards to a backend the wrapper builds on the heap from its constructor arguments and
 * owns.
 */
#pragma once

#include "runtime/data/DeserializerBase.h"

#include <memory>
#include <utility>

namespace tarnel::data {

// Forwards the five token reads to a backend it owns.
template <typename Backend>
struct Deserializer final : DeserializerBase {
    template <typename... Args>
    explicit Deserializer(Args&&... args) : m_Backend(std::make_unique<Backend>(std::forward<Args>(args)...))
    {}

    void ReadBool(bool& value) override { m_Backend->ReadBool(value); }
    void ReadInt32(std::int32_t& value) override { m_Backend->ReadInt32(value); }
    void ReadUInt64(std::uint64_t& value) override { m_Backend->ReadUInt64(value); }
    void ReadFloat(float& value) override { m_Backend->ReadFloat(value); }
    void ReadString(std::string& value) override { m_Backend->ReadString(value); }

    std::uint64_t RemainingBytes() override
    {
        // Without a backend RemainingBytes, the base's maximum leaves m_ReadCount's size check
        // unable to refuse any count.
        if constexpr (requires(Backend & b) { b.RemainingBytes(); }) {
            return m_Backend->RemainingBytes();
        } else {
            return DeserializerBase::RemainingBytes();
        }
    }

private:
    std::unique_ptr<Backend> m_Backend;
};

} // namespace tarnel::data

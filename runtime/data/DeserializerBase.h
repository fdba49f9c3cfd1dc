#pragma once

#include <cstdint>
#include <string>

namespace tarnel::data {

// Typed token reader the project file is read through. The stream carries no type tags:
// the caller asks for exactly the sequence of tokens the writer produced.
//
// Objects are owned and destroyed by their concrete type (no virtual destructor).
struct DeserializerBase {
    virtual void ReadBool(bool& value) = 0;
    virtual void ReadInt32(std::int32_t& value) = 0;
    virtual void ReadUInt64(std::uint64_t& value) = 0;
    virtual void ReadFloat(float& value) = 0;
    virtual void ReadString(std::string& value) = 0;

protected:
    DeserializerBase() = default;
    DeserializerBase(const DeserializerBase&) = default;
    DeserializerBase& operator=(const DeserializerBase&) = default;
    ~DeserializerBase() = default;
};

} // namespace tarnel::data

/*
 * Provides name-based access to reflected layouts: it maps matrix shapes to value types, strips
 * layout suffixes, looks up members and produces bounds-checked fields. ShaderStruct and
 * ShaderStructView both resolve members through FieldOf. FieldOf gives each field the bytes
 * remaining from the member's offset to the end of the structure, and the field checks every read
 * and write against that count.
 */
#include "engine/gpu/ShaderStruct.h"

#include <fmt/format.h>

#include <array>
#include <stdexcept>

namespace orv::gpu {

EShaderValueType MatrixValueType(std::uint32_t columns, std::uint32_t rows) noexcept
{
    using T = EShaderValueType;
    if (columns == rows) {
        switch (columns) {
        case 2:
            return T::Float2x2;
        case 3:
            return T::Float3x3;
        case 4:
            return T::Float4x4;
        default:
            return T::Unsupported;
        }
    }
    switch (rows) {
    case 2:
        // For example, 4 columns of 2 rows gives Float4x2, while 2 columns of 2 rows was already
        // handled above as Float2x2.
        return columns == 3 ? T::Float3x2 : columns == 4 ? T::Float4x2 : T::Unsupported;
    case 3:
        return columns == 2 ? T::Float2x3 : columns == 4 ? T::Float4x3 : T::Unsupported;
    case 4:
        return columns == 2 ? T::Float2x4 : columns == 3 ? T::Float3x4 : T::Unsupported;
    default:
        return T::Unsupported;
    }
}

std::string RemoveLayoutSuffix(std::string_view name)
{
    static constexpr std::array<std::string_view, 3> kSuffixes = {"_natural", "_std430", "_std140"};
    // Only one suffix is removed: "Light_std140_std430" becomes "Light_std140".
    for (const auto suffix : kSuffixes) {
        if (name.ends_with(suffix)) {
            return std::string(name.substr(0, name.size() - suffix.size()));
        }
    }
    return std::string(name);
}

const ShaderStructMember* ShaderStructDesc::FindMember(std::string_view memberName) const
{
    // This is a linear search, so when filler members repeat a name, only the first is reachable.
    for (const auto& member : members) {
        if (member.name == memberName) {
            return &member;
        }
    }
    return nullptr;
}

ShaderStruct ShaderStructDesc::Instantiate() const
{
    // The description is copied, so the instance does not depend on this object's lifetime. Nested
    // structDesc pointers are still shared with the original.
    return ShaderStruct(std::make_shared<const ShaderStructDesc>(*this));
}

void ShaderStructField::CheckFits(std::size_t size) const
{
    // For example, writing a 16-byte float4 to a member at offset 60 of a 64-byte structure has
    // only 4 bytes available and throws.
    if (size > m_Available) {
        throw std::out_of_range(fmt::format("ShaderStruct: a {}-byte value at member '{}' (offset {}) reaches past the "
                                            "end of the structure",
                                            size, m_Member->name, m_Member->offset));
    }
}

namespace {

ShaderStructField FieldOf(const ShaderStructDesc& desc, std::span<std::uint8_t> bytes, std::string_view memberName)
{
    const auto* member = desc.FindMember(memberName);
    if (!member) {
        throw std::out_of_range(fmt::format("ShaderStruct: '{}' has no member '{}'", desc.name, memberName));
    }
    // An offset equal to the size passes this check and yields a field with 0 bytes available, so
    // any read or write of it fails in CheckFits.
    if (member->offset > bytes.size()) {
        throw std::out_of_range(
            fmt::format("ShaderStruct: member '{}' of '{}' lies past the end of the structure", memberName, desc.name));
    }
    return ShaderStructField(bytes.data() + member->offset, bytes.size() - member->offset, *member);
}

} // namespace

ShaderStructView::ShaderStructView(const ShaderStructDesc& desc, std::span<std::uint8_t> bytes)
    : m_Desc(&desc), m_Bytes(bytes)
{
    if (bytes.size() < desc.size) {
        throw std::out_of_range(
            fmt::format("ShaderStruct: {} bytes cannot hold '{}' ({} bytes)", bytes.size(), desc.name, desc.size));
    }
    // The span is trimmed to the structure, so fields cannot reach into neighbouring bytes of a
    // larger buffer.
    m_Bytes = bytes.first(desc.size);
}

ShaderStructView ShaderStructView::Element(const ShaderStructDesc& desc, std::span<std::uint8_t> array,
                                           std::size_t index)
{
    // With 100 bytes and a 32-byte structure, count is 3: index 3 throws and the trailing 4 bytes
    // are never used. A size of 0 makes every index throw instead of dividing by zero.
    const std::size_t count = desc.size == 0 ? 0 : array.size() / desc.size;
    if (index >= count) {
        throw std::out_of_range(
            fmt::format("ShaderStruct: element {} of '{}' is past the end of an array of {}", index, desc.name, count));
    }
    return ShaderStructView(desc, array.subspan(index * desc.size, desc.size));
}

ShaderStructField ShaderStructView::operator[](std::string_view memberName) const
{
    return FieldOf(*m_Desc, m_Bytes, memberName);
}

// A null description gives an instance with no bytes, whose operator[] always throws.
ShaderStruct::ShaderStruct(std::shared_ptr<const ShaderStructDesc> description)
    : desc(std::move(description)), data(desc ? desc->size : 0, 0)
{}

ShaderStructField ShaderStruct::operator[](std::string_view memberName)
{
    if (!desc) {
        throw std::out_of_range(fmt::format("ShaderStruct: an empty structure has no member '{}'", memberName));
    }
    return FieldOf(*desc, data, memberName);
}

} // namespace orv::gpu

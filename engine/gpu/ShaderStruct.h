#pragma once

// CPU-side layouts of the data blocks shaders declare. Each push-constant block and
// storage-buffer record of a shader module is described by its reflected byte layout; host
// code makes a zero-filled copy of a block and fills it member by member by name, so shader
// and host always agree on offsets, whatever layout rules the shader compiler applied.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace orv::gpu {

// Value type of a member. Matrices are Float<C>x<R>: C columns of R rows each.
enum class EShaderValueType : std::uint32_t {
    Bool = 0,
    Bool2 = 1,
    Bool3 = 2,
    Bool4 = 3,
    Int = 4,
    Int2 = 5,
    Int3 = 6,
    Int4 = 7,
    UInt = 8,
    UInt2 = 9,
    UInt3 = 10,
    UInt4 = 11,
    Float = 12,
    Float2 = 13,
    Float3 = 14,
    Float4 = 15,
    Float2x2 = 16,
    Float3x3 = 17,
    Float4x4 = 18,
    Float3x2 = 19,
    Float4x2 = 20,
    Float2x3 = 21,
    Float4x3 = 22,
    Float2x4 = 23,
    Float3x4 = 24,
    Struct = 25,
    Pointer = 26,
    Unsupported = 27,
};

// The matrix type of `columns` columns of `rows` rows; Unsupported for other shapes.
EShaderValueType MatrixValueType(std::uint32_t columns, std::uint32_t rows) noexcept;

// A structure name without its layout suffix: the first of "_natural", "_std430" and
// "_std140" the name ends with is cut off; a name ending in none of them is unchanged.
std::string RemoveLayoutSuffix(std::string_view name);

struct ShaderStructDesc;
class ShaderStruct;

struct ShaderStructMember {
    std::string name;         // as declared (filler members included); empty when unnamed
    std::uint32_t offset = 0; // from the start of the enclosing structure
    std::uint32_t size = 0;   // in bytes; 8 for a pointer
    EShaderValueType type = EShaderValueType::Unsupported;
    std::uint32_t arrayCount = 0;  // 0: not an array, or a run-time sized array
    std::uint32_t arrayStride = 0; // 0 when not an array
    bool isPointer = false;        // a device address of a buffer
    bool isMatrixStorage = false;  // a matrix stored as an array of column vectors
    // The pointed-to or contained structure, or the array's element structure.
    std::shared_ptr<ShaderStructDesc> structDesc;
};

struct ShaderStructDesc {
    std::string name; // without the layout suffix
    std::uint32_t size = 0;
    std::vector<ShaderStructMember> members; // in declaration order

    // The first member of that name, or null.
    const ShaderStructMember* FindMember(std::string_view memberName) const;
    // A zero-filled instance over a new shared copy of this description.
    ShaderStruct Instantiate() const;
};

// One member of an instance, reached by name: where its bytes are and what it is. Valid
// while the bytes it points into are neither freed nor reallocated and the description it
// comes from lives (an instance keeps its own description alive).
class ShaderStructField {
public:
    ShaderStructField(std::uint8_t* bytes, std::size_t available, const ShaderStructMember& member)
        : m_Bytes(bytes), m_Available(available), m_Member(&member)
    {}

    // Copies the bytes of `value` to the member's place. The size is not checked against
    // the member's type; a value reaching past the end of the structure is refused with
    // std::out_of_range naming the member.
    template <typename T>
    ShaderStructField& operator=(const T& value)
    {
        static_assert(std::is_trivially_copyable_v<T>, "ShaderStruct members take trivially copyable values");
        CheckFits(sizeof(T));
        std::memcpy(m_Bytes, &value, sizeof(T));
        return *this;
    }

    // The member's first sizeof(T) bytes as a T (the same bounds check as assignment).
    template <typename T>
    T Get() const
    {
        static_assert(std::is_trivially_copyable_v<T>, "ShaderStruct members hold trivially copyable values");
        CheckFits(sizeof(T));
        T value;
        std::memcpy(&value, m_Bytes, sizeof(T));
        return value;
    }

    std::uint8_t* Data() const { return m_Bytes; }
    const ShaderStructMember& Member() const { return *m_Member; }

private:
    void CheckFits(std::size_t size) const;

    std::uint8_t* m_Bytes;
    std::size_t m_Available; // bytes from m_Bytes to the end of the structure
    const ShaderStructMember* m_Member;
};

// One structure laid over bytes owned elsewhere, for example element i of an array of
// records that is uploaded as a whole.
class ShaderStructView {
public:
    // `bytes` must hold at least desc.size bytes (std::out_of_range otherwise).
    ShaderStructView(const ShaderStructDesc& desc, std::span<std::uint8_t> bytes);
    // Element `index` of an array of such structures packed `desc.size` bytes apart;
    // std::out_of_range when the element does not lie wholly inside `array`.
    static ShaderStructView Element(const ShaderStructDesc& desc, std::span<std::uint8_t> array, std::size_t index);

    // The named member; std::out_of_range naming it when the structure has no such member.
    ShaderStructField operator[](std::string_view memberName) const;

    const ShaderStructDesc& Desc() const { return *m_Desc; }
    std::span<std::uint8_t> Bytes() const { return m_Bytes; }

private:
    const ShaderStructDesc* m_Desc;
    std::span<std::uint8_t> m_Bytes;
};

// A CPU instance of one structure: exactly desc->size bytes, zero at creation. Copyable and
// movable like its two members.
class ShaderStruct {
public:
    ShaderStruct() = default;
    explicit ShaderStruct(std::shared_ptr<const ShaderStructDesc> description);

    // The named member; std::out_of_range naming it when the structure has no such member.
    ShaderStructField operator[](std::string_view memberName);

    const std::uint8_t* Data() const { return data.data(); }
    std::uint32_t Size() const { return static_cast<std::uint32_t>(data.size()); }

    std::shared_ptr<const ShaderStructDesc> desc;
    std::vector<std::uint8_t> data;
};

} // namespace orv::gpu

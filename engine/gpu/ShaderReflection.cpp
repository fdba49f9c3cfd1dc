// Struct descriptions from SPIR-V through SPIRV-Cross's C interface.
//
// SPIRV-Cross lists only the resources of its current entry point (every global of a
// SPIR-V 1.4+ module belongs to some entry point's interface), so every entry point is
// walked and the blocks are merged by variable id.
#include "engine/gpu/detail/ShaderReflection.h"

#include <spirv_cross/spirv_cross_c.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <unordered_set>

namespace orv::gpu::detail {
namespace {

// This is the first word of every SPIR-V module. LooksLikeSpirv compares it in host byte order, so
// a byte-swapped module is refused.
constexpr std::uint32_t kSpirvMagic = 0x07230203;

bool IsFloat(spvc_basetype t)
{
    return t == SPVC_BASETYPE_FP16 || t == SPVC_BASETYPE_FP32 || t == SPVC_BASETYPE_FP64;
}

// Every width counts, and neither caller looks at the width: an int64 member is reported as Int
// and named "int".
bool IsSigned(spvc_basetype t)
{
    return t == SPVC_BASETYPE_INT8 || t == SPVC_BASETYPE_INT16 || t == SPVC_BASETYPE_INT32 || t == SPVC_BASETYPE_INT64;
}

bool IsUnsigned(spvc_basetype t)
{
    return t == SPVC_BASETYPE_UINT8 || t == SPVC_BASETYPE_UINT16 || t == SPVC_BASETYPE_UINT32 ||
           t == SPVC_BASETYPE_UINT64;
}

// The name of a type that has none: its component type, then its vector and matrix shape.
std::string SynthesizedTypeName(spvc_type type)
{
    const auto base = spvc_type_get_basetype(type);
    std::string name;
    if (base == SPVC_BASETYPE_VOID) {
        name = "void";
    } else if (base == SPVC_BASETYPE_BOOLEAN) {
        name = "bool";
    } else if (IsSigned(base)) {
        name = "int";
    } else if (IsUnsigned(base)) {
        name = "uint";
    } else if (IsFloat(base)) {
        name = "float";
    } else {
        // Structures and every other base type get an empty name, which NestedName returns
        // unchanged.
        return {};
    }
    // For a float vector of size 4 with one column, the result is "float4"; for a plain uint
    // scalar it is "uint".
    const auto vectorSize = spvc_type_get_vector_size(type);
    const auto columns = spvc_type_get_columns(type);
    if (vectorSize > 1) {
        name += std::to_string(vectorSize);
    }
    if (columns > 1) {
        name += fmt::format("{}x{}", columns, vectorSize);
    }
    return name;
}

// Builds ShaderStructDesc trees from SPIR-V struct types through one compiler handle, which it
// neither owns nor frees. Its only state is m_PointeeStack, which is non-empty only while a
// pointee is being described.
class Reflector {
public:
    explicit Reflector(spvc_compiler compiler) : m_Compiler(compiler) {}

    // A top-level description of a block of the given struct type.
    std::shared_ptr<ShaderStructDesc> Block(spvc_type_id structId, std::string name)
    {
        const auto type = spvc_compiler_get_type_handle(m_Compiler, structId);
        auto desc = std::make_shared<ShaderStructDesc>();
        desc->name = std::move(name);
        std::size_t size = 0;
        // If SPIRV-Cross cannot size the struct, the description keeps size 0.
        if (spvc_compiler_get_declared_struct_size(m_Compiler, type, &size) == SPVC_SUCCESS) {
            desc->size = static_cast<std::uint32_t>(size);
        }
        desc->members = Members(structId);
        return desc;
    }

    std::string TypeName(spvc_type_id id) const
    {
        const char* name = spvc_compiler_get_name(m_Compiler, id);
        return name ? std::string(name) : std::string();
    }

    std::size_t MemberCount(spvc_type_id structId) const
    {
        const auto type = spvc_compiler_get_type_handle(m_Compiler, structId);
        // Non-struct types count as having no members. Callers use this to skip empty blocks and
        // to decide whether a nested description is worth building.
        return spvc_type_get_basetype(type) == SPVC_BASETYPE_STRUCT ? spvc_type_get_num_member_types(type) : 0;
    }

private:
    spvc_type Type(spvc_type_id id) const { return spvc_compiler_get_type_handle(m_Compiler, id); }

    static bool IsPointer(spvc_type type)
    {
        // Only pointers into physical storage buffers (buffer device addresses) are treated as
        // pointers.
        return spvc_type_get_storage_class(type) == SpvStorageClassPhysicalStorageBuffer;
    }

    static bool IsArray(spvc_type type) { return spvc_type_get_num_array_dimensions(type) > 0; }

    // The outermost array dimension (0 for a run-time sized array or a specialisation constant).
    static std::uint32_t FirstDimension(spvc_type type)
    {
        const auto count = spvc_type_get_num_array_dimensions(type);
        // A non-literal outermost dimension gives 0, the same as no array at all. Inner dimensions
        // of a multi-dimensional array are never reported.
        if (count == 0 || !spvc_type_array_dimension_is_literal(type, count - 1)) {
            return 0;
        }
        return spvc_type_get_array_dimension(type, count - 1);
    }

    static bool IsFloatVector(spvc_type type)
    {
        // Requiring one column excludes matrices, and requiring a vector size above 1 excludes
        // scalars. What is left is the column-vector shape of a stored matrix.
        return IsFloat(spvc_type_get_basetype(type)) && spvc_type_get_vector_size(type) > 1 &&
               spvc_type_get_columns(type) == 1;
    }

    // The value type of a type, arrays taken as their element.
    static EShaderValueType ValueType(spvc_type type)
    {
        using T = EShaderValueType;
        // This is checked before the struct test. Member relies on a pointer to a structure also
        // reporting a struct base type when it describes the pointee.
        if (IsPointer(type)) {
            return T::Pointer;
        }
        const auto base = spvc_type_get_basetype(type);
        if (base == SPVC_BASETYPE_STRUCT) {
            return T::Struct;
        }
        const auto vectorSize = spvc_type_get_vector_size(type);
        const auto columns = spvc_type_get_columns(type);
        if (columns > 1) {
            return MatrixValueType(columns, vectorSize);
        }
        // Each scalar kind starts a run of four enum values. A float vector of size 3 maps to
        // Float (12) + 3 - 1 = 14, which is Float3.
        const auto pick = [&](T first) { return static_cast<T>(static_cast<std::uint32_t>(first) + vectorSize - 1); };
        // Vector sizes outside 1..4, and base types such as images or void, end up as Unsupported.
        if (vectorSize >= 1 && vectorSize <= 4) {
            if (IsFloat(base)) {
                return pick(T::Float);
            }
            if (IsSigned(base)) {
                return pick(T::Int);
            }
            if (IsUnsigned(base)) {
                return pick(T::UInt);
            }
            if (base == SPVC_BASETYPE_BOOLEAN) {
                return pick(T::Bool);
            }
        }
        return T::Unsupported;
    }

    // The name of a nested structure: the type's own name without its layout suffix, or the
    // synthesised one.
    std::string NestedName(spvc_type type) const
    {
        // The base type id reaches through arrays and pointers to the structure itself.
        const auto name = TypeName(spvc_type_get_base_type_id(type));
        // An unnamed structure gets an empty name from SynthesizedTypeName. RegisterStructs then
        // leaves it out of the lookup table.
        return name.empty() ? SynthesizedTypeName(type) : RemoveLayoutSuffix(name);
    }

    std::string MemberName(spvc_type_id structId, unsigned index) const
    {
        const char* name = spvc_compiler_get_member_name(m_Compiler, structId, index);
        return name ? std::string(name) : std::string();
    }

    std::vector<ShaderStructMember> Members(spvc_type_id structId)
    {
        std::vector<ShaderStructMember> members;
        const auto count = MemberCount(structId);
        members.reserve(count);
        for (unsigned i = 0; i < count; ++i) {
            members.push_back(Member(structId, i));
        }
        return members;
    }

    // The caller supplies the size: 0 for a pointee (corrected afterwards), the array stride for
    // an array element, and the member's declared size otherwise.
    std::shared_ptr<ShaderStructDesc> Nested(spvc_type type, std::uint32_t size, spvc_type_id structId)
    {
        auto desc = std::make_shared<ShaderStructDesc>();
        desc->name = NestedName(type);
        desc->size = size;
        desc->members = Members(structId);
        return desc;
    }

    // Matrices stored as a structure whose single member "data" is an array of column vectors,
    // or an array of matrices stored as a structure whose "data" is an array of those.
    bool MatrixStorage(ShaderStructMember& member, spvc_type type)
    {
        // For example, struct { float4 data[3]; } yields columns 3 and rows 4, which is Float3x4.
        // A struct whose "data" is an array of 5 such structs yields Float4x4 × 5 when the inner
        // array has 4 columns.
        const auto structId = spvc_type_get_base_type_id(type);
        const auto single = [&](spvc_type_id id) -> std::optional<spvc_type> {
            if (MemberCount(id) != 1 || MemberName(id, 0) != "data") {
                return std::nullopt;
            }
            // This is the type of the single "data" member, which must be an array to qualify.
            const auto data = Type(spvc_type_get_member_type(Type(id), 0));
            if (!IsArray(data)) {
                return std::nullopt;
            }
            return data;
        };
        const auto data = single(structId);
        if (!data) {
            return false;
        }
        std::uint32_t columns = 0;
        std::uint32_t rows = 0;
        std::uint32_t count = 1;
        if (IsFloatVector(*data)) {
            columns = FirstDimension(*data);
            rows = spvc_type_get_vector_size(*data);
        } else if (spvc_type_get_basetype(*data) == SPVC_BASETYPE_STRUCT) {
            const auto inner = single(spvc_type_get_base_type_id(*data));
            // If the inner struct does not have this shape, the member is not treated as a matrix.
            // Member then describes it as an ordinary structure.
            if (!inner || !IsFloatVector(*inner)) {
                return false;
            }
            columns = FirstDimension(*inner);
            rows = spvc_type_get_vector_size(*inner);
            count = FirstDimension(*data);
        } else {
            return false;
        }
        member.type = MatrixValueType(columns, rows);
        member.isMatrixStorage = true;
        // Matrix storage only happens when Member has already set member.size. For example, a
        // 320-byte member holding 5 matrices gets a stride of 64.
        if (count > 1) {
            member.arrayCount = count;
            member.arrayStride = member.size / count;
        } else if (IsArray(type)) {
            // An array of stored matrices declared directly keeps its array shape.
            member.arrayCount = FirstDimension(type);
            // A run-time sized outer array has count 0. The stride is then left at 0 instead of
            // dividing by zero.
            member.arrayStride = member.arrayCount ? member.size / member.arrayCount : 0;
        }
        return true;
    }

    ShaderStructMember Member(spvc_type_id parentId, unsigned index)
    {
        const auto parent = Type(parentId);
        const auto type = Type(spvc_type_get_member_type(parent, index));
        ShaderStructMember member;
        member.name = MemberName(parentId, index);
        unsigned offset = 0;
        // If SPIRV-Cross cannot report the offset, it stays 0; the same applies to the size below.
        if (spvc_compiler_type_struct_member_offset(m_Compiler, parent, index, &offset) == SPVC_SUCCESS) {
            member.offset = offset;
        }
        std::size_t size = 0;
        if (spvc_compiler_get_declared_struct_member_size(m_Compiler, parent, index, &size) == SPVC_SUCCESS) {
            member.size = static_cast<std::uint32_t>(size);
        }

        const auto structId = spvc_type_get_base_type_id(type);
        const bool isStruct = spvc_type_get_basetype(type) == SPVC_BASETYPE_STRUCT;

        if (IsPointer(type)) {
            member.isPointer = true;
            member.type = EShaderValueType::Pointer;
            // A device address is 64 bits wide, so this overrides whatever size was declared for
            // the member.
            member.size = 8;
            // A structure that points to itself (directly or not) is described once.
            if (isStruct && MemberCount(structId) > 0 && !m_PointeeStack.contains(structId)) {
                m_PointeeStack.insert(structId);
                auto desc = Nested(type, 0, structId);
                m_PointeeStack.erase(structId);
                // The MemberCount > 0 test above keeps back() valid.
                const auto& last = desc->members.back();
                // A pointee has no enclosing member to size it, so its size is taken as the end of
                // its last member. A last member at offset 16 with size 12 gives 28.
                desc->size = last.offset + last.size;
                member.structDesc = std::move(desc);
            }
            return member;
        }

        // This must run before the array branch. Otherwise an array of stored matrices would be
        // described as an array of structures.
        if (isStruct && MatrixStorage(member, type)) {
            return member;
        }

        if (IsArray(type)) {
            member.arrayCount = FirstDimension(type);
            unsigned stride = 0;
            if (spvc_compiler_type_struct_member_array_stride(m_Compiler, parent, index, &stride) == SPVC_SUCCESS) {
                member.arrayStride = stride;
            }
            // An element struct is sized by the stride, so ShaderStructView::Element can step
            // through the array with it.
            if (isStruct && MemberCount(structId) > 0) {
                member.type = EShaderValueType::Struct;
                member.structDesc = Nested(type, member.arrayStride, structId);
            } else {
                // Scalar and vector arrays are typed by their element, because ValueType ignores
                // array dimensions.
                member.type = ValueType(type);
            }
            return member;
        }

        if (isStruct) {
            member.type = EShaderValueType::Struct;
            member.structDesc = Nested(type, member.size, structId);
            return member;
        }

        member.type = ValueType(type);
        return member;
    }

    spvc_compiler m_Compiler;
    // Holds the struct ids currently being described through a pointer. Ids are removed again on
    // the way out, so sibling pointers to the same struct each get a description.
    std::unordered_set<spvc_type_id> m_PointeeStack;
};

// Owns the spvc context. Destroying the context frees everything allocated from it (parsed IR,
// compiler and resource lists), which is why nothing else here is freed explicitly.
struct Context {
    spvc_context context = nullptr;
    // If creation fails, context stays null. ReflectStructs checks for that before any use.
    Context() { spvc_context_create(&context); }
    ~Context()
    {
        if (context) {
            spvc_context_destroy(context);
        }
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    std::string Error(std::string_view what) const
    {
        const char* text = spvc_context_get_last_error_string(context);
        // Produces messages such as "parsing: <library text>". A null or empty library message
        // becomes "unknown error".
        return fmt::format("{}: {}", what, text && *text ? text : "unknown error");
    }
};

// The blocks of one kind over every entry point, each variable once, in the order first met.
std::expected<std::vector<spvc_reflected_resource>, std::string>
Resources(const Context& context, spvc_compiler compiler, spvc_resource_type kind)
{
    const spvc_entry_point* entries = nullptr;
    std::size_t entryCount = 0;
    if (spvc_compiler_get_entry_points(compiler, &entries, &entryCount) != SPVC_SUCCESS) {
        return std::unexpected(context.Error("listing entry points"));
    }
    std::vector<spvc_reflected_resource> result;
    std::unordered_set<spvc_variable_id> seen;
    for (std::size_t e = 0; e < entryCount; ++e) {
        // Each selection changes which resources create_shader_resources reports, so the lists
        // must be created inside the loop.
        if (spvc_compiler_set_entry_point(compiler, entries[e].name, entries[e].execution_model) != SPVC_SUCCESS) {
            return std::unexpected(context.Error("selecting an entry point"));
        }
        spvc_resources resources = nullptr;
        if (spvc_compiler_create_shader_resources(compiler, &resources) != SPVC_SUCCESS) {
            return std::unexpected(context.Error("listing resources"));
        }
        const spvc_reflected_resource* list = nullptr;
        std::size_t count = 0;
        if (spvc_resources_get_resource_list_for_type(resources, kind, &list, &count) != SPVC_SUCCESS) {
            return std::unexpected(context.Error("listing resources"));
        }
        for (std::size_t i = 0; i < count; ++i) {
            // A variable used by several entry points, such as a push-constant block shared by a
            // vertex and a fragment stage, is kept once, at its first position.
            if (seen.insert(list[i].id).second) {
                result.push_back(list[i]);
            }
        }
    }
    return result;
}

void AddUnique(StructList& list, std::shared_ptr<ShaderStructDesc> desc)
{
    // Descriptions with empty names are dropped. When a name repeats, the first description added
    // wins.
    if (desc->name.empty()) {
        return;
    }
    const bool present = std::ranges::any_of(list, [&](const auto& d) { return d->name == desc->name; });
    if (!present) {
        list.push_back(std::move(desc));
    }
}

} // namespace

bool LooksLikeSpirv(const void* code, std::size_t size) noexcept
{
    // Twenty bytes is the five-word SPIR-V header. A size that is not a whole number of words is
    // refused before any word is read.
    if (!code || size < 20 || size % 4 != 0) {
        return false;
    }
    std::uint32_t magic = 0;
    // memcpy reads the word without assuming the buffer is 4-byte aligned.
    std::memcpy(&magic, code, 4);
    return magic == kSpirvMagic;
}

std::expected<StructList, ReflectionError> ReflectStructs(const void* code, std::size_t size)
{
    // The unreadable flag is what ShaderModule uses to decide whether to throw or to build the
    // module without descriptions.
    const auto refuse = [](bool unreadable, std::string message) {
        return std::unexpected(ReflectionError{unreadable, std::move(message)});
    };
    if (!LooksLikeSpirv(code, size)) {
        return refuse(true, "not a SPIR-V module");
    }
    Context context;
    if (!context.context) {
        return refuse(false, "the reflection context could not be created");
    }

    // The bytes are copied into aligned words because the parser takes an SpvId pointer.
    // LooksLikeSpirv already guaranteed size is a multiple of 4.
    std::vector<SpvId> words(size / 4);
    std::memcpy(words.data(), code, size);
    spvc_parsed_ir ir = nullptr;
    if (spvc_context_parse_spirv(context.context, words.data(), words.size(), &ir) != SPVC_SUCCESS) {
        return refuse(true, context.Error("parsing"));
    }
    spvc_compiler compiler = nullptr;
    // This is a reflection-only backend. Taking ownership hands the parsed IR to the compiler
    // without copying it.
    if (spvc_context_create_compiler(context.context, SPVC_BACKEND_NONE, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP,
                                     &compiler) != SPVC_SUCCESS) {
        return refuse(false, context.Error("creating the reflection compiler"));
    }

    // Push constants are gathered first, so on a name clash in AddUnique the push-constant block
    // wins over a storage buffer.
    const auto pushConstants = Resources(context, compiler, SPVC_RESOURCE_TYPE_PUSH_CONSTANT);
    if (!pushConstants) {
        return refuse(false, pushConstants.error());
    }
    auto storageBuffers = Resources(context, compiler, SPVC_RESOURCE_TYPE_STORAGE_BUFFER);
    if (!storageBuffers) {
        return refuse(false, storageBuffers.error());
    }

    Reflector reflector(compiler);
    StructList result;
    for (const auto& block : *pushConstants) {
        auto name = reflector.TypeName(block.base_type_id);
        // An unnamed push-constant block is still registered under a fixed name. A second unnamed
        // one is dropped as a duplicate.
        AddUnique(result, reflector.Block(block.base_type_id, name.empty() ? "__UNNAMED__" : RemoveLayoutSuffix(name)));
    }

    const auto decoration = [&](spvc_variable_id id, SpvDecoration which) {
        return spvc_compiler_get_decoration(compiler, id, which);
    };
    // Sorting by set, then binding, makes the order independent of how entry points are listed.
    // Ties keep their first-met order because the sort is stable.
    std::ranges::stable_sort(*storageBuffers, [&](const auto& a, const auto& b) {
        const auto setA = decoration(a.id, SpvDecorationDescriptorSet);
        const auto setB = decoration(b.id, SpvDecorationDescriptorSet);
        return setA != setB ? setA < setB
                            : decoration(a.id, SpvDecorationBinding) < decoration(b.id, SpvDecorationBinding);
    });
    for (const auto& block : *storageBuffers) {
        if (reflector.MemberCount(block.base_type_id) == 0) {
            continue;
        }
        auto name = reflector.TypeName(block.base_type_id);
        // If the block's type has no name, the variable's name is used instead. If both are empty,
        // the block is skipped.
        if (name.empty()) {
            name = reflector.TypeName(block.id);
        }
        if (name.empty()) {
            continue;
        }
        AddUnique(result, reflector.Block(block.base_type_id, RemoveLayoutSuffix(name)));
    }
    return result;
}

StructTable RegisterStructs(const StructList& structs)
{
    StructTable table;
    // The lambda is held in a std::function so it can call itself.
    const std::function<void(const ShaderStructDesc&)> registerNested = [&](const ShaderStructDesc& desc) {
        for (const auto& member : desc.members) {
            if (member.structDesc && !member.structDesc->name.empty() &&
                table.emplace(member.structDesc->name, member.structDesc).second) {
                registerNested(*member.structDesc);
            }
        }
    };
    for (const auto& desc : structs) {
        // If a nested structure of an earlier block has already taken this name, this later
        // top-level block is not stored, although its own nested structures are still walked.
        table.emplace(desc->name, desc);
        registerNested(*desc);
    }
    return table;
}

} // namespace orv::gpu::detail

#pragma once

// The signed-distance-field shape buffer the shaders read: each shape of the frame as a
// 48-byte header followed by its 64-byte instruction records, back to back. Pure CPU packing;
// the renderer uploads the bytes and hands each header's offset to the shaders.

#include "engine/render/RendererBase.h"

#include <glm/vec4.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orv::render {

// Instruction opcodes.
inline constexpr std::uint32_t kSdfOpSphere = 0x1011;
inline constexpr std::uint32_t kSdfOpBox = 0x1012;
inline constexpr std::uint32_t kSdfOpUnion = 0x1801;
inline constexpr std::uint32_t kSdfOpIntersection = 0x1802;
inline constexpr std::uint32_t kSdfOpDifference = 0x1803;
// A leaf the evaluator reads as "far from everything" (an unknown opcode gives 1e38); stands
// in for an operand an operator is missing.
inline constexpr std::uint32_t kSdfOpFarLeaf = 0;

// Whether the record combines the two values before it (union, intersection, difference).
constexpr bool IsSdfOperator(std::uint32_t opcode)
{
    return opcode == kSdfOpUnion || opcode == kSdfOpIntersection || opcode == kSdfOpDifference;
}

// The header in front of a shape's records, as the shaders read it.
struct SdfHeader {
    std::uint32_t numInstructions = 0;
    std::uint32_t materialId = 0xFFFFFFFFu; // material-table index; 0xFFFFFFFF none
    std::uint32_t pad0 = 0;
    std::uint32_t pad1 = 0;
    glm::vec4 aabbMin{0.0f}; // w = 0
    glm::vec4 aabbMax{0.0f}; // w = 0
};
static_assert(sizeof(SdfHeader) == 48 && offsetof(SdfHeader, aabbMin) == 16 && offsetof(SdfHeader, aabbMax) == 32);
// The instruction record as the shaders read it: opcode and variant, then data0 to data2.
static_assert(offsetof(SDFPrimitive, variant) == 4 && offsetof(SDFPrimitive, data0) == 16 &&
              offsetof(SDFPrimitive, data1) == 32 && offsetof(SDFPrimitive, data2) == 48);

inline constexpr std::uint64_t kSdfHeaderSize = sizeof(SdfHeader);
inline constexpr std::uint64_t kSdfInstructionSize = sizeof(SDFPrimitive);
// Ray-tracing instances carry a header's offset in their 24-bit custom index: no header may
// start at or beyond this byte.
inline constexpr std::uint64_t kSdfHeaderOffsetLimit = std::uint64_t{1} << 24;

// Reorders a list in which every operator comes before its two operands (as the scene nodes
// append them) so that it comes after them (the GPU evaluator's stack order). An operator
// takes the next two complete sub-expressions, so an n-ary run of n - 1 operators folds its
// operands from the left; an operand missing at the end of the list becomes a far leaf.
// Sub-expressions after the first complete one stay, each reordered, in their order.
std::vector<SDFPrimitive> ToPostfixOrder(std::span<const SDFPrimitive> prefix);

// The packed shapes of one frame.
struct PackedSdfShapes {
    std::vector<std::byte> bytes;
    std::vector<std::uint64_t> offsets; // each packed shape's header offset, in order
};

// An operator of an instruction list being reordered, waiting for its operands.
struct SdfPendingOperator {
    std::size_t record;
    std::uint32_t missing; // operands still to come
};

// Packs shapes one after another. Once a header would start at kSdfHeaderOffsetLimit or
// beyond, that shape and every later one are left out (said once in the log per packer).
// Keep one packer and Clear it every frame: the byte array and the scratch keep their capacity.
class SdfShapePacker {
public:
    // Appends the shape, its instructions reordered for the evaluator; false when it no
    // longer fits. A material at or past `materialCount` (entries of the material table) is
    // stored as none, so that the shaders never read past the table.
    bool Add(const SDFShapeDesc& shape, std::uint32_t materialCount = 0xFFFFFFFFu);
    // Forgets the packed shapes, keeps the memory and whether the limit was reported.
    void Clear();

    const PackedSdfShapes& Packed() const { return m_Packed; }
    // Moves the packed shapes out, leaving the packer cleared.
    PackedSdfShapes Take();

private:
    PackedSdfShapes m_Packed;
    std::vector<SDFPrimitive> m_Scratch;
    std::vector<SdfPendingOperator> m_Pending;
    bool m_Full = false;
    bool m_ReportedFull = false;
};

// Packs every shape of the span with a packer of its own.
PackedSdfShapes PackSdfShapes(std::span<const SDFShapeDesc> shapes);

} // namespace orv::render

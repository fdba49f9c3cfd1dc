/*
 * Converts each shape's prefix instruction list to the evaluator's postfix order and packs the
 * shapes into one byte array as a header followed by records. The reordering keeps a stack of
 * operators that are still waiting for operands. Each finished leaf may complete one or more of
 * them, and a completed operator is emitted after its operands. SdfShapePacker reuses its scratch
 * vectors across calls. It stops for good once a header offset reaches the 24-bit limit, until
 * Clear is called.
 */
#include "engine/render/SdfShapeBuffer.h"

#include "engine/core/Log.h"

#include <bit>
#include <cstring>
#include <utility>

namespace orv::render {

static_assert(std::endian::native == std::endian::little, "the shape buffer is written in host byte order");

namespace {

// One operand of the innermost waiting operator is complete: every operator it completes in
// turn follows its operands.
void s_CompleteOperand(std::span<const SDFPrimitive> prefix, std::vector<SdfPendingOperator>& pending,
                       std::vector<SDFPrimitive>& out)
{
    // A finished operand lowers the innermost operator's count. When that reaches zero, the
    // operator becomes a finished operand itself, so the loop cascades outward. For example, U U a
    // b c becomes a b U c U.
    while (!pending.empty() && --pending.back().missing == 0) {
        out.push_back(prefix[pending.back().record]);
        pending.pop_back();
    }
}

// Reorders into out (appending), with `pending` as scratch. Iterative, so deeply nested lists
// cannot exhaust the stack.
void s_AppendPostfix(std::span<const SDFPrimitive> prefix, std::vector<SdfPendingOperator>& pending,
                     std::vector<SDFPrimitive>& out)
{
    pending.clear();
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (IsSdfOperator(prefix[i].opcode)) {
            pending.push_back({.record = i, .missing = 2});
            continue;
        }
        out.push_back(prefix[i]);
        s_CompleteOperand(prefix, pending, out);
    }
    // Operators still waiting at the end receive far leaves until every one is complete. For
    // example, U a becomes a, far leaf, U.
    while (!pending.empty()) {
        out.push_back(SDFPrimitive{.opcode = kSdfOpFarLeaf});
        s_CompleteOperand(prefix, pending, out);
    }
}

SdfHeader s_Header(const SDFShapeDesc& shape, std::size_t instructionCount, std::uint32_t materialCount)
{
    // A material of -1 becomes 0xFFFFFFFF, which is never below materialCount, so it is stored as
    // none.
    const auto material = std::bit_cast<std::uint32_t>(shape.material);
    return SdfHeader{
        .numInstructions = static_cast<std::uint32_t>(instructionCount),
        .materialId = material < materialCount ? material : 0xFFFFFFFFu,
        .aabbMin = glm::vec4(shape.aabbMin, 0.0f),
        .aabbMax = glm::vec4(shape.aabbMax, 0.0f),
    };
}

} // namespace

std::vector<SDFPrimitive> ToPostfixOrder(std::span<const SDFPrimitive> prefix)
{
    std::vector<SDFPrimitive> postfix;
    postfix.reserve(prefix.size());
    std::vector<SdfPendingOperator> pending;
    s_AppendPostfix(prefix, pending, postfix);
    return postfix;
}

bool SdfShapePacker::Add(const SDFShapeDesc& shape, std::uint32_t materialCount)
{
    const std::uint64_t offset = m_Packed.bytes.size();
    // m_Full makes the cut sticky: a smaller later shape is still left out, so the offsets have no
    // gaps. Only the header's start is tested, so the shape's records may extend past the limit.
    if (m_Full || offset >= kSdfHeaderOffsetLimit) {
        m_Full = true;
        if (!m_ReportedFull) {
            m_ReportedFull = true;
            Log("SdfShapeBuffer",
                "shape headers past byte {} do not fit an instance's custom index; the shapes from number {} on "
                "are left out",
                kSdfHeaderOffsetLimit, m_Packed.offsets.size());
        }
        return false;
    }
    m_Scratch.clear();
    s_AppendPostfix(shape.instructions, m_Pending, m_Scratch);

    // numInstructions counts the reordered records, including any far leaves, not the input list.
    const SdfHeader header = s_Header(shape, m_Scratch.size(), materialCount);
    const std::size_t recordBytes = m_Scratch.size() * sizeof(SDFPrimitive);
    m_Packed.bytes.resize(offset + sizeof(SdfHeader) + recordBytes);
    // The pointer is taken after resize, because resize may reallocate the bytes.
    std::byte* at = m_Packed.bytes.data() + offset;
    std::memcpy(at, &header, sizeof(SdfHeader));
    if (recordBytes > 0) {
        std::memcpy(at + sizeof(SdfHeader), m_Scratch.data(), recordBytes);
    }
    m_Packed.offsets.push_back(offset);
    return true;
}

void SdfShapePacker::Clear()
{
    m_Packed.bytes.clear();
    m_Packed.offsets.clear();
    // m_ReportedFull is not reset, so the limit is logged only once per packer.
    m_Full = false;
}

PackedSdfShapes SdfShapePacker::Take()
{
    PackedSdfShapes packed = std::move(m_Packed);
    Clear();
    return packed;
}

PackedSdfShapes PackSdfShapes(std::span<const SDFShapeDesc> shapes)
{
    SdfShapePacker packer;
    for (const SDFShapeDesc& shape : shapes) {
        // Once Add fails, every later call fails as well, so the loop stops.
        if (!packer.Add(shape)) {
            break;
        }
    }
    return packer.Take();
}

} // namespace orv::render

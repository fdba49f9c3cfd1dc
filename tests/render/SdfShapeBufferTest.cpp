// Packing signed-distance-field shapes for the GPU: the byte layout of headers and records,
// the operator reordering the evaluator needs, and the offset limit of the custom index.

#include "engine/render/SdfShapeBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace orv::render {
namespace {

// Lists written as tokens: "U", "I", "D" operators; a lowercase letter a sphere tagged by its
// letter (in data0.x); "~" a far leaf.
std::vector<SDFPrimitive> MakeList(const std::string& tokens)
{
    std::vector<SDFPrimitive> list;
    for (char token : tokens) {
        switch (token) {
        case 'U':
            list.push_back({.opcode = kSdfOpUnion, .variant = 1, .data0 = {0.25f, 4.0f, 0.0f, 0.0f}});
            break;
        case 'I':
            list.push_back({.opcode = kSdfOpIntersection});
            break;
        case 'D':
            list.push_back({.opcode = kSdfOpDifference, .variant = 3});
            break;
        case ' ':
            break;
        default:
            list.push_back({.opcode = kSdfOpSphere, .data0 = {float(token - 'a'), 0.0f, 0.0f, 1.0f}});
        }
    }
    return list;
}

// The inverse of MakeList: records print as their tokens, so a converted list can be compared as a
// string.
std::string Describe(const std::vector<SDFPrimitive>& list)
{
    std::string text;
    for (const SDFPrimitive& record : list) {
        switch (record.opcode) {
        case kSdfOpUnion:
            text += 'U';
            break;
        case kSdfOpIntersection:
            text += 'I';
            break;
        case kSdfOpDifference:
            text += 'D';
            break;
        case kSdfOpFarLeaf:
            text += '~';
            break;
        default:
            // Every opcode without a case of its own prints as a letter taken from data0.x, so
            // spheres round-trip with MakeList: 2.0 prints as 'c'.
            text += static_cast<char>('a' + int(record.data0.x));
        }
    }
    return text;
}

TEST(SdfPostfixOrder, OperatorsFollowTheirOperandsAndFoldLeft)
{
    struct Case {
        const char* prefix;
        const char* postfix;
        const char* what;
    };
    // Missing operands come back as far leaves ("Da" becomes "a~D"), and records after a complete
    // expression keep their place ("Uabc" becomes "abUc").
    const Case cases[] = {
        {"", "", "an empty list"},
        {"a", "a", "one primitive"},
        {"Uab", "abU", "one operator over two primitives"},
        {"UUUabcd", "abUcUdU", "four children: three operators fold from the left"},
        {"UUab", "abU~U", "three children, one disabled: the missing operand is far"},
        {"Da", "a~D", "an operator with one operand left"},
        {"I", "~~I", "an operator with none"},
        {"DaUbc", "abcUD", "a difference of a primitive and a union"},
        {"UDabc", "abDcU", "a union whose first operand is a difference"},
        {"IUabDcd", "abUcdDI", "two nested operators"},
        {"ab", "ab", "a second expression after the first stays"},
        {"Uabc", "abUc", "a primitive after a complete operator stays after it"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Describe(ToPostfixOrder(MakeList(c.prefix))), c.postfix) << c.what;
    }
}

TEST(SdfPostfixOrder, KeepsEachRecordWhole)
{
    // "UaD bc" is U(a, D(b, c)), so the postfix is a b c D U: the difference lands at index 3 and
    // the union at index 4.
    const auto postfix = ToPostfixOrder(MakeList("UaD bc"));
    ASSERT_EQ(Describe(postfix), "abcDU");
    EXPECT_EQ(postfix[3].variant, 3u);
    EXPECT_EQ(postfix[4].variant, 1u);
    EXPECT_EQ(postfix[4].data0, glm::vec4(0.25f, 4.0f, 0.0f, 0.0f));
    EXPECT_EQ(postfix[2].data0, glm::vec4(2.0f, 0.0f, 0.0f, 1.0f));
    // Compares every byte of the moved union with a fresh one, so fields the checks above do not
    // name must survive the reordering too.
    EXPECT_EQ(std::memcmp(&postfix[4], &MakeList("U")[0], sizeof(SDFPrimitive)), 0);
}

TEST(SdfPostfixOrder, DeepNestingNeedsNoRecursion)
{
    // An operator of 200,001 children is 200,000 nested operators in prefix order.
    constexpr std::size_t kOperators = 200000;
    // 200,000 unions and then 200,001 spheres make U(U(...U(l0, l1)..., l199999), l200000), nested
    // 200,000 levels deep; the postfix then has 400,001 records.
    std::vector<SDFPrimitive> prefix(kOperators, SDFPrimitive{.opcode = kSdfOpUnion});
    for (std::size_t i = 0; i <= kOperators; ++i) {
        prefix.push_back({.opcode = kSdfOpSphere, .data0 = {float(i), 0.0f, 0.0f, 1.0f}});
    }
    const auto postfix = ToPostfixOrder(prefix);
    ASSERT_EQ(postfix.size(), 2 * kOperators + 1);
    // leaf 0, then (leaf k, operator) for k = 1 .. n.
    EXPECT_EQ(postfix[0].data0.x, 0.0f);
    for (std::size_t k = 1; k <= kOperators; ++k) {
        ASSERT_EQ(postfix[2 * k - 1].opcode, kSdfOpSphere) << k;
        ASSERT_EQ(postfix[2 * k - 1].data0.x, float(k)) << k;
        ASSERT_EQ(postfix[2 * k].opcode, kSdfOpUnion) << k;
    }
}

// Copies through memcpy rather than casting a byte pointer, so any offset is fine; the caller must
// keep offset + sizeof(T) within the buffer, which is not checked.
template <typename T>
T ReadAt(const std::vector<std::byte>& bytes, std::size_t offset)
{
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

TEST(SdfShapeBuffer, OneSphereIsAHeaderAndOneRecordOf112Bytes)
{
    const SDFShapeDesc shape{
        .aabbMin = {-1.0f, -2.0f, -3.0f},
        .aabbMax = {1.0f, 2.0f, 3.0f},
        .material = -1,
        .instructions = {{.opcode = kSdfOpSphere, .data0 = {0.0f, 0.0f, 0.0f, 1.0f}}},
    };
    // The 112 bytes are a 48-byte header plus one 64-byte record.
    const PackedSdfShapes packed = PackSdfShapes(std::span(&shape, 1));
    ASSERT_EQ(packed.bytes.size(), 112u);
    EXPECT_EQ(packed.offsets, std::vector<std::uint64_t>{0});

    const std::array<std::uint32_t, 4> words = ReadAt<std::array<std::uint32_t, 4>>(packed.bytes, 0);
    // The header's first word is the record count (1), and the second is the material, where -1 is
    // stored as all ones.
    EXPECT_EQ(words, (std::array<std::uint32_t, 4>{1u, 0xFFFFFFFFu, 0u, 0u}));
    EXPECT_EQ(ReadAt<glm::vec4>(packed.bytes, 16), glm::vec4(-1.0f, -2.0f, -3.0f, 0.0f));
    EXPECT_EQ(ReadAt<glm::vec4>(packed.bytes, 32), glm::vec4(1.0f, 2.0f, 3.0f, 0.0f));

    // The record starts at byte 48: four words, then data0 at 64 and two more vec4s at 80 and 96
    // that stay zero for a sphere.
    const std::array<std::uint32_t, 4> opcode = ReadAt<std::array<std::uint32_t, 4>>(packed.bytes, 48);
    EXPECT_EQ(opcode, (std::array<std::uint32_t, 4>{0x1011u, 0u, 0u, 0u}));
    EXPECT_EQ(ReadAt<glm::vec4>(packed.bytes, 64), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_EQ(ReadAt<glm::vec4>(packed.bytes, 80), glm::vec4(0.0f));
    EXPECT_EQ(ReadAt<glm::vec4>(packed.bytes, 96), glm::vec4(0.0f));
}

TEST(SdfShapeBuffer, ShapesLieBackToBackWithTheirMaterialsAndReorderedRecords)
{
    const std::vector<SDFShapeDesc> shapes = {
        {.material = 7, .instructions = MakeList("Uab")},
        {.material = -1, .instructions = MakeList("c")},
        {.material = 2, .instructions = MakeList("UUab")},
    };
    const PackedSdfShapes packed = PackSdfShapes(shapes);
    // 48 + 64 x 3 = 240, then 240 + 112; the last list gains a far leaf (5 records).
    EXPECT_EQ(packed.offsets, (std::vector<std::uint64_t>{0, 240, 352}));
    // The third list, "UUab", is padded to a b U ~ U (five records), so the buffer is 352 + 48 +
    // 320 = 720 bytes.
    EXPECT_EQ(packed.bytes.size(), 352u + 48u + 5u * 64u);
    EXPECT_EQ(ReadAt<std::uint32_t>(packed.bytes, 0), 3u);
    EXPECT_EQ(ReadAt<std::uint32_t>(packed.bytes, 4), 7u);
    // Byte 244 is the material word of the second shape, whose header starts at 240.
    EXPECT_EQ(ReadAt<std::uint32_t>(packed.bytes, 244), 0xFFFFFFFFu);
    EXPECT_EQ(ReadAt<std::uint32_t>(packed.bytes, 352), 5u);
    EXPECT_EQ(ReadAt<std::uint32_t>(packed.bytes, 356), 2u);
    // The first shape's records in evaluation order: a, b, then the union.
    EXPECT_EQ(ReadAt<std::uint32_t>(packed.bytes, 48), kSdfOpSphere);
    EXPECT_EQ(ReadAt<std::uint32_t>(packed.bytes, 48 + 64 * 2), kSdfOpUnion);
}

TEST(SdfShapeBuffer, AMaterialPastTheTableIsStoredAsNone)
{
    SdfShapePacker packer;
    // The second argument gives a table of three materials, so only 0 and 2 are kept; 3, 1000 and
    // the negative values come out as none.
    for (const std::int32_t material : {0, 2, 3, 1000, -1, -7}) {
        packer.Add({.material = material, .instructions = MakeList("a")}, 3);
    }
    const auto& packed = packer.Packed();
    const std::uint32_t none = 0xFFFFFFFFu;
    const std::array<std::uint32_t, 6> expected = {0u, 2u, none, none, none, none};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(ReadAt<std::uint32_t>(packed.bytes, packed.offsets[i] + 4), expected[i]) << i;
    }
}

TEST(SdfShapeBuffer, StopsBeforeAHeaderWouldReachTheCustomIndexLimitAndSaysSoOnce)
{
    // 48 + 64 x 262,143 = 16,777,200: the second header is the last below 2^24.
    const std::vector<SDFShapeDesc> shapes = {
        {.instructions = std::vector<SDFPrimitive>(262143, SDFPrimitive{.opcode = kSdfOpSphere})},
        {.instructions = MakeList("a")},
        {.instructions = MakeList("b")},
        {.instructions = MakeList("c")},
    };
    SdfShapePacker packer;
    testing::internal::CaptureStdout();
    // The first shape ends at 48 + 64 x 262,143 = 16,777,200, which is below 2^24 (16,777,216), so
    // the next header is still accepted.
    EXPECT_TRUE(packer.Add(shapes[0]));
    EXPECT_TRUE(packer.Add(shapes[1]));
    // The second shape ends at 16,777,200 + 112 = 16,777,312, which is past 2^24, so this add and
    // every later one is refused.
    EXPECT_FALSE(packer.Add(shapes[2])); // its header would start at 16,777,312
    EXPECT_FALSE(packer.Add(shapes[3]));
    const std::string firstFrame = testing::internal::GetCapturedStdout();
    EXPECT_EQ(packer.Packed().offsets, (std::vector<std::uint64_t>{0, 16777200}));
    EXPECT_EQ(packer.Packed().bytes.size(), 16777312u);
    // Exactly one line, starting with the packer's prefix, for two refused shapes.
    EXPECT_EQ(firstFrame.rfind("SdfShapeBuffer: ", 0), 0u) << firstFrame;
    EXPECT_EQ(std::count(firstFrame.begin(), firstFrame.end(), '\n'), 1) << firstFrame;

    // A later frame packs afresh and stops at the same place without another line.
    packer.Clear();
    testing::internal::CaptureStdout();
    for (const SDFShapeDesc& shape : shapes) {
        packer.Add(shape);
    }
    // The refusal message is not printed again after Clear, even though the same adds are refused
    // again.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(packer.Packed().offsets.size(), 2u);

    packer.Clear();
    EXPECT_TRUE(packer.Add(shapes[3]));
    // Take hands over the packed result, and Packed is empty afterwards.
    EXPECT_EQ(packer.Take().offsets, std::vector<std::uint64_t>{0});
    EXPECT_TRUE(packer.Packed().bytes.empty());
}

} // namespace
} // namespace orv::render

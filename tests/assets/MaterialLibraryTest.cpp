/*
 * Tests `MaterialLibrary`, which names materials, gives each an index and packs them into a byte
 * table through `BuildTableBytes`. Each entry in that table is 128 bytes, made of four 32-byte
 * channel records. The helpers read a record back by offset and check its value, texture index and
 * padding bytes. The tests cover the default material at index 0, indices given by `Add`, the gap
 * left by a name that was looked up but never added, and edits made through `Get`.
 */
#include "engine/assets/MaterialLibrary.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

using orv::assets::Material;
using orv::assets::MaterialLibrary;

// One 32-byte channel record of the table as written.
struct Record {
    // The channel's three float components; the `zero` word after them is checked to be 0 in every
    // record.
    float value[3];
    std::uint32_t zero;
    std::int32_t textureIndex;
    // The padding is 0 in a material's entry and 0xFF in a gap entry.
    std::array<std::uint8_t, 12> padding;
};
// Ties this struct's layout to the library's channel size, so that the offsets in `RecordAt` match
// the table.
static_assert(sizeof(Record) == MaterialLibrary::kChannelSize);

// Reads the record at offset entry * `kEntrySize` + channel * `kChannelSize`; for example, entry
// 2, channel 1 starts at 2*128 + 32 = 288 bytes.
Record RecordAt(const std::vector<std::byte>& table, std::size_t entry, std::size_t channel)
{
    Record record;
    // `memcpy` copies the bytes out, so the floats are never read through a misaligned `std::byte`
    // pointer.
    std::memcpy(&record, table.data() + entry * MaterialLibrary::kEntrySize + channel * MaterialLibrary::kChannelSize,
                sizeof(record));
    return record;
}

void ExpectRecord(const std::vector<std::byte>& table, std::size_t entry, std::size_t channel, glm::vec3 value,
                  std::int32_t textureIndex, std::uint8_t padding)
{
    // Adds the entry and channel numbers to any failure in this record.
    SCOPED_TRACE(testing::Message() << "entry " << entry << " channel " << channel);
    const Record record = RecordAt(table, entry, channel);
    EXPECT_EQ(record.value[0], value.x);
    EXPECT_EQ(record.value[1], value.y);
    EXPECT_EQ(record.value[2], value.z);
    EXPECT_EQ(record.zero, 0u);
    EXPECT_EQ(record.textureIndex, textureIndex);
    for (std::uint8_t byte : record.padding) {
        EXPECT_EQ(byte, padding);
    }
}

void ExpectDefaultEntry(const std::vector<std::byte>& table)
{
    // Default channels: white base, (0, 0.15, 0) metalRough, (0, 0, 1) normal and black emissive,
    // all without a texture.
    ExpectRecord(table, 0, 0, {1, 1, 1}, -1, 0);
    ExpectRecord(table, 0, 1, {0, 0.15f, 0}, -1, 0);
    ExpectRecord(table, 0, 2, {0, 0, 1}, -1, 0);
    ExpectRecord(table, 0, 3, {0, 0, 0}, -1, 0);
}

// A gap entry has zero values, texture -1 and 0xFF padding in all four channels.
void ExpectGapEntry(const std::vector<std::byte>& table, std::size_t entry)
{
    for (std::size_t channel = 0; channel < 4; ++channel) {
        ExpectRecord(table, entry, channel, {0, 0, 0}, -1, 0xFF);
    }
}

Material Coloured(glm::vec3 base, std::int32_t baseTexture = -1)
{
    Material material;
    material.baseColor = {base, "", baseTexture};
    // Texture 7 on metalRough marks channel 1 apart from the base colour in the table checks.
    material.metalRough = {{0, 0.5f, 1}, "", 7};
    material.normal = {{0, 0, 1}, "", -1};
    material.emissive = {{2, 3, 4}, "", -1};
    material.registered = true;
    return material;
}

TEST(MaterialLibraryTest, FreshLibraryHoldsOnlyTheDefaultMaterial)
{
    MaterialLibrary library;
    EXPECT_TRUE(library.Contains("default"));
    EXPECT_EQ(library.GetIndex("default"), 0);
    EXPECT_TRUE(library.Get("default").registered);
    EXPECT_TRUE(library.IsDirty());
    const auto table = library.BuildTableBytes();
    ASSERT_EQ(table.size(), 128u);
    ExpectDefaultEntry(table);
}

TEST(MaterialLibraryTest, AddedMaterialsTakeTheNextIndicesAndTheirEntries)
{
    MaterialLibrary library;
    EXPECT_EQ(library.Add("a", Coloured({0.25f, 0.5f, 0.75f}, 3)), 1);
    EXPECT_EQ(library.Add("b", Coloured({0.1f, 0.2f, 0.3f})), 2);
    EXPECT_EQ(library.GetIndex("b"), 2);
    const auto table = library.BuildTableBytes();
    ASSERT_EQ(table.size(), 3u * 128u);
    ExpectDefaultEntry(table);
    ExpectRecord(table, 1, 0, {0.25f, 0.5f, 0.75f}, 3, 0);
    ExpectRecord(table, 2, 0, {0.1f, 0.2f, 0.3f}, -1, 0);
    ExpectRecord(table, 2, 1, {0, 0.5f, 1}, 7, 0);
    ExpectRecord(table, 2, 2, {0, 0, 1}, -1, 0);
    ExpectRecord(table, 2, 3, {2, 3, 4}, -1, 0);
}

TEST(MaterialLibraryTest, UnknownNameResolvesToDefaultAndLeavesAGap)
{
    MaterialLibrary library;
    EXPECT_EQ(library.GetIndex("unknown"), 0);
    EXPECT_FALSE(library.Contains("unknown"));
    // Index 2 rather than 1, because looking up "unknown" took index 1; entry 1 is then written as
    // a gap.
    EXPECT_EQ(library.Add("late", Coloured({0.5f, 0.5f, 0.5f})), 2);
    EXPECT_EQ(library.GetIndex("unknown"), 0);
    const auto table = library.BuildTableBytes();
    ASSERT_EQ(table.size(), 3u * 128u);
    ExpectDefaultEntry(table);
    ExpectGapEntry(table, 1);
    ExpectRecord(table, 2, 0, {0.5f, 0.5f, 0.5f}, -1, 0);
}

TEST(MaterialLibraryTest, MaterialsWithoutTheirOwnIndexNeverOverwriteTheDefault)
{
    MaterialLibrary library;
    library.GetIndex("alias");  // index 0, not a material
    library.Get("alias");       // a default-made material under that name
    library.Get("never-added"); // a material with no index at all
    EXPECT_FALSE(library.Get("never-added").registered);
    const auto table = library.BuildTableBytes();
    ASSERT_EQ(table.size(), 128u);
    ExpectDefaultEntry(table);
}

TEST(MaterialLibraryTest, ValueChangesThroughGetShowAfterMarkDirty)
{
    MaterialLibrary library;
    library.Add("a", Coloured({0, 0, 0}));
    // `Get` returns a reference, so this edit changes the stored material in place.
    library.Get("a").baseColor.value = {0.9f, 0.8f, 0.7f};
    library.MarkDirty();
    EXPECT_TRUE(library.IsDirty());
    ExpectRecord(library.BuildTableBytes(), 1, 0, {0.9f, 0.8f, 0.7f}, -1, 0);
}

} // namespace

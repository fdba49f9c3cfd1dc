// Struct descriptions reflected from SPIR-V fixtures, CPU instances filled by member name,
// shader modules and the shader cache.
#include "engine/gpu/ShaderCache.h"
#include "engine/gpu/ShaderModule.h"
#include "engine/gpu/ShaderStruct.h"
#include "engine/gpu/detail/ShaderModuleImpl.h"
#include "engine/gpu/detail/ShaderReflection.h"
#include "engine/platform/DiskProvider.h"
#include "engine/platform/Vfs.h"
#include "gpu/GpuTestSupport.h"

#include <unistd.h>

#include <glm/mat4x4.hpp>
#include <gmock/gmock.h>
#include <glm/vec3.hpp>

#include <expected>
#include <fstream>
#include <iterator>
#include <vector>

namespace orv::gpu {
namespace {

using T = EShaderValueType;

// Returns the fixture as 32-bit words: the word count rounds down, so trailing bytes beyond a
// multiple of 4 are dropped. A file that cannot be opened records a test failure but still yields
// an empty vector.
std::vector<std::uint32_t> ReadSpirv(const std::string& name)
{
    std::ifstream file(std::string(ORV_TEST_SHADER_DIR "/shaders/tests/") + name, std::ios::binary);
    EXPECT_TRUE(file) << name;
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::uint32_t> words(bytes.size() / 4);
    // memcpy moves the bytes into the words in host byte order without reading char storage
    // through a uint32_t pointer.
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

// The byte count passed on is words * 4. If reflection fails, the error message is attached to the
// failed expectation and an empty table comes back, so a later Find throws and fails the test
// instead of dereferencing a missing value.
detail::StructTable Reflect(const std::string& name)
{
    const auto words = ReadSpirv(name);
    auto structs = detail::ReflectStructs(words.data(), words.size() * 4);
    EXPECT_TRUE(structs.has_value()) << (structs ? "" : structs.error().message);
    return structs ? detail::RegisterStructs(*structs) : detail::StructTable{};
}

// What a test expects of one member; the flags and nested name only where given.
struct Expected {
    std::string name;
    std::uint32_t offset;
    std::uint32_t size;
    T type;
    // Zero count and zero stride mark a non-array member; these defaults let most rows give only
    // name, offset, size and type.
    std::uint32_t arrayCount = 0;
    std::uint32_t arrayStride = 0;
    bool isPointer = false;
    bool isMatrixStorage = false;
    std::string nested; // name of structDesc, "" when there is none
};

void ExpectMembers(const ShaderStructDesc& desc, const std::vector<Expected>& expected)
{
    // ASSERT returns from this helper on a count mismatch, so the loop below never indexes past
    // either vector.
    ASSERT_EQ(desc.members.size(), expected.size()) << desc.name;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& m = desc.members[i];
        const auto& e = expected[i];
        // Each failure below is labelled "Struct.member", so a mismatch points at the member
        // without a per-row message.
        SCOPED_TRACE(desc.name + "." + e.name);
        EXPECT_EQ(m.name, e.name);
        EXPECT_EQ(m.offset, e.offset);
        EXPECT_EQ(m.size, e.size);
        EXPECT_EQ(m.type, e.type);
        EXPECT_EQ(m.arrayCount, e.arrayCount);
        EXPECT_EQ(m.arrayStride, e.arrayStride);
        EXPECT_EQ(m.isPointer, e.isPointer);
        EXPECT_EQ(m.isMatrixStorage, e.isMatrixStorage);
        // Only the nested description's name is compared; a null structDesc compares as "".
        EXPECT_EQ(m.structDesc ? m.structDesc->name : std::string(), e.nested);
    }
}

// Throws on a missing name; gtest reports the exception as a failure of the running test.
const ShaderStructDesc& Find(const detail::StructTable& table, const std::string& name)
{
    const auto found = table.find(name);
    if (found == table.end()) {
        throw std::runtime_error("no struct " + name);
    }
    return *found->second;
}

TEST(ShaderReflection, ScalarBlocksPointersAndStoredMatrices)
{
    const auto table = Reflect("reflect_blocks.spv");

    // "PushConstants_std430" loses its suffix; "output_" was renamed by the shader build.
    const auto& pc = Find(table, "PushConstants");
    // 60 is the last member's end, 48 + 3 * 4, with no rounding up to an alignment.
    EXPECT_EQ(pc.size, 60u);
    // The Float3 "tint" takes exactly 12 bytes (24..35), so "output" follows at 36 with no padding
    // to 16.
    ExpectMembers(pc, {{"frame", 0, 8, T::Pointer, 0, 0, true, false, "FrameUniforms"},
                       {"list", 8, 8, T::Pointer, 0, 0, true, false, "Node"},
                       {"rawAddress", 16, 8, T::UInt},
                       {"tint", 24, 12, T::Float3},
                       {"output", 36, 4, T::UInt},
                       {"cell", 40, 8, T::Int2},
                       {"weights", 48, 12, T::Float, 3, 4}});

    // A pointee's size ends at its last member.
    const auto& frame = Find(table, "FrameUniforms");
    // 700 + 8 for "settings"; "wideMatrix" ends at 652 + 48 = 700.
    EXPECT_EQ(frame.size, 708u);
    // Only matrices declared through the matrix storage wrapper carry isMatrixStorage; "cascades"
    // is 8 × 64 = 512 bytes, so "lights" begins at 64 + 512 = 576.
    ExpectMembers(frame, {{"viewProj", 0, 64, T::Float4x4, 0, 0, false, true},
                          {"cascades", 64, 512, T::Float4x4, 8, 64, false, true},
                          {"lights", 576, 8, T::Pointer, 0, 0, true, false, "Light"},
                          {"lightCount", 584, 4, T::UInt},
                          {"plainMatrix", 588, 64, T::Float4x4},
                          {"wideMatrix", 652, 48, T::Float3x4},
                          {"settings", 700, 8, T::Struct, 0, 0, false, false, "Settings_std140"}});

    const auto& light = Find(table, "Light");
    EXPECT_EQ(light.size, 68u);
    ASSERT_EQ(light.members.size(), 9u);
    // Padding members are kept in the description under their own names.
    EXPECT_EQ(light.members[7].name, "_pad0");
    ExpectMembers(Find(table, "Settings_std140"), {{"exposure", 0, 4, T::Float}, {"flags", 4, 4, T::UInt}});

    // A record pointing to its own type is described once; its self pointer has no nested
    // description (a description cycle would never be freed).
    const auto& node = Find(table, "Node");
    // "value" takes bytes 0..3 and the 8-byte pointer sits at 8, so the size is 8 + 8 = 16.
    EXPECT_EQ(node.size, 16u);
    ExpectMembers(node, {{"value", 0, 4, T::UInt}, {"next", 8, 8, T::Pointer, 0, 0, true}});

    // Storage buffers by binding; one record type used by both is registered once.
    ExpectMembers(Find(table, "ParticlesA"),
                  {{"countA", 0, 4, T::UInt}, {"items", 4, 0, T::Struct, 0, 16, false, false, "Particle"}});
    ExpectMembers(Find(table, "ParticlesB"), {{"items", 0, 0, T::Struct, 0, 16, false, false, "Particle"}});
    const auto& particle = Find(table, "Particle");
    EXPECT_EQ(particle.size, 16u);
    // Both buffers' members share one registered Particle description, compared by address.
    EXPECT_EQ(Find(table, "ParticlesA").members[1].structDesc.get(), &particle);

    // Matrix storage structures are not registered as structures of their own.
    EXPECT_EQ(table.size(), 8u);
    EXPECT_FALSE(table.contains("_MatrixStorage_float4x4_ColMajornatural"));
}

TEST(ShaderReflection, SlangNamesAndUnnamedBlocks)
{
    const auto table = Reflect("slang_shapes.spv");
    const auto& pc = Find(table, "PushConstants");
    // 8 (pointer) + 4 + 4 = 16.
    EXPECT_EQ(pc.size, 16u);
    ExpectMembers(pc, {{"shapes", 0, 8, T::Pointer, 0, 0, true, false, "Shape"},
                       {"shapeCount", 8, 4, T::UInt},
                       {"output", 12, 4, T::UInt}});
    const auto& shape = Find(table, "Shape");
    // "radius" at 64 plus 4 bytes.
    EXPECT_EQ(shape.size, 68u);
    // "_Array_natural_vector<float,4>3": three float4 columns.
    ExpectMembers(shape, {{"color", 0, 16, T::Float4},
                          {"transform", 16, 48, T::Float3x4, 0, 0, false, true},
                          {"radius", 64, 4, T::Float}});
    // The second entry point's block type has no name.
    const auto& unnamed = Find(table, "__UNNAMED__");
    // Two 4-byte members.
    EXPECT_EQ(unnamed.size, 8u);
    ExpectMembers(unnamed, {{"scale", 0, 4, T::Float}, {"count", 4, 4, T::UInt}});
}

TEST(ShaderReflection, BlocksOfEveryEntryPointAreFound)
{
    // Only the fragment entry point (the second) declares push constants.
    const auto table = Reflect("triangle.spv");
    const auto& pc = Find(table, "PushConstants");
    EXPECT_EQ(pc.size, 20u);
    ExpectMembers(pc, {{"color", 0, 16, T::Float4}, {"depthBias", 16, 4, T::Float}});
    // A module with no push constant block reflects successfully into an empty table.
    EXPECT_TRUE(Reflect("triangle_vs.spv").empty());
}

TEST(ShaderReflection, RefusesWhatIsNotSpirv)
{
    // Sixteen copies of one arbitrary word, which must be refused as a whole and also by the
    // header check on its first 6 bytes.
    const std::vector<std::uint32_t> garbage(16, 0x12345678u);
    EXPECT_FALSE(detail::ReflectStructs(garbage.data(), garbage.size() * 4).has_value());
    EXPECT_FALSE(detail::LooksLikeSpirv(garbage.data(), 6));
    auto truncated = ReadSpirv("square.spv");
    // Twelve words keep the start of the module but cut off the rest, so reflection must report an
    // error rather than succeed on a partial module.
    truncated.resize(12);
    EXPECT_FALSE(detail::ReflectStructs(truncated.data(), truncated.size() * 4).has_value());
}

TEST(ShaderStructNames, LayoutSuffixesAndMatrixShapes)
{
    // Only the last layout suffix is removed; a name with none is unchanged, and a name that is
    // nothing but a suffix becomes empty.
    EXPECT_EQ(RemoveLayoutSuffix("PushConstants_std430"), "PushConstants");
    EXPECT_EQ(RemoveLayoutSuffix("Light_natural"), "Light");
    EXPECT_EQ(RemoveLayoutSuffix("Thing_std140_natural"), "Thing_std140");
    EXPECT_EQ(RemoveLayoutSuffix("_MatrixStorage_float4x4_ColMajornatural"), "_MatrixStorage_float4x4_ColMajornatural");
    EXPECT_EQ(RemoveLayoutSuffix("Plain"), "Plain");
    EXPECT_EQ(RemoveLayoutSuffix("_std430"), "");

    // The two counts map to the two digits of the type name in order, so (3, 4) gives Float3x4 and
    // (4, 3) gives Float4x3; counts of 5 or 1 give Unsupported.
    EXPECT_EQ(MatrixValueType(4, 4), T::Float4x4);
    EXPECT_EQ(MatrixValueType(3, 4), T::Float3x4);
    EXPECT_EQ(MatrixValueType(4, 3), T::Float4x3);
    EXPECT_EQ(MatrixValueType(2, 3), T::Float2x3);
    EXPECT_EQ(MatrixValueType(3, 2), T::Float3x2);
    EXPECT_EQ(MatrixValueType(5, 4), T::Unsupported);
    EXPECT_EQ(MatrixValueType(1, 1), T::Unsupported);
}

// The table registers each description, then its nested structures depth first; a name
// already present keeps its first description.
TEST(ShaderStructNames, RegistrationKeepsTheFirstDescription)
{
    auto inner = std::make_shared<ShaderStructDesc>(ShaderStructDesc{"Inner", 4, {}});
    auto otherInner = std::make_shared<ShaderStructDesc>(ShaderStructDesc{"Inner", 8, {}});
    auto deep = std::make_shared<ShaderStructDesc>(ShaderStructDesc{"Deep", 4, {}});
    // Deep is reachable only through otherInner.
    otherInner->members.push_back({"d", 0, 8, T::Pointer, 0, 0, true, false, deep});
    auto unnamed = std::make_shared<ShaderStructDesc>(ShaderStructDesc{"", 4, {}});
    auto first = std::make_shared<ShaderStructDesc>(ShaderStructDesc{"A", 16, {}});
    first->members.push_back({"i", 0, 4, T::Struct, 0, 0, false, false, inner});
    first->members.push_back({"u", 4, 4, T::Struct, 0, 0, false, false, unnamed});
    auto second = std::make_shared<ShaderStructDesc>(ShaderStructDesc{"B", 8, {}});
    second->members.push_back({"i", 0, 8, T::Pointer, 0, 0, true, false, otherInner});

    // Registration walks A, then Inner and the unnamed description under A, then B; B's "Inner"
    // collides with the first one, so neither it nor Deep beneath it is registered.
    const auto table = detail::RegisterStructs({first, second});
    EXPECT_EQ(table.size(), 3u); // A, Inner, B: the second "Inner" (and what it holds) is dropped
    EXPECT_EQ(table.at("Inner").get(), inner.get());
    EXPECT_FALSE(table.contains("Deep"));
    // A description with an empty name is not registered under the empty key.
    EXPECT_FALSE(table.contains(""));
}

// A hand-built 52-byte description in which "output" is a second name for the 4 bytes of "type".
ShaderStructDesc LightLike()
{
    ShaderStructDesc desc{"Light", 52, {}};
    desc.members.push_back({"position", 0, 12, T::Float3});
    desc.members.push_back({"type", 12, 4, T::UInt});
    desc.members.push_back({"output", 12, 4, T::UInt}); // a second name for the same bytes
    desc.members.push_back({"transform", 16, 36, T::Float3x3});
    desc.members.push_back({"last", 48, 4, T::Float});
    return desc;
}

TEST(ShaderStructInstance, AssignsBytesByMemberName)
{
    const auto desc = LightLike();
    auto instance = desc.Instantiate();
    ASSERT_EQ(instance.Size(), 52u);
    // A fresh instance is 52 zero bytes.
    EXPECT_TRUE(std::ranges::all_of(instance.data, [](std::uint8_t b) { return b == 0; }));

    // Writing through the alias changes only bytes 12..15, and reading through "type" sees the
    // same value.
    instance["output"] = std::uint32_t{0xAABBCCDDu};
    for (std::size_t i = 0; i < 52; ++i) {
        EXPECT_EQ(instance.data[i] != 0, i >= 12 && i < 16) << "byte " << i;
    }
    EXPECT_EQ(instance["type"].Get<std::uint32_t>(), 0xAABBCCDDu);

    // The 12-byte vec3 fills bytes 0..11 and leaves "type" at 12 untouched.
    instance["position"] = glm::vec3(1.0f, 2.0f, 3.0f);
    EXPECT_EQ(instance["position"].Get<glm::vec3>(), glm::vec3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(instance["type"].Get<std::uint32_t>(), 0xAABBCCDDu);

    // The instance has its own description; copies are independent.
    EXPECT_NE(instance.desc.get(), &desc);
    // The copy has its own bytes; a write to it leaves the original's "last" at 0.
    auto copy = instance;
    copy["last"] = 5.0f;
    EXPECT_EQ(instance["last"].Get<float>(), 0.0f);
    EXPECT_EQ(copy["last"].Get<float>(), 5.0f);
}

TEST(ShaderStructInstance, RefusesUnknownMembersAndWritesPastTheEnd)
{
    auto instance = LightLike().Instantiate();
    // Returns the what() text of an out_of_range, or "no exception"; any other exception type
    // propagates out of the lambda.
    const auto message = [](const std::function<void()>& action) {
        try {
            action();
        } catch (const std::out_of_range& e) {
            return std::string(e.what());
        }
        return std::string("no exception");
    };
    EXPECT_EQ(message([&] { instance["missing"] = 1u; }), "ShaderStruct: 'Light' has no member 'missing'");
    // A 64-byte matrix at offset 48 of a 52-byte block.
    EXPECT_NE(message([&] { instance["last"] = glm::mat4(1.0f); }).find("'last'"), std::string::npos);
    // A value that fits is written, whatever the member's declared size.
    instance["transform"] = glm::vec4(1.0f);
    EXPECT_EQ(instance["last"].Get<float>(), 0.0f);
    // A default instance has no description, yet any lookup still throws out_of_range.
    EXPECT_THROW(ShaderStruct()["anything"], std::out_of_range);
}

TEST(ShaderStructInstance, ViewsElementsOfAnArray)
{
    const auto desc = LightLike();
    // Three 52-byte elements, 156 bytes.
    std::vector<std::uint8_t> array(3 * desc.size, 0);
    ShaderStructView::Element(desc, array, 2)["type"] = std::uint32_t{7};
    ShaderStructView::Element(desc, array, 0)["last"] = 1.5f;
    std::uint32_t type = 0;
    // Element 2 starts at 2 * 52 = 104, so its "type" is at 104 + 12 = 116.
    std::memcpy(&type, array.data() + 2 * 52 + 12, 4);
    EXPECT_EQ(type, 7u);
    EXPECT_EQ(ShaderStructView::Element(desc, array, 0)["last"].Get<float>(), 1.5f);
    // Element 3 would start at 156, the end of the buffer.
    EXPECT_THROW(ShaderStructView::Element(desc, array, 3), std::out_of_range);
    // 51 bytes cannot hold one 52-byte element.
    EXPECT_THROW(ShaderStructView(desc, std::span(array).first(51)), std::out_of_range);
}

// Modules and the cache on a device.
class GpuShaderModule : public testing::Test {
protected:
    // Members are constructed in declaration order, so the platform exists before the device built
    // from it and outlives it on destruction.
    platform::Platform platform{test::SmallWindow()};
    Device device{platform};
};

TEST_F(GpuShaderModule, FindsReflectedStructsByName)
{
    const auto words = ReadSpirv("reflect_blocks.spv");
    const ShaderModule module(device, words.data(), words.size() * 4);
    ASSERT_NE(module.FindStruct("PushConstants"), nullptr);
    EXPECT_EQ(module.FindStruct("PushConstants")->size, 60u);
    EXPECT_NE(module.FindStruct("Light"), nullptr);
    // Structs are found only by their reflected names, with the layout suffix removed.
    EXPECT_EQ(module.FindStruct("PushConstants_std430"), nullptr);
    // The module also holds a live Vulkan handle.
    EXPECT_NE(*module.GetImpl().module, vk::ShaderModule{});

    const auto plain = ReadSpirv("triangle_vs.spv");
    const ShaderModule vertexOnly(device, plain.data(), plain.size() * 4);
    // A module without push constants answers nullptr, not an error.
    EXPECT_EQ(vertexOnly.FindStruct("PushConstants"), nullptr);

    // Both a 6-byte size and a module of zero words are refused with invalid_argument.
    EXPECT_THROW(ShaderModule(device, words.data(), 6), std::invalid_argument);
    const std::vector<std::uint32_t> zeros(8, 0);
    EXPECT_THROW(ShaderModule(device, zeros.data(), zeros.size() * 4), std::invalid_argument);
}

TEST_F(GpuShaderModule, CacheLoadsEachPathOnce)
{
    platform::Vfs vfs;
    // The mount maps "/" onto the test shader directory, so the paths below are relative to it.
    ASSERT_TRUE(vfs.Mount("/", vfs::MakeDiskProvider(ORV_TEST_SHADER_DIR)).has_value());
    ShaderCache cache(vfs, device);

    // Stdout is captured to count file opens: two Gets of one path must log exactly one "VFS:
    // Opening" line.
    testing::internal::CaptureStdout();
    auto* first = cache.Get("/shaders/tests/triangle.spv");
    auto* again = cache.Get("/shaders/tests/triangle.spv");
    const auto log = testing::internal::GetCapturedStdout();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, again);
    EXPECT_EQ(log, "VFS: Opening: /shaders/tests/triangle.spv\n");
    ASSERT_NE(first->FindStruct("PushConstants"), nullptr);

    // Paths are keys as given: a doubled '/' loads the same file a second time.
    auto* doubled = cache.Get("/shaders//tests/triangle.spv");
    EXPECT_NE(doubled, first);
    EXPECT_EQ(cache.GetModuleCount(), 2u);

    // A missing file throws the file system's error, every time; nothing is cached for it.
    // Its text names the cache, the path and the reason.
    try {
        cache.Get("/shaders/tests/missing.spv");
        ADD_FAILURE() << "no exception";
    } catch (const std::bad_expected_access<platform::VfsError>& e) {
        EXPECT_THAT(e.what(), testing::StartsWith("ShaderCache: cannot read '/shaders/tests/missing.spv': "));
        EXPECT_THAT(e.what(), testing::EndsWith("missing.spv: not found"));
        // Code 0 is the provider's "not found" code.
        EXPECT_EQ(e.error().code, 0);
    }
    // A failed load stores nothing, so the second attempt reads the file again and throws again.
    EXPECT_THROW(cache.Get("/shaders/tests/missing.spv"), std::bad_expected_access<platform::VfsError>);
    EXPECT_EQ(cache.GetModuleCount(), 2u);
}

TEST_F(GpuShaderModule, DeviceOwnsACacheOverThePlatformFileSystem)
{
    // The device's cache reads through the platform's own Vfs, so mounting here makes the file
    // visible to it.
    ASSERT_TRUE(platform.GetVfs().Mount("/", vfs::MakeDiskProvider(ORV_TEST_SHADER_DIR)).has_value());
    auto& cache = device.GetShaderCache();
    auto* module = cache.Get("/shaders/tests/reflect_blocks.spv");
    ASSERT_NE(module, nullptr);
    // Repeated calls return the same cache, which hands back the module it already holds.
    EXPECT_EQ(device.GetShaderCache().Get("/shaders/tests/reflect_blocks.spv"), module);
    EXPECT_NE(module->FindStruct("FrameUniforms"), nullptr);
}

TEST_F(GpuShaderModule, CacheRefusesFilesThatAreNotSpirv)
{
    // The process id in the directory name keeps concurrent test runs from sharing files.
    const auto dir = std::filesystem::path(ORV_TEST_BINARY_DIR) / ("shader-cache-test." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "text.spv") << "this is not a shader module";
    // A module cut short keeps its magic number but does not parse: it never reaches the driver.
    const auto whole = ReadSpirv("square.spv");
    // Half the words, whole.size() / 2 * 4 bytes, e.g. 200 of 400 bytes.
    std::ofstream(dir / "cut.spv", std::ios::binary)
        .write(reinterpret_cast<const char*>(whole.data()), static_cast<std::streamsize>(whole.size() / 2 * 4));
    platform::Vfs vfs;
    ASSERT_TRUE(vfs.Mount("/", vfs::MakeDiskProvider(dir)).has_value());
    ShaderCache cache(vfs, device);
    try {
        cache.Get("/text.spv");
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        // Plain text is refused by the cache itself, with no ShaderModule text in the message.
        EXPECT_STREQ(e.what(), "ShaderCache: '/text.spv' is not a SPIR-V module");
    }
    try {
        cache.Get("/cut.spv");
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        // The cut module reaches ShaderModule, whose parse error is wrapped with the cache's
        // prefix and the path.
        EXPECT_THAT(e.what(), testing::StartsWith("ShaderCache: '/cut.spv': ShaderModule: "));
        EXPECT_THAT(e.what(), testing::HasSubstr("not a valid SPIR-V module (parsing: "));
    }
    // Neither refused file is stored.
    EXPECT_EQ(cache.GetModuleCount(), 0u);
}

} // namespace
} // namespace orv::gpu

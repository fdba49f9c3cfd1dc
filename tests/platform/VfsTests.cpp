/*
 * Tests Vfs path normalisation, the mount rules, lookup by longest mount, the error texts and
 * whole-file reads. FakeProvider plays the part of a disk or archive, holding everything in
 * memory. A provider is a VfsProviderDesc of callbacks (exists, lastWriteTime, open, source). An
 * opened file is a VfsFileDesc of read, seek, tell, size and eof callbacks, and its ReadBytes and
 * ReadText read it whole. Open and LastWriteTime normalise the path, pick the mount whose path is
 * the longest whole-segment prefix, and hand that provider the rest of the path without its
 * leading slash. The last test mounts and opens from several threads at once.
 */
#include "engine/platform/Vfs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <thread>

namespace orv::platform {
namespace {

using namespace std::chrono_literals;

// A provider that serves every path as a file whose contents are "<tag>:<relative path>",
// fails for paths it was told are missing, and reports the given top-level names as existing.
struct FakeProvider {
    // Starts every served file's contents and every not-found message, so a result shows which
    // provider answered.
    std::string tag;
    // Top-level names that exists reports as present; the root-mount refusal cases rely on them.
    std::vector<std::string> existing;
    // Held in a shared pointer, so the test's FakeProvider and the lambda inside its descriptor
    // record into one list that the test can read after mounting.
    std::shared_ptr<std::vector<std::string>> lastWriteQueries = std::make_shared<std::vector<std::string>>();

    VfsProviderDesc Desc() const
    {
        VfsProviderDesc desc;
        // Captures copies, so the descriptor stays usable after a temporary FakeProvider is gone,
        // as in FakeProvider{...}.Desc().
        desc.exists = [names = existing](std::string_view path) {
            return std::find(names.begin(), names.end(), path) != names.end();
        };
        desc.lastWriteTime = [queries = lastWriteQueries](std::string_view path) {
            queries->emplace_back(path);
            return std::filesystem::file_time_type(std::chrono::seconds(42));
        };
        // Only the exact relative path "missing" fails, with code 0 and the message
        // "<tag>/missing: not found".
        desc.open = [tag = tag](std::string_view path) -> std::expected<VfsFileDesc, VfsError> {
            if (path == "missing") {
                return std::unexpected(VfsError(0, tag + "/" + std::string(path), "not found"));
            }
            return MemoryFile(tag + ":" + std::string(path));
        };
        desc.source = tag;
        return desc;
    }

    // Builds a file over a string with one shared cursor, so every copy of the returned
    // VfsFileDesc reads and seeks together.
    static VfsFileDesc MemoryFile(std::string contents)
    {
        struct State {
            std::string bytes;
            std::size_t cursor = 0;
        };
        auto state = std::make_shared<State>(State{std::move(contents)});
        VfsFileDesc file;
        file.read = [state](void* destination, std::size_t count) {
            // Reads at most what is left: with 10 bytes and the cursor at 7, a read of 5 returns
            // 3.
            const std::size_t n = std::min(count, state->bytes.size() - state->cursor);
            std::copy_n(state->bytes.data() + state->cursor, n, static_cast<char*>(destination));
            state->cursor += n;
            return n;
        };
        // Seeks are clamped to the size, so the cursor never passes the end.
        file.seek = [state](std::size_t position) { state->cursor = std::min(position, state->bytes.size()); };
        file.tell = [state] { return state->cursor; };
        file.size = [state] { return state->bytes.size(); };
        file.eof = [state] { return state->cursor >= state->bytes.size(); };
        return file;
    }
};

// Turns the outcome into one string: the contents, "error <code>: <message>", or "read failed".
std::string OpenText(Vfs& vfs, std::string_view path)
{
    auto file = vfs.Open(path);
    if (!file) {
        return "error " + std::to_string(file.error().code) + ": " + file.error().message;
    }
    return file->ReadText().value_or("read failed");
}

TEST(VfsTest, NormalizePath)
{
    // Normalisation only collapses runs of slashes and drops a trailing slash, except on the bare
    // root. Dots, backslashes and case are kept, and a relative path stays relative.
    const std::pair<const char*, const char*> cases[] = {
        {"//a///b/", "/a/b"},       {"/", "/"},         {"///", "/"},        {"", ""}, {"a//b/", "a/b"},
        {"/a/./../b", "/a/./../b"}, {"/A\\b", "/A\\b"}, {"/data/", "/data"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(Vfs::NormalizePath(input), expected) << '"' << input << '"';
    }
}

// Each case uses a fresh Vfs. It mounts `before`, giving each of those providers the names in
// rootHas, then tries `path`. Every refusal carries code 3 and shows the normalised path in its
// message.
TEST(VfsTest, MountRefusals)
{
    struct Case {
        std::vector<std::string> before; // mounted first, each must succeed
        std::string path;
        std::vector<std::string> rootHas; // top-level names the root provider reports
        std::string message;              // empty: the mount succeeds
    };
    // The root can be mounted only first and only once. A mount under the root is refused when the
    // root provider reports the mount's first segment, however deep the mount goes. Mounts nested
    // under another mount are allowed.
    const Case cases[] = {
        {{}, "/", {}, ""},
        {{"/"}, "/", {}, "Cannot mount over the root provider"},
        {{"/"}, "///", {}, "Cannot mount over the root provider"},
        {{"/data"}, "/", {}, "Cannot mount over the root provider"},
        {{}, "data", {}, "Mount path must be absolute (start with '/'): data"},
        {{}, "", {}, "Mount path must be absolute (start with '/'): "},
        {{}, "data//x/", {}, "Mount path must be absolute (start with '/'): data/x"},
        {{"/data"}, "/data", {}, "A provider is already mounted at: /data"},
        {{"/data"}, "/data/", {}, "A provider is already mounted at: /data"},
        {{"/data"}, "//data", {}, "A provider is already mounted at: /data"},
        {{"/"}, "/shaders", {"shaders"}, "A filesystem entry already exists at: /shaders"},
        {{"/"}, "/shaders/extra/more", {"shaders"}, "A filesystem entry already exists at: /shaders"},
        {{"/"}, "/fonts/extra", {"shaders"}, ""},
        {{"/data"}, "/data/sub", {}, ""},
        {{"/", "/data"}, "/data/sub", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Vfs vfs;
        for (const std::string& path : c.before) {
            // If an earlier mount fails the case would test nothing, so the case stops there.
            ASSERT_TRUE(vfs.Mount(path, FakeProvider{path, c.rootHas}.Desc()).has_value()) << path;
        }
        auto result = vfs.Mount(c.path, FakeProvider{"new"}.Desc());
        if (c.message.empty()) {
            EXPECT_TRUE(result.has_value());
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().code, 3);
            EXPECT_EQ(result.error().message, c.message);
        }
    }
}

TEST(VfsTest, OpenTakesTheLongestCoveringMount)
{
    Vfs vfs;
    // Mounted out of length order on purpose.
    ASSERT_TRUE(vfs.Mount("/a", FakeProvider{"a"}.Desc()).has_value());
    ASSERT_TRUE(vfs.Mount("/a/b/c", FakeProvider{"abc"}.Desc()).has_value());
    ASSERT_TRUE(vfs.Mount("/ab", FakeProvider{"ab"}.Desc()).has_value());
    ASSERT_TRUE(vfs.Mount("/x", FakeProvider{"x"}.Desc()).has_value());
    // "/" last: mounting it first would refuse every later mount whose first segment it has.
    Vfs withRoot;
    ASSERT_TRUE(withRoot.Mount("/", FakeProvider{"root"}.Desc()).has_value());
    ASSERT_TRUE(withRoot.Mount("/a", FakeProvider{"a"}.Desc()).has_value());
    ASSERT_TRUE(withRoot.Mount("/a/b/c", FakeProvider{"abc"}.Desc()).has_value());

    // Matching is by whole segments: "/ab" does not fall under "/a", and "/a/b/cd" goes to "/a"
    // because "cd" is not "c". "/abc" has no mount at all. "/x/missing" reaches provider x, and
    // x's own error text comes back.
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b", "a:b"},
        {"/a", "a:"},
        {"/a/", "a:"},
        {"//a//b//d", "a:b/d"},
        {"/ab", "ab:"},
        {"/ab/c", "ab:c"},
        {"/a/b/c", "abc:"},
        {"/a/b/c/d", "abc:d"},
        {"/a/b/cd", "a:b/cd"},
        {"/abc", "error 0: No provider for: /abc"},
        {"/missing", "error 0: No provider for: /missing"},
        {"/x/missing", "error 0: x/missing: not found"},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(OpenText(vfs, path), expected) << path;
    }
    // With the root mounted, any path with no longer match falls to the root. A path without a
    // leading slash reaches the root whole.
    const std::pair<const char*, const char*> rootCases[] = {
        {"/a/b", "a:b"},
        {"/ab", "root:ab"},
        {"/a", "a:"},
        {"/", "root:"},
        {"/a/b/c/d", "abc:d"},
        {"/missing", "error 0: root/missing: not found"},
        {"noslash", "root:noslash"},
    };
    for (const auto& [path, expected] : rootCases) {
        EXPECT_EQ(OpenText(withRoot, path), expected) << path;
    }
}

// Only the successful open prints, and the line shows the path as passed in, before normalisation.
TEST(VfsTest, OpenAnnouncesEachOpenedFile)
{
    Vfs vfs;
    ASSERT_TRUE(vfs.Mount("/", FakeProvider{"root"}.Desc()).has_value());
    testing::internal::CaptureStdout();
    EXPECT_TRUE(vfs.Open("//shaders//x.spv").has_value());
    EXPECT_FALSE(vfs.Open("/missing").has_value());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "VFS: Opening: //shaders//x.spv\n");
}

TEST(VfsTest, LastWriteTime)
{
    Vfs vfs;
    // With nothing mounted, the result is the default time point.
    EXPECT_EQ(vfs.LastWriteTime("/anything"), std::filesystem::file_time_type{});
    FakeProvider root{"root"};
    FakeProvider a{"a"};
    ASSERT_TRUE(vfs.Mount("/", root.Desc()).has_value());
    ASSERT_TRUE(vfs.Mount("/a", a.Desc()).has_value());
    // "/a" and "/a/" name the mount point itself: they return the default time and never ask
    // provider a. "/" does reach the root provider, with an empty path.
    EXPECT_EQ(vfs.LastWriteTime("/a"), std::filesystem::file_time_type{});
    EXPECT_EQ(vfs.LastWriteTime("/a/"), std::filesystem::file_time_type{});
    EXPECT_TRUE(a.lastWriteQueries->empty());
    EXPECT_EQ(vfs.LastWriteTime("/"), std::filesystem::file_time_type(std::chrono::seconds(42)));
    EXPECT_EQ(vfs.LastWriteTime("/a//f.png"), std::filesystem::file_time_type(std::chrono::seconds(42)));
    EXPECT_EQ(*root.lastWriteQueries, std::vector<std::string>{""});
    EXPECT_EQ(*a.lastWriteQueries, std::vector<std::string>{"f.png"});
}

// ReadBytes reads from the start and compares the byte count with size. When the file delivers
// less, it fails with code 5.
TEST(VfsTest, ReadBytes)
{
    auto empty = FakeProvider::MemoryFile("").ReadBytes();
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());

    // Starts from the beginning wherever the position was.
    VfsFileDesc file = FakeProvider::MemoryFile("0123456789");
    file.seek(7);
    EXPECT_EQ(file.ReadText().value_or(""), "0123456789");

    // Claims 10 bytes, delivers 4 and then nothing.
    auto delivered = std::make_shared<std::size_t>(0);
    VfsFileDesc shortFile;
    shortFile.size = [] { return std::size_t{10}; };
    // Seek resets the delivered count, so each ReadBytes starts over and again gets only 4 bytes.
    shortFile.seek = [delivered](std::size_t) { *delivered = 0; };
    shortFile.tell = [delivered] { return *delivered; };
    shortFile.eof = [] { return false; };
    shortFile.read = [delivered](void* destination, std::size_t count) {
        const std::size_t n = std::min<std::size_t>(count, 4 - *delivered);
        std::fill_n(static_cast<char*>(destination), n, 'x');
        *delivered += n;
        return n;
    };
    // ReadText goes through the same check and carries the same error.
    for (auto error : {shortFile.ReadBytes().error(), shortFile.ReadText().error()}) {
        EXPECT_EQ(error.code, 5);
        EXPECT_EQ(error.message, "ReadBytes: expected 10 bytes, got 4");
    }
    // A file that reports its end early stops the same way.
    shortFile.eof = [delivered] { return *delivered >= 4; };
    EXPECT_EQ(shortFile.ReadBytes().error().message, "ReadBytes: expected 10 bytes, got 4");
}

TEST(VfsTest, ErrorFormatsPathAndReason)
{
    // The message joins the path and the reason with ": ".
    const VfsError error(4, "/tmp/x", "could not open");
    EXPECT_EQ(error.code, 4);
    EXPECT_EQ(error.message, "/tmp/x: could not open");
}

TEST(VfsTest, ReadWholeFileNamesComponentPathAndReason)
{
    Vfs vfs;
    ASSERT_TRUE(vfs.Mount("/", FakeProvider{"root"}.Desc()).has_value());
    testing::internal::CaptureStdout();
    // ReadWholeFile returns the bytes on success. On failure it throws bad_expected_access holding
    // the VfsError, and what() starts with the component name and the quoted path.
    const auto bytes = ReadWholeFile(vfs, "Reader", "/a");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), "root:a");
    try {
        ReadWholeFile(vfs, "Reader", "/missing");
        ADD_FAILURE() << "no exception";
    } catch (const std::bad_expected_access<VfsError>& e) {
        EXPECT_STREQ(e.what(), "Reader: cannot read '/missing': root/missing: not found");
        EXPECT_EQ(e.error().code, 0);
    }
    // Discards the "VFS: Opening" line that the successful open printed.
    testing::internal::GetCapturedStdout();
}

// Each mount uses its own top-level path, and the root provider reports no names. So every mount
// should succeed and every open should reach its own provider, even with mounts and opens
// interleaved across threads.
TEST(VfsTest, MountAndOpenFromManyThreads)
{
    Vfs vfs;
    ASSERT_TRUE(vfs.Mount("/", FakeProvider{"root"}.Desc()).has_value());
    constexpr int kThreads = 8;
    constexpr int kMountsPerThread = 50;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    testing::internal::CaptureStdout(); // one "VFS: Opening" line per open
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kMountsPerThread; ++i) {
                const std::string path = "/m" + std::to_string(t) + "_" + std::to_string(i);
                // Mount returns an expected, which converts to false when the mount is refused.
                if (!vfs.Mount(path, FakeProvider{path}.Desc())) {
                    ++failures;
                }
                if (OpenText(vfs, path + "/f") != path + ":f") {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(failures.load(), 0);
    // After the joins, all 8 × 50 = 400 mounts still resolve.
    testing::internal::CaptureStdout();
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kMountsPerThread; ++i) {
            const std::string path = "/m" + std::to_string(t) + "_" + std::to_string(i);
            EXPECT_EQ(OpenText(vfs, path), path + ":");
        }
    }
    testing::internal::GetCapturedStdout();
}

} // namespace
} // namespace orv::platform

/*
 * Runs the disk-backed VFS provider over a temporary directory whose "root" folder is the
 * provider's root, with "secret.txt" placed beside that folder so that paths escaping the root
 * have a real file to reach. The fixture builds the provider from the path alone when it is
 * constructed, and SetUp writes the files afterwards, before each test body. The tests cover reads
 * and end-of-file state, error codes with their host-path messages, listing, existence and write
 * times, refusal of entries the host will not open, and the provider mounted in a Vfs.
 */
#include "engine/platform/DiskProvider.h"

#include "platform/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace orv::platform {
namespace {

using test::TempDir;

class DiskProviderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Ten bytes, the size the read tests count against.
        m_Dir.Write("root/a.txt", "0123456789");
        m_Dir.Write("root/sub/b.bin", std::string(3, 'b'));
        // An empty directory, so listing has a directory entry with size 0.
        std::filesystem::create_directories(m_Dir.Path() / "root/empty");
        // Lies beside the root rather than inside it, as the target for escaping paths.
        m_Dir.Write("secret.txt", "outside");
    }

    std::filesystem::path Root() const { return m_Dir.Path() / "root"; }

    TempDir m_Dir;
    // m_Dir is declared first and so constructed first; the provider needs only its path, since
    // the files are written later by SetUp.
    VfsProviderDesc m_Disk = vfs::MakeDiskProvider(m_Dir.Path() / "root");
};

TEST_F(DiskProviderTest, ReadsSeeksAndReportsTheEnd)
{
    // The provider's source is the host root path as a string.
    EXPECT_EQ(m_Disk.source, Root().string());
    auto file = m_Disk.open("a.txt");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->size(), 10u);
    char buffer[16] = {};
    EXPECT_EQ(file->read(buffer, 4), 4u);
    EXPECT_EQ(file->tell(), 4u);
    EXPECT_FALSE(file->eof());
    // A read that reaches the end returns what was left, sets eof and leaves tell at the end.
    EXPECT_EQ(file->read(buffer, sizeof buffer), 6u);
    EXPECT_EQ(std::string(buffer, 6), "456789");
    EXPECT_TRUE(file->eof());
    EXPECT_EQ(file->tell(), 10u);
    EXPECT_TRUE(file->eof()); // tell keeps the state it found
    EXPECT_EQ(file->read(buffer, 1), 0u);
    // seek(0) clears the end, so a second full read succeeds.
    file->seek(0);
    EXPECT_FALSE(file->eof());
    EXPECT_EQ(file->read(buffer, 10), 10u);
    EXPECT_EQ(file->ReadText().value_or(""), "0123456789");

    // The copy shares the open file's position: seeking it moves the original's tell to 3.
    VfsFileDesc copy = *file;
    copy.seek(3);
    EXPECT_EQ(file->tell(), 3u);
}

TEST_F(DiskProviderTest, ErrorsNameTheFullHostPath)
{
    struct Case {
        const char* path;
        bool list;
        std::int32_t code;
        std::filesystem::path full;
        const char* reason;
    };
    // Codes seen here: 0 not found, 1 not a file, 2 not a directory, 4 outside the root. The
    // message joins the unnormalised host path with the reason, e.g. Root() / "../secret.txt"
    // stays as written.
    const Case cases[] = {
        {"missing.txt", false, 0, Root() / "missing.txt", "not found"},
        {"sub", false, 1, Root() / "sub", "not a file"},
        {"", false, 1, Root() / "", "not a file"},
        {"missing", true, 0, Root() / "missing", "not found"},
        {"a.txt", true, 2, Root() / "a.txt", "not a directory"},
        {"../secret.txt", false, 4, Root() / "../secret.txt", "outside the provider's root"},
        {"sub/../../secret.txt", false, 4, Root() / "sub/../../secret.txt", "outside the provider's root"},
        {"..", true, 4, Root() / "..", "outside the provider's root"},
        {"/etc/passwd", false, 4, std::filesystem::path("/etc/passwd"), "outside the provider's root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const VfsError error = c.list ? m_Disk.list(c.path).error() : m_Disk.open(c.path).error();
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.message, c.full.string() + ": " + c.reason);
    }
    // ".." that stays inside the root is an ordinary path.
    auto inside = m_Disk.open("sub/../a.txt");
    ASSERT_TRUE(inside.has_value());
    EXPECT_EQ(inside->size(), 10u);
    // Escaping paths also answer false from exists and a default time from lastWriteTime, rather
    // than an error.
    EXPECT_FALSE(m_Disk.exists("../secret.txt"));
    EXPECT_EQ(m_Disk.lastWriteTime("../secret.txt"), std::filesystem::file_time_type{});
}

TEST_F(DiskProviderTest, AnEntryTheHostWillNotOpenIsRefused)
{
    // A socket exists and is no directory, but opening it for reading fails (even as root).
    const std::filesystem::path path = Root() / "socket";
    // Binding a Unix socket to a path inside the root creates the socket entry there.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    auto file = m_Disk.open("socket");
    ::close(fd);
    ASSERT_FALSE(file.has_value());
    // Code 4 here is the same code given for paths outside the root.
    EXPECT_EQ(file.error().code, 4);
    EXPECT_EQ(file.error().message, path.string() + ": could not open");
}

TEST_F(DiskProviderTest, ListsExistsAndLastWriteTime)
{
    auto root = m_Disk.list("");
    ASSERT_TRUE(root.has_value());
    // Listing order is not fixed, so entries are sorted by name before checking.
    std::sort(root->begin(), root->end(), [](const VfsEntry& l, const VfsEntry& r) { return l.name < r.name; });
    // Three entries; secret.txt lies outside the root and is not listed.
    ASSERT_EQ(root->size(), 3u);
    EXPECT_EQ((*root)[0].name, "a.txt");
    EXPECT_FALSE((*root)[0].isDirectory);
    EXPECT_EQ((*root)[0].size, 10u);
    EXPECT_EQ((*root)[1].name, "empty");
    EXPECT_TRUE((*root)[1].isDirectory);
    EXPECT_EQ((*root)[1].size, 0u);
    EXPECT_EQ((*root)[2].name, "sub");

    auto empty = m_Disk.list("empty");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());

    EXPECT_TRUE(m_Disk.exists("sub/b.bin"));
    EXPECT_TRUE(m_Disk.exists("sub"));
    // The empty path names the root, which exists.
    EXPECT_TRUE(m_Disk.exists(""));
    EXPECT_FALSE(m_Disk.exists("nope"));

    // A missing entry gives the default time point, not an error.
    EXPECT_EQ(m_Disk.lastWriteTime("missing"), std::filesystem::file_time_type{});
    EXPECT_EQ(m_Disk.lastWriteTime("a.txt"), std::filesystem::last_write_time(Root() / "a.txt"));
}

TEST_F(DiskProviderTest, MountedInTheVfs)
{
    Vfs vfs;
    ASSERT_TRUE(vfs.Mount("/", m_Disk).has_value());
    // The VFS log line is captured and discarded to keep it out of the test output.
    testing::internal::CaptureStdout();
    // The doubled slash still reaches sub/b.bin through the mount.
    auto file = vfs.Open("/sub//b.bin");
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->ReadText().value_or(""), "bbb");
    EXPECT_EQ(vfs.Open("/../secret.txt").error().code, 4);
    EXPECT_EQ(vfs.LastWriteTime("/a.txt"), std::filesystem::last_write_time(Root() / "a.txt"));
}

} // namespace
} // namespace orv::platform

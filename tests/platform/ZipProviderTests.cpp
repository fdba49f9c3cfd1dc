/*
 * Tests vfs::MakeZipProvider on archives written by ZipWriter, by the zip program and by libzip,
 * most of them appended behind junk bytes in a single file. MakeZipProvider takes a file path and
 * returns a VfsProviderDesc whose open, exists, list and lastWriteTime callbacks read that
 * archive. The tests pin down the error codes (0 for not found, 1 for not a file, 5 for archive or
 * extraction failure). They also cover ASCII-only case folding that prefers exact names, implied
 * directories, and refusal of corrupt sizes before anything is allocated. Every test writes into
 * its own TempDir.
 */
#include "engine/platform/Vfs.h"
#include "engine/platform/ZipProvider.h"

#include "platform/AddressSpace.h"
#include "platform/TestFiles.h"
#include "platform/ZipWriter.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <sys/resource.h>
#include <sys/stat.h>

namespace orv::platform {
namespace {

using test::Junk;
using test::LimitAddressSpace;
using test::TempDir;
using test::ZipEntrySpec;
using test::ZipWriter;

// 4000 numbered, highly repetitive lines (well over 100 KB) that deflate compresses.
std::string LargeText()
{
    std::string text;
    for (int i = 0; i < 4000; ++i) {
        text += "line " + std::to_string(i) + " of a compressible file\n";
    }
    return text;
}

class ZipProviderTest : public ::testing::Test {
protected:
    // The archive appended to junk bytes, as the player carries it behind its executable.
    VfsProviderDesc Appended(const std::vector<ZipEntrySpec>& entries, std::string_view comment = {},
                             std::size_t junk = 3000)
    {
        // Writes the same "player" file each time and keeps its path for the source checks.
        m_File = m_Dir.Write("player", Junk(junk) + ZipWriter::Build(entries, comment));
        return vfs::MakeZipProvider(m_File);
    }

    // When the open or read fails, it fails the test with the provider's message and returns an
    // empty string, so the caller's comparison fails too.
    std::string OpenText(const VfsProviderDesc& provider, std::string_view path)
    {
        auto file = provider.open(path);
        EXPECT_TRUE(file.has_value()) << path << ": " << (file ? "" : file.error().message);
        if (!file) {
            return {};
        }
        auto text = file->ReadText();
        EXPECT_TRUE(text.has_value());
        return text.value_or("");
    }

    TempDir m_Dir;
    std::filesystem::path m_File;
};

TEST_F(ZipProviderTest, ReadsStoredAndDeflatedEntriesOfAnAppendedArchive)
{
    const std::string large = LargeText();
    const VfsProviderDesc zip = Appended({
        {.name = "project.ovp", .data = "stored contents"},
        {.name = "shaders/blit.spv", .data = large, .deflate = true},
    });
    // The provider's source is the archive file's path as a string.
    EXPECT_EQ(zip.source, m_File.string());
    EXPECT_EQ(OpenText(zip, "project.ovp"), "stored contents");
    EXPECT_EQ(OpenText(zip, "shaders/blit.spv"), large);

    auto file = zip.open("shaders/blit.spv");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->size(), large.size());
    char head[5] = {};
    // read returns the number of bytes it copied. head keeps a fifth zero byte so it compares as a
    // C string.
    EXPECT_EQ(file->read(head, 4), 4u);
    EXPECT_STREQ(head, "line");
    // Copies share one position.
    VfsFileDesc copy = *file;
    EXPECT_EQ(copy.tell(), 4u);
    copy.seek(large.size() - 3);
    // Seeking the copy moved the original too.
    EXPECT_EQ(file->tell(), large.size() - 3);
    char tail[8] = {};
    // Only 3 bytes remain after seeking to size - 3, and reading them reaches eof.
    EXPECT_EQ(file->read(tail, sizeof tail), 3u);
    EXPECT_TRUE(file->eof());
    // Seeking beyond the end stops at the end.
    file->seek(large.size() + 100);
    EXPECT_EQ(file->tell(), large.size());
    // At the end, a read returns 0.
    EXPECT_EQ(file->read(tail, sizeof tail), 0u);
}

TEST_F(ZipProviderTest, ReadsAnArchivePackedByTheZipProgram)
{
    // The build packs the data tree with the zip program and appends it to the player.
    const std::string large = LargeText();
    m_Dir.Write("tree/project.ovp", "project");
    m_Dir.Write("tree/shaders/post/fxaa.spv", large);
    const std::filesystem::path archive = m_Dir.Path() / "data.zip";
    // -r recurses, -X leaves out extra file attributes and -D writes no directory entries. As a
    // result, "shaders/post" exists only as an implied directory.
    const std::string command = fmt::format("cd '{}' && '{}' -q -r -X -D '{}' .", (m_Dir.Path() / "tree").string(),
                                            ORV_ZIP_PROGRAM, archive.string());
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(archive, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // With 10,000 junk bytes in front, every offset the zip program recorded is 10,000 short of
    // the real file position.
    m_File = m_Dir.Write("player", Junk(10000) + bytes);

    const VfsProviderDesc zip = vfs::MakeZipProvider(m_File);
    EXPECT_EQ(OpenText(zip, "project.ovp"), "project");
    EXPECT_EQ(OpenText(zip, "shaders/post/fxaa.spv"), large);
    EXPECT_TRUE(zip.exists("shaders/post"));
    // A plain archive file mounts as well: its start is the file's start.
    EXPECT_EQ(OpenText(vfs::MakeZipProvider(archive), "project.ovp"), "project");
}

TEST_F(ZipProviderTest, ReadsAnArchiveWrittenByLibzip)
{
    const std::filesystem::path archive = m_Dir.Path() / "libzip.zip";
    const std::string large = LargeText();
    int error = 0;
    // libzip writes its own layout, with a mixed-case file name and an explicit directory entry.
    zip_t* writer = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(writer, nullptr);
    zip_source_t* source = zip_source_buffer(writer, large.data(), large.size(), 0);
    ASSERT_GE(zip_file_add(writer, "Data/Big.TXT", source, ZIP_FL_ENC_UTF_8), 0);
    ASSERT_GE(zip_dir_add(writer, "Data/empty", ZIP_FL_ENC_UTF_8), 0);
    ASSERT_EQ(zip_close(writer), 0);

    const VfsProviderDesc zip = vfs::MakeZipProvider(archive);
    // Lookup ignores ASCII case, so the lower-case path finds "Data/Big.TXT".
    EXPECT_EQ(OpenText(zip, "data/big.txt"), large);
    auto directory = zip.open("Data/empty/");
    ASSERT_FALSE(directory.has_value());
    // An explicit directory entry refuses to open, with code 1.
    EXPECT_EQ(directory.error().code, 1);
}

TEST_F(ZipProviderTest, FilesWithoutAReadableArchiveReportArchiveFailedToOpen)
{
    // A valid archive, used by the "record too far back" case.
    const std::string archive = ZipWriter::Build({{.name = "a.txt", .data = "x"}});
    struct Case {
        const char* what;
        std::optional<std::string> bytes; // none: the file does not exist
    };
    const Case cases[] = {
        {"missing file", std::nullopt},
        {"empty file", std::string()},
        {"21 bytes", Junk(21)},
        {"21 bytes of an end record", ZipWriter::EndRecord(0, 0, 0).substr(0, 21)},
        {"no archive at all", Junk(200000)},
        // 65,536 bytes after a record with no comment: 65,558 from the end, one too far.
        {"record too far back", Junk(100) + archive + std::string(65536, '\0')},
        // Central-directory size and offset that place the archive start before the file.
        {"start before the file", Junk(10) + ZipWriter::EndRecord(1, 0xfffffff0u, 0xfffffff0u)},
        {"corrupt central directory", Junk(300) + ZipWriter::EndRecord(1, 46, 0)},
    };
    // A refused file behaves the same way at every entry point: open and list fail with code 5 and
    // "<path>: archive failed to open", and exists is false even for the root "".
    const auto expectRefused = [](const std::filesystem::path& path) {
        const VfsProviderDesc zip = vfs::MakeZipProvider(path);
        const std::string expected = path.string() + ": archive failed to open";
        auto file = zip.open("a.txt");
        ASSERT_FALSE(file.has_value());
        EXPECT_EQ(file.error().code, 5);
        EXPECT_EQ(file.error().message, expected);
        auto listing = zip.list("");
        ASSERT_FALSE(listing.has_value());
        EXPECT_EQ(listing.error().code, 5);
        EXPECT_EQ(listing.error().message, expected);
        EXPECT_FALSE(zip.exists(""));
        EXPECT_FALSE(zip.exists("a.txt"));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path path = m_Dir.Path() / "subject";
        // The same path is reused, so the previous case's file is removed first. For the
        // missing-file case, nothing is written back.
        std::filesystem::remove(path);
        if (c.bytes) {
            m_Dir.Write("subject", *c.bytes);
        }
        expectRefused(path);
    }
    // Paths that are not regular files: nothing is read or allocated from the length a seek to
    // their end gives (about 9.2e18 for a directory on ext4), and a pipe without a writer does
    // not block.
    const std::filesystem::path pipe = m_Dir.Path() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::pair<const char*, std::filesystem::path> others[] = {
        {"a directory", m_Dir.Path()}, {"a named pipe", pipe}, {"a character device", "/dev/zero"}};
    for (const auto& [what, path] : others) {
        SCOPED_TRACE(what);
        expectRefused(path);
    }
}

TEST_F(ZipProviderTest, FindsTheRecordBehindTheLongestComment)
{
    // 65,535 is the longest comment a 16-bit length field allows, so the end record sits as far
    // from the file's end as a valid archive permits.
    const std::string comment(65535, 'c');
    const VfsProviderDesc zip = Appended({{.name = "a.txt", .data = "found"}}, comment);
    EXPECT_EQ(OpenText(zip, "a.txt"), "found");
}

TEST_F(ZipProviderTest, ImplicitDirectoriesExistAndList)
{
    const VfsProviderDesc zip = Appended({
        {.name = "a/b.txt", .data = "bee", .deflate = true},
        {.name = "a/c/d.txt", .data = "dee"},
        {.name = "a/c/e.txt", .data = "ee"},
    });
    struct ExistsCase {
        const char* path;
        bool exists;
    };
    // Directories exist only as prefixes of entry names: "a" and "a/c" are implied, and "" is the
    // archive root. "a/b" is false because no entry name continues "a/b/".
    for (const ExistsCase& c : {ExistsCase{"a", true},
                                {"a/", true},
                                {"", true},
                                {"a/c", true},
                                {"a/b.txt", true},
                                {"a/x", false},
                                {"a/b", false},
                                {"b", false}}) {
        EXPECT_EQ(zip.exists(c.path), c.exists) << c.path;
    }

    // An implied directory is not an entry, so open reports not found (code 0) rather than "not a
    // file".
    auto directory = zip.open("a");
    ASSERT_FALSE(directory.has_value());
    EXPECT_EQ(directory.error().code, 0);
    EXPECT_EQ(directory.error().message, "a: not found");

    // Lists only direct children: the file with its size, and the implied directory with size 0.
    auto listing = zip.list("a");
    ASSERT_TRUE(listing.has_value());
    ASSERT_EQ(listing->size(), 2u);
    EXPECT_EQ((*listing)[0].name, "b.txt");
    EXPECT_FALSE((*listing)[0].isDirectory);
    EXPECT_EQ((*listing)[0].size, 3u);
    EXPECT_EQ((*listing)[1].name, "c");
    EXPECT_TRUE((*listing)[1].isDirectory);
    EXPECT_EQ((*listing)[1].size, 0u);

    // Listing a file is refused as not found.
    auto ofFile = zip.list("a/b.txt");
    ASSERT_FALSE(ofFile.has_value());
    EXPECT_EQ(ofFile.error().code, 0);
    EXPECT_EQ(ofFile.error().message, "a/b.txt: not found");

    auto root = zip.list("");
    ASSERT_TRUE(root.has_value());
    ASSERT_EQ(root->size(), 1u);
    EXPECT_EQ((*root)[0].name, "a");
    EXPECT_TRUE((*root)[0].isDirectory);

    // The provider reports no write times: every path, present or not, gives the default time
    // point.
    EXPECT_EQ(zip.lastWriteTime("a/b.txt"), std::filesystem::file_time_type{});
    EXPECT_EQ(zip.lastWriteTime("missing"), std::filesystem::file_time_type{});
}

TEST_F(ZipProviderTest, BrokenEntriesFailExtractionWithoutHarmingTheOthers)
{
    std::string corrupt = ZipWriter::Deflate(LargeText());
    std::vector<ZipEntrySpec> entries = {
        {.name = "bad-crc.txt", .data = "payload", .crc = 0x12345678u},
        {.name = "bad-crc-deflated.txt", .data = LargeText(), .deflate = true, .crc = 1u},
        // Claims 4 GiB from a few bytes: refused before anything is allocated.
        {.name = "bomb.bin", .data = "tiny", .deflate = true, .uncompressedSize = 0xfffffff0u},
        {.name = "short.bin", .data = LargeText(), .deflate = true, .uncompressedSize = 100u},
        {.name = "good.txt", .data = "good"},
    };
    const VfsProviderDesc zip = Appended(entries);
    // A wrong checksum, an impossible size or a size smaller than the data each fail with code 5
    // and "<name>: extraction failed".
    for (const char* name : {"bad-crc.txt", "bad-crc-deflated.txt", "bomb.bin", "short.bin"}) {
        auto file = zip.open(name);
        ASSERT_FALSE(file.has_value()) << name;
        EXPECT_EQ(file.error().code, 5);
        EXPECT_EQ(file.error().message, std::string(name) + ": extraction failed");
    }
    // These failures leave the provider working for the intact entry.
    EXPECT_EQ(OpenText(zip, "good.txt"), "good");
}

TEST_F(ZipProviderTest, CorruptSizesAreRefusedBeforeAnythingIsAllocated)
{
    // A stored entry that claims 4 GiB, opened with 256 MiB of address space to spare: the
    // open must fail cleanly instead of running out of memory.
    const VfsProviderDesc zip = Appended({{.name = "huge.bin", .data = "tiny", .uncompressedSize = 0xfffffff0u}});
    // The threadsafe death-test style starts the child by re-running the test binary instead of
    // forking the current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The limit is set inside the child, so only the child is constrained. Exit code 0 means the
    // open failed with the expected message.
    EXPECT_EXIT(
        {
            LimitAddressSpace(rlim_t{256} << 20);
            auto file = zip.open("huge.bin");
            std::exit(!file && file.error().message == "huge.bin: extraction failed" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ZipProviderTest, DirectoryAndEmptyEntries)
{
    // "dir/" ends in a slash and "flagged" carries an external attribute value; each counts as a
    // directory entry and refuses to open.
    const VfsProviderDesc zip = Appended({
        {.name = "dir/", .data = ""},
        {.name = "flagged", .data = "", .externalAttributes = 0x10},
        {.name = "dir/empty.txt", .data = ""},
    });
    for (const char* name : {"dir/", "flagged"}) {
        auto directory = zip.open(name);
        ASSERT_FALSE(directory.has_value());
        EXPECT_EQ(directory.error().code, 1);
        EXPECT_EQ(directory.error().message, std::string(name) + ": not a file");
    }
    auto listing = zip.list("dir");
    ASSERT_TRUE(listing.has_value());
    ASSERT_EQ(listing->size(), 1u); // the directory's own entry is not listed
    EXPECT_EQ((*listing)[0].name, "empty.txt");

    auto empty = zip.open("dir/empty.txt");
    ASSERT_TRUE(empty.has_value());
    // An empty file opens, reads nothing and is at eof from the start.
    EXPECT_EQ(empty->size(), 0u);
    EXPECT_TRUE(empty->eof());
    char byte = 0;
    EXPECT_EQ(empty->read(&byte, 1), 0u);
    auto bytes = empty->ReadBytes();
    ASSERT_TRUE(bytes.has_value());
    EXPECT_TRUE(bytes->empty());
}

TEST_F(ZipProviderTest, OpenIgnoresAsciiCaseButPrefersAnExactName)
{
    // readme/README and docs/Notes.txt/docs/NOTES.txt differ only in case, to show which entry a
    // folded match picks.
    const VfsProviderDesc zip = Appended({
        {.name = "Shaders/Blit.SPV", .data = "blit", .deflate = true},
        {.name = "readme", .data = "lower"},
        {.name = "README", .data = "upper"},
        {.name = "docs/Notes.txt", .data = "first"}, // longer than a word, its tail loaded whole
        {.name = "docs/NOTES.txt", .data = "second"},
    });
    EXPECT_EQ(OpenText(zip, "shaders/blit.spv"), "blit");
    EXPECT_EQ(OpenText(zip, "SHADERS/BLIT.spv"), "blit");
    EXPECT_TRUE(zip.exists("shaders/BLIT.spv"));
    EXPECT_EQ(OpenText(zip, "README"), "upper");
    EXPECT_EQ(OpenText(zip, "readme"), "lower");
    // With no exact match, the folded match goes to the entry stored earlier: "lower" here, and
    // "first" for the notes.
    EXPECT_EQ(OpenText(zip, "ReadMe"), "lower");
    EXPECT_EQ(OpenText(zip, "docs/NOTES.txt"), "second");
    EXPECT_EQ(OpenText(zip, "docs/notes.TXT"), "first");
    EXPECT_FALSE(zip.exists("docs/notes.txu"));
}

// Folding touches only A-Z, wherever a letter falls in the name: every other byte value
// (the neighbours of the letters, bytes of 0x80 and above) must match exactly.
TEST_F(ZipProviderTest, CaseFoldingIsExactlyAsciiLettersAtEveryPosition)
{
    std::string stored;
    // One name holding every byte value from 1 to 255 once, so each value is tested at its own
    // position.
    for (int c = 1; c < 256; ++c) {
        stored += static_cast<char>(c);
    }
    const VfsProviderDesc zip = Appended({{.name = stored, .data = "all"}});
    for (std::size_t at = 0; at < stored.size(); ++at) {
        const auto c = static_cast<unsigned char>(stored[at]);
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        std::string other = stored;
        other[at] = static_cast<char>(c ^ 0x20); // the other case of a letter; any other byte differs
        // Flipping bit 0x20 of a letter swaps its case, and the name must still match. For any
        // other byte the flip gives a different byte, and the name must not match.
        EXPECT_EQ(zip.exists(other), letter) << "byte " << int(c) << " at " << at;
    }
    EXPECT_TRUE(zip.exists(stored));
}

TEST_F(ZipProviderTest, ListingsSeeNamesCutTo511Bytes)
{
    // The name is 602 bytes. It opens by its full name, but the listing sees it cut to 511 bytes,
    // which leaves 509 after "d/".
    const std::string longName = "d/" + std::string(600, 'n');
    const VfsProviderDesc zip = Appended({{.name = longName, .data = "long"}});
    EXPECT_EQ(OpenText(zip, longName), "long");
    auto listing = zip.list("d");
    ASSERT_TRUE(listing.has_value());
    ASSERT_EQ(listing->size(), 1u);
    EXPECT_EQ((*listing)[0].name, std::string(509, 'n'));
}

TEST_F(ZipProviderTest, MountedAtTheRootOfTheVfs)
{
    Vfs vfs;
    // At "/", the Vfs strips the leading slashes and hands the archive "shaders/a.spv".
    ASSERT_TRUE(vfs.Mount("/", Appended({{.name = "shaders/a.spv", .data = "spv"}})).has_value());
    auto file = vfs.Open("//shaders/a.spv");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->ReadText().value_or(""), "spv");
    // A top-level directory of the archive cannot be covered by another mount.
    auto refused = vfs.Mount("/shaders/extra", VfsProviderDesc{});
    // Refused because the archive reports "shaders", the first segment of the new mount; the empty
    // descriptor is never used.
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "A filesystem entry already exists at: /shaders");
}

} // namespace
} // namespace orv::platform

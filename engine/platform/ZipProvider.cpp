#include "engine/platform/ZipProvider.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>

namespace orv::platform::vfs {

namespace {

constexpr std::uint32_t kEndRecordSignature = 0x06054b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::int64_t kEndRecordSize = 22;
constexpr std::int64_t kLargestEndRecord = kEndRecordSize + 65535; // record plus longest comment
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kListedNameLimit = 511;
// Deflate cannot expand data by more than about 1032:1; a larger claim is a corrupt header.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

std::uint16_t ReadU16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t ReadU32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::string FoldAscii(std::string_view text)
{
    std::string folded(text);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return folded;
}

struct ZipEntry {
    std::string name;        // as stored
    std::string_view listed; // the name as listings see it: at most 511 bytes of `name`
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
    std::uint32_t localHeaderOffset = 0;
    bool isDirectory = false;
};

// Stored entries keep their size; deflate cannot expand beyond its ratio; other methods are
// not read.
bool SizesPossible(const ZipEntry& entry)
{
    switch (entry.method) {
    case 0:
        return entry.compressedSize == entry.uncompressedSize;
    case 8:
        return entry.uncompressedSize <= std::uint64_t{entry.compressedSize} * kMaxDeflateRatio + 64;
    default:
        return false;
    }
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The archive in memory with its central directory parsed. Immutable once built, so the
// provider's callables need no lock of their own.
struct ZipState {
    bool opened = false;
    std::unique_ptr<unsigned char[]> data; // the archive, from its start S to the end of the file
    std::size_t dataSize = 0;
    std::size_t endRecord = 0;                           // position of the end-of-central-directory record in data
    std::vector<ZipEntry> entries;                       // archive order
    std::unordered_map<std::string, std::size_t> byName; // first entry of each name
    std::unordered_map<std::string, std::size_t> byFoldedName; // first entry of each folded name

    explicit ZipState(const std::filesystem::path& file)
    {
        if (Load(file) && ParseCentralDirectory()) {
            opened = true;
        } else {
            data.reset();
            dataSize = 0;
            entries.clear();
        }
    }

    ZipState(const ZipState&) = delete;
    ZipState& operator=(const ZipState&) = delete;

    bool Load(const std::filesystem::path& file)
    {
        std::unique_ptr<std::FILE, FileCloser> stream(std::fopen(file.c_str(), "rb"));
        if (!stream || fseeko(stream.get(), 0, SEEK_END) != 0) {
            return false;
        }
        const std::int64_t size = ftello(stream.get());
        if (size < kEndRecordSize) {
            return false;
        }
        // The end record is the signature nearest to the end with at least 22 bytes after it.
        const std::int64_t limit = std::min(size, kLargestEndRecord);
        std::vector<unsigned char> tail(static_cast<std::size_t>(limit));
        if (fseeko(stream.get(), size - limit, SEEK_SET) != 0 ||
            std::fread(tail.data(), 1, tail.size(), stream.get()) != tail.size()) {
            return false;
        }
        std::int64_t recordInTail = -1;
        for (std::int64_t i = kEndRecordSize; i <= limit; ++i) {
            if (ReadU32(tail.data() + (limit - i)) == kEndRecordSignature) {
                recordInTail = limit - i;
                break;
            }
        }
        if (recordInTail < 0) {
            return false;
        }
        const unsigned char* record = tail.data() + recordInTail;
        const std::int64_t end = size - limit + recordInTail; // E, in file positions
        const std::int64_t centralSize = ReadU32(record + 12);
        const std::int64_t centralOffset = ReadU32(record + 16);
        const std::int64_t start = end - centralSize - centralOffset;
        if (start < 0) {
            return false; // sizes that place the archive before the file: no archive
        }
        dataSize = static_cast<std::size_t>(size - start);
        endRecord = static_cast<std::size_t>(end - start);
        data = std::make_unique_for_overwrite<unsigned char[]>(dataSize);
        if (fseeko(stream.get(), start, SEEK_SET) != 0 ||
            std::fread(data.get(), 1, dataSize, stream.get()) != dataSize) {
            return false;
        }
        return true;
    }

    bool ParseCentralDirectory()
    {
        // Positions below are archive-relative; the central directory ends where the end record begins.
        const unsigned char* record = data.get() + endRecord;
        const std::size_t count = ReadU16(record + 10);
        const std::size_t centralOffset = ReadU32(record + 16);
        const std::size_t centralEnd = static_cast<std::size_t>(record - data.get());
        entries.reserve(count);
        std::size_t pos = centralOffset;
        for (std::size_t k = 0; k < count; ++k) {
            if (centralEnd - pos < kCentralHeaderSize) {
                return false;
            }
            const unsigned char* h = data.get() + pos;
            if (ReadU32(h) != kCentralHeaderSignature) {
                return false;
            }
            const std::size_t nameLength = ReadU16(h + 28);
            const std::size_t recordLength = kCentralHeaderSize + nameLength + ReadU16(h + 30) + ReadU16(h + 32);
            if (centralEnd - pos < recordLength) {
                return false;
            }
            ZipEntry entry;
            entry.name.assign(reinterpret_cast<const char*>(h + kCentralHeaderSize), nameLength);
            entry.flags = ReadU16(h + 8);
            entry.method = ReadU16(h + 10);
            entry.crc = ReadU32(h + 16);
            entry.compressedSize = ReadU32(h + 20);
            entry.uncompressedSize = ReadU32(h + 24);
            entry.localHeaderOffset = ReadU32(h + 42);
            entry.isDirectory = (!entry.name.empty() && entry.name.back() == '/') || (ReadU32(h + 38) & 0x10) != 0;
            entries.push_back(std::move(entry));
            pos += recordLength;
        }
        for (std::size_t i = 0; i < entries.size(); ++i) {
            ZipEntry& entry = entries[i];
            entry.listed = std::string_view(entry.name).substr(0, kListedNameLimit);
            byName.try_emplace(entry.name, i);
            byFoldedName.try_emplace(FoldAscii(entry.name), i);
        }
        return true;
    }

    // Exact name first, then the first entry equal to it ignoring ASCII case.
    const ZipEntry* Locate(std::string_view name) const
    {
        if (auto it = byName.find(std::string(name)); it != byName.end()) {
            return &entries[it->second];
        }
        if (auto it = byFoldedName.find(FoldAscii(name)); it != byFoldedName.end()) {
            return &entries[it->second];
        }
        return nullptr;
    }

    bool AnyEntryBelow(std::string_view prefix) const
    {
        return std::any_of(entries.begin(), entries.end(),
                           [&](const ZipEntry& entry) { return entry.listed.starts_with(prefix); });
    }

    // The whole entry, decompressed and checked against its CRC; false when it cannot be.
    // Every header is checked before `out` is sized, so a corrupt size allocates nothing.
    bool Extract(const ZipEntry& entry, std::vector<std::byte>& out) const
    {
        if (entry.flags & 0x1) {
            return false; // encrypted
        }
        if (!SizesPossible(entry)) {
            return false;
        }
        const std::size_t local = entry.localHeaderOffset;
        if (local > dataSize || dataSize - local < kLocalHeaderSize) {
            return false;
        }
        const unsigned char* header = data.get() + local;
        if (ReadU32(header) != kLocalHeaderSignature) {
            return false;
        }
        const std::size_t payload = local + kLocalHeaderSize + ReadU16(header + 26) + ReadU16(header + 28);
        if (payload > dataSize || dataSize - payload < entry.compressedSize) {
            return false;
        }
        out.resize(entry.uncompressedSize);
        const unsigned char* source = data.get() + payload;
        if (entry.method == 0) {
            std::memcpy(out.data(), source, out.size());
        } else {
            z_stream stream{};
            if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
                return false;
            }
            stream.next_in = const_cast<Bytef*>(source);
            stream.avail_in = entry.compressedSize;
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.avail_out = static_cast<uInt>(out.size());
            const int status = inflate(&stream, Z_FINISH);
            const uLong produced = stream.total_out;
            inflateEnd(&stream);
            if (status != Z_STREAM_END || produced != out.size()) {
                return false;
            }
        }
        const uLong crc = crc32_z(0, reinterpret_cast<const Bytef*>(out.data()), out.size());
        return crc == entry.crc;
    }
};

// An entry served from memory; copies of the descriptor share the bytes and the position.
struct MemoryFile {
    std::vector<std::byte> bytes;
    std::size_t cursor = 0;
};

VfsFileDesc MakeMemoryFile(std::shared_ptr<MemoryFile> file)
{
    const std::size_t size = file->bytes.size();
    VfsFileDesc desc;
    desc.read = [file](void* destination, std::size_t count) {
        const std::size_t n = std::min(count, file->bytes.size() - file->cursor);
        if (n != 0) {
            std::memcpy(destination, file->bytes.data() + file->cursor, n);
        }
        file->cursor += n;
        return n;
    };
    desc.seek = [file](std::size_t position) { file->cursor = std::min(position, file->bytes.size()); };
    desc.tell = [file] { return file->cursor; };
    desc.size = [size] { return size; };
    desc.eof = [file] { return file->cursor >= file->bytes.size(); };
    return desc;
}

std::string AsDirectoryPrefix(std::string_view directory)
{
    std::string prefix(directory);
    if (!prefix.empty() && prefix.back() != '/') {
        prefix.push_back('/');
    }
    return prefix;
}

constexpr std::string_view kNotOpened = "archive failed to open";

} // namespace

VfsProviderDesc MakeZipProvider(std::filesystem::path file)
{
    auto state = std::make_shared<const ZipState>(file);
    const std::string fileName = file.string();

    VfsProviderDesc provider;
    provider.exists = [state](std::string_view path) {
        if (!state->opened) {
            return false;
        }
        return state->Locate(path) != nullptr || state->AnyEntryBelow(AsDirectoryPrefix(path));
    };
    provider.lastWriteTime = [](std::string_view) { return std::filesystem::file_time_type{}; };
    provider.open = [state, fileName](std::string_view path) -> std::expected<VfsFileDesc, VfsError> {
        if (!state->opened) {
            return std::unexpected(VfsError(5, fileName, kNotOpened));
        }
        const ZipEntry* entry = state->Locate(path);
        if (!entry) {
            return std::unexpected(VfsError(0, path, "not found"));
        }
        if (entry->compressedSize == std::numeric_limits<std::uint32_t>::max() ||
            entry->uncompressedSize == std::numeric_limits<std::uint32_t>::max() ||
            entry->localHeaderOffset == std::numeric_limits<std::uint32_t>::max()) {
            return std::unexpected(VfsError(5, path, "stat failed")); // ZIP64 entries are not read
        }
        if (entry->isDirectory) {
            return std::unexpected(VfsError(1, path, "not a file"));
        }
        auto contents = std::make_shared<MemoryFile>();
        if (entry->uncompressedSize != 0 && !state->Extract(*entry, contents->bytes)) {
            return std::unexpected(VfsError(5, path, "extraction failed"));
        }
        return MakeMemoryFile(std::move(contents));
    };
    provider.list = [state, fileName](std::string_view directory) -> std::expected<std::vector<VfsEntry>, VfsError> {
        if (!state->opened) {
            return std::unexpected(VfsError(5, fileName, kNotOpened));
        }
        const std::string prefix = AsDirectoryPrefix(directory);
        if (!prefix.empty() && !state->AnyEntryBelow(prefix)) {
            return std::unexpected(VfsError(0, directory, "not found"));
        }
        std::vector<VfsEntry> result;
        std::set<std::string_view> seen;
        for (const ZipEntry& entry : state->entries) {
            if (!entry.listed.starts_with(prefix)) {
                continue;
            }
            const std::string_view rest = entry.listed.substr(prefix.size());
            if (rest.empty()) {
                continue;
            }
            const std::size_t slash = rest.find('/');
            const std::string_view name = rest.substr(0, slash);
            if (!seen.insert(name).second) {
                continue;
            }
            if (slash == std::string_view::npos) {
                result.push_back(VfsEntry{std::string(name), false, entry.uncompressedSize});
            } else {
                result.push_back(VfsEntry{std::string(name), true, 0});
            }
        }
        return result;
    };
    provider.source = fileName;
    return provider;
}

} // namespace orv::platform::vfs

#include "engine/platform/ZipProvider.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <set>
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

// ASCII letters folded to lower case in eight bytes at once; other bytes (those of 0x80 and
// above among them) stay as they are.
std::uint64_t FoldWord(std::uint64_t word)
{
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    const std::uint64_t low7 = word & ~kHigh;
    const std::uint64_t atLeastA = low7 + (0x80 - 'A') * kOnes;
    const std::uint64_t aboveZ = low7 + (0x80 - 'Z' - 1) * kOnes;
    const std::uint64_t upper = atLeastA & ~aboveZ & ~word & kHigh;
    return word | (upper >> 2); // 0x80 >> 2 is the case bit 0x20
}

// The bytes of a name shorter than eight from at, as one little-endian word padded with zeros.
std::uint64_t LoadShortWord(std::string_view name, std::size_t at)
{
    std::uint64_t word = 0;
    for (std::size_t i = name.size(); i > at; --i) {
        word = (word << 8) | static_cast<unsigned char>(name[i - 1]);
    }
    return word;
}

// The bytes of name from at, at most eight, as one little-endian word padded with zeros: one
// load (for the tail of a longer name, the last eight bytes with those before `at` shifted out).
inline std::uint64_t LoadWord(std::string_view name, std::size_t at)
{
    std::uint64_t word = 0;
    const std::size_t left = name.size() - at;
    if (left >= sizeof(word)) {
        std::memcpy(&word, name.data() + at, sizeof(word));
        return word;
    }
    if (name.size() >= sizeof(word)) {
        std::memcpy(&word, name.data() + name.size() - sizeof(word), sizeof(word));
        return word >> (8 * (sizeof(word) - left));
    }
    return LoadShortWord(name, at);
}

// A hash of the name with ASCII letters folded to lower case, eight bytes per step.
std::uint64_t FoldedHash(std::string_view name)
{
    std::uint64_t hash = 0x9E3779B97F4A7C15ull ^ name.size();
    for (std::size_t at = 0; at < name.size(); at += 8) {
        hash = (hash ^ FoldWord(LoadWord(name, at))) * 0xFF51AFD7ED558CCDull;
        hash ^= hash >> 29;
    }
    return hash;
}

enum class NameMatch { None, Folded, Exact };

// Whether two names are equal, equal ignoring ASCII case, or neither: one pass of eight bytes
// at a time that folds only the words that differ.
NameMatch MatchName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return NameMatch::None;
    }
    bool exact = true;
    for (std::size_t at = 0; at < a.size(); at += 8) {
        const std::uint64_t wordA = LoadWord(a, at);
        const std::uint64_t wordB = LoadWord(b, at);
        if (wordA != wordB) {
            if (FoldWord(wordA) != FoldWord(wordB)) {
                return NameMatch::None;
            }
            exact = false;
        }
    }
    return exact ? NameMatch::Exact : NameMatch::Folded;
}

struct ZipEntry {
    std::string_view name;   // as stored, in the archive's bytes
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

// The archive's bytes: the file mapped read-only where the system allows it, else read into
// memory. Either way they stay put for the life of the provider and opens read no file.
class ArchiveBytes {
public:
    ArchiveBytes() = default;
    ArchiveBytes(const ArchiveBytes&) = delete;
    ArchiveBytes& operator=(const ArchiveBytes&) = delete;
    ~ArchiveBytes() { Release(); }

    // The whole file; false when it cannot be read or is no regular file (a directory, a
    // pipe, a device), whose length says nothing of what it holds.
    bool Load(const std::filesystem::path& file)
    {
        // Non-blocking, so that opening a pipe with no writer returns at once.
        const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (descriptor < 0) {
            return false;
        }
        struct stat status {};
        bool loaded = false;
        if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
            m_Size = static_cast<std::size_t>(status.st_size);
            void* mapped = ::mmap(nullptr, m_Size, PROT_READ, MAP_PRIVATE, descriptor, 0);
            if (mapped != MAP_FAILED) {
                m_Mapped = mapped;
                m_Data = static_cast<const unsigned char*>(mapped);
                loaded = true;
            } else {
                loaded = ReadWhole(descriptor);
            }
        }
        ::close(descriptor);
        if (!loaded) {
            Release();
        }
        return loaded;
    }

    const unsigned char* Data() const { return m_Data; }
    std::size_t Size() const { return m_Size; }
    void Release()
    {
        if (m_Mapped != nullptr) {
            ::munmap(m_Mapped, m_Size);
        }
        m_Mapped = nullptr;
        m_Copy.reset();
        m_Data = nullptr;
        m_Size = 0;
    }

private:
    // Where mapping is impossible (a special file system): the m_Size bytes its status gave,
    // read once. A file that turns out shorter is refused.
    bool ReadWhole(int descriptor)
    {
        try {
            m_Copy = std::make_unique_for_overwrite<unsigned char[]>(m_Size);
        } catch (const std::bad_alloc&) {
            return false;
        }
        m_Data = m_Copy.get();
        std::size_t done = 0;
        while (done < m_Size) {
            const ssize_t n = ::pread(descriptor, m_Copy.get() + done, m_Size - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    void* m_Mapped = nullptr;
    std::unique_ptr<unsigned char[]> m_Copy;
    const unsigned char* m_Data = nullptr;
    std::size_t m_Size = 0;
};

// Entry indices by folded name: open addressing, linear probing. Entries of one folded name
// sit in the probe sequence in archive order, so the first match found is the first entry.
class FoldedNameTable {
public:
    void Build(const std::vector<ZipEntry>& entries)
    {
        // At most two thirds full: short probe runs in a table of eight-byte slots that stays
        // small enough to be built in the cache.
        std::size_t capacity = 16;
        while (capacity < entries.size() + entries.size() / 2) {
            capacity *= 2;
        }
        m_Mask = capacity - 1;
        m_Slots.assign(capacity, Slot{0, kEmpty, 0});
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::uint64_t hash = FoldedHash(entries[i].name);
            const std::uint32_t tag = TagOf(hash);
            std::size_t at = hash & m_Mask;
            std::uint32_t shared = 0;
            for (; m_Slots[at].index != kEmpty; at = (at + 1) & m_Mask) {
                Slot& other = m_Slots[at];
                if (other.tag == tag && MatchName(entries[other.index].name, entries[i].name) != NameMatch::None) {
                    other.shared = 1;
                    shared = 1;
                }
            }
            m_Slots[at] = Slot{tag, static_cast<std::uint32_t>(i), shared};
        }
    }

    // Exact name first, then the first entry equal to it ignoring ASCII case. Allocates nothing.
    const ZipEntry* Find(const std::vector<ZipEntry>& entries, std::string_view name) const
    {
        if (m_Slots.empty()) {
            return nullptr;
        }
        const std::uint64_t hash = FoldedHash(name);
        const std::uint32_t tag = TagOf(hash);
        const ZipEntry* folded = nullptr;
        for (std::size_t at = hash & m_Mask; m_Slots[at].index != kEmpty; at = (at + 1) & m_Mask) {
            const Slot& slot = m_Slots[at];
            if (slot.tag != tag) {
                continue;
            }
            const ZipEntry& entry = entries[slot.index];
            const NameMatch match = MatchName(entry.name, name);
            if (match == NameMatch::Exact) {
                return &entry;
            }
            if (match == NameMatch::Folded && folded == nullptr) {
                if (slot.shared == 0) {
                    return &entry; // no other entry folds to this name, so none matches exactly
                }
                folded = &entry;
            }
        }
        return folded;
    }

private:
    static constexpr std::uint32_t kEmpty = 0x7FFFFFFFu; // an archive holds at most 65,535 entries

    // The hash's upper half: the slot's position comes from its lower bits.
    static std::uint32_t TagOf(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

    struct Slot {
        std::uint32_t tag;
        std::uint32_t index : 31;
        std::uint32_t shared : 1; // another entry has the same name ignoring case
    };
    static_assert(sizeof(Slot) == 8);
    std::vector<Slot> m_Slots;
    std::size_t m_Mask = 0;
};

// The archive's bytes with its central directory parsed. Immutable once built, so the
// provider's callables need no lock of their own.
struct ZipState {
    bool opened = false;
    ArchiveBytes file;
    const unsigned char* data = nullptr; // the archive, from its start S to the end of the file
    std::size_t dataSize = 0;
    std::size_t endRecord = 0;     // position of the end-of-central-directory record in data
    std::vector<ZipEntry> entries; // archive order
    FoldedNameTable names;

    explicit ZipState(const std::filesystem::path& path)
    {
        if (file.Load(path) && Locate() && ParseCentralDirectory()) {
            names.Build(entries);
            opened = true;
        } else {
            file.Release();
            data = nullptr;
            dataSize = 0;
            entries.clear();
        }
    }

    ZipState(const ZipState&) = delete;
    ZipState& operator=(const ZipState&) = delete;

    // Finds the archive's start and end record in the file.
    bool Locate()
    {
        const auto size = static_cast<std::int64_t>(file.Size());
        if (size < kEndRecordSize) {
            return false;
        }
        // The end record is the signature nearest to the end with at least 22 bytes after it.
        const std::int64_t limit = std::min(size, kLargestEndRecord);
        const unsigned char* tail = file.Data() + (size - limit);
        std::int64_t recordInTail = -1;
        for (std::int64_t i = kEndRecordSize; i <= limit; ++i) {
            if (ReadU32(tail + (limit - i)) == kEndRecordSignature) {
                recordInTail = limit - i;
                break;
            }
        }
        if (recordInTail < 0) {
            return false;
        }
        const unsigned char* record = tail + recordInTail;
        const std::int64_t end = size - limit + recordInTail; // E, in file positions
        const std::int64_t centralSize = ReadU32(record + 12);
        const std::int64_t centralOffset = ReadU32(record + 16);
        const std::int64_t start = end - centralSize - centralOffset;
        if (start < 0) {
            return false; // sizes that place the archive before the file: no archive
        }
        data = file.Data() + start;
        dataSize = static_cast<std::size_t>(size - start);
        endRecord = static_cast<std::size_t>(end - start);
        return true;
    }

    bool ParseCentralDirectory()
    {
        // Positions below are archive-relative; the central directory ends where the end record begins.
        const unsigned char* record = data + endRecord;
        const std::size_t count = ReadU16(record + 10);
        const std::size_t centralOffset = ReadU32(record + 16);
        const std::size_t centralEnd = static_cast<std::size_t>(record - data);
        entries.reserve(count);
        std::size_t pos = centralOffset;
        for (std::size_t k = 0; k < count; ++k) {
            if (centralEnd - pos < kCentralHeaderSize) {
                return false;
            }
            const unsigned char* h = data + pos;
            if (ReadU32(h) != kCentralHeaderSignature) {
                return false;
            }
            const std::size_t nameLength = ReadU16(h + 28);
            const std::size_t recordLength = kCentralHeaderSize + nameLength + ReadU16(h + 30) + ReadU16(h + 32);
            if (centralEnd - pos < recordLength) {
                return false;
            }
            ZipEntry entry;
            entry.name = std::string_view(reinterpret_cast<const char*>(h + kCentralHeaderSize), nameLength);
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
        for (ZipEntry& entry : entries) {
            entry.listed = entry.name.substr(0, kListedNameLimit);
        }
        return true;
    }

    const ZipEntry* Find(std::string_view name) const { return names.Find(entries, name); }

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
        const unsigned char* header = data + local;
        if (ReadU32(header) != kLocalHeaderSignature) {
            return false;
        }
        const std::size_t payload = local + kLocalHeaderSize + ReadU16(header + 26) + ReadU16(header + 28);
        if (payload > dataSize || dataSize - payload < entry.compressedSize) {
            return false;
        }
        out.resize(entry.uncompressedSize);
        const unsigned char* source = data + payload;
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
        return state->Find(path) != nullptr || state->AnyEntryBelow(AsDirectoryPrefix(path));
    };
    provider.lastWriteTime = [](std::string_view) { return std::filesystem::file_time_type{}; };
    provider.open = [state, fileName](std::string_view path) -> std::expected<VfsFileDesc, VfsError> {
        if (!state->opened) {
            return std::unexpected(VfsError(5, fileName, kNotOpened));
        }
        const ZipEntry* entry = state->Find(path);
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

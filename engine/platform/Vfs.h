#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::platform {

// Failure of a file-system operation. Codes:
//   0 not found, 1 not a file, 2 not a directory, 3 invalid mount, 4 open refused,
//   5 read, archive or listing failure.
struct VfsError {
    std::int32_t code = 0;
    std::string message;

    VfsError() = default;
    VfsError(std::int32_t errorCode, std::string text);
    // message = "{first}: {second}" (providers pass the path first and the reason second)
    VfsError(std::int32_t errorCode, std::string_view first, std::string_view second);
};

// A file-system failure on its way to the user: "{component}: cannot read '{path}': {reason}".
// Still a std::bad_expected_access<VfsError>, so callers catching that keep working.
class VfsFileError : public std::bad_expected_access<VfsError> {
public:
    VfsFileError(std::string_view component, std::string_view path, VfsError error);
    const char* what() const noexcept override { return m_Message.c_str(); }

private:
    std::string m_Message;
};

// One element of a directory listing.
struct VfsEntry {
    std::string name; // relative to the listed directory, without any '/'
    bool isDirectory = false;
    std::uint64_t size = 0; // byte size of a file, 0 for a directory
};

// An opened file: five callables over shared state. Copies share one position; the file is
// closed when the last copy goes away. One file belongs to one thread at a time.
struct VfsFileDesc {
    std::function<std::size_t(void* destination, std::size_t count)> read;
    std::function<void(std::size_t position)> seek;
    std::function<std::size_t()> tell;
    std::function<std::size_t()> size;
    std::function<bool()> eof;

    // The whole file from position 0.
    std::expected<std::vector<std::byte>, VfsError> ReadBytes();
    std::expected<std::string, VfsError> ReadText();
};

// A source of files mounted into the Vfs. Relative paths never begin with '/'; the empty
// relative path names the provider's root.
struct VfsProviderDesc {
    std::function<bool(std::string_view path)> exists;
    std::function<std::filesystem::file_time_type(std::string_view path)> lastWriteTime;
    std::function<std::expected<VfsFileDesc, VfsError>(std::string_view path)> open;
    std::function<std::expected<std::vector<VfsEntry>, VfsError>(std::string_view directory)> list;
    std::string source; // the archive file or root directory, for messages
};

// Maps absolute '/'-separated paths onto providers, the longest covering mount first.
// Mount, Open and LastWriteTime may be called from any thread.
class Vfs {
public:
    struct MountPoint {
        std::string path; // normalised
        VfsProviderDesc provider;
    };

    Vfs();
    ~Vfs();
    Vfs(const Vfs&) = delete;
    Vfs& operator=(const Vfs&) = delete;

    std::expected<void, VfsError> Mount(std::string_view path, VfsProviderDesc provider);
    std::expected<VfsFileDesc, VfsError> Open(std::string_view path);
    std::filesystem::file_time_type LastWriteTime(std::string_view path);

    // Every run of '/' becomes one; a trailing '/' is dropped unless the path is "/".
    static std::string NormalizePath(std::string_view path);

private:
    friend class Platform;

    // Adds a mount without any of Mount's checks (the platform's own root mount).
    void AddMountUnchecked(std::string path, VfsProviderDesc provider);
    // The longest mount covering a normalised path; the caller holds m_Mutex.
    const MountPoint* FindMount(std::string_view normalisedPath) const;
    void Insert(std::string path, VfsProviderDesc provider);

    std::vector<MountPoint> m_Mounts; // longest path first, equal lengths in mount order
    mutable std::mutex m_Mutex;
};

// The whole file at a path, or VfsFileError naming the component and the path.
std::vector<std::byte> ReadWholeFile(Vfs& vfs, std::string_view component, std::string_view path);

} // namespace orv::platform

/*
 * Builds a virtual-file-system provider out of callables that each capture the root path and join
 * a relative path onto it, after StaysInside has checked that the path cannot climb out of the
 * root. An opened file shares one binary ifstream through a shared_ptr, so the read, seek, tell
 * and eof callables keep the stream alive as long as any copy of the returned file description
 * exists. The file size is measured once, at open time. Listing reports each entry's name, whether
 * it is a directory, and its size.
 */
#include "engine/platform/DiskProvider.h"

#include <fstream>
#include <memory>
#include <system_error>
#include <utility>

namespace orv::platform::vfs {

namespace {

// True when `rel` stays inside the root: relative, and no ".." climbs above where it started.
bool StaysInside(std::string_view rel)
{
    // An absolute right-hand side makes root / rel discard the root entirely, so a leading slash
    // is refused before any segment is counted.
    if (rel.starts_with('/')) {
        return false;
    }
    // depth counts the real segments entered so far. Empty segments (from "a//b" or a trailing
    // slash) and "." leave it unchanged. "a/b/../c" goes 1, 2, 1, 2 and is accepted; "a/../../b"
    // goes 1, 0, -1 and is refused at the second "..". An empty path is accepted.
    int depth = 0;
    while (!rel.empty()) {
        const std::size_t slash = rel.find('/');
        const std::string_view segment = rel.substr(0, slash);
        if (segment == "..") {
            if (--depth < 0) {
                return false;
            }
        } else if (!segment.empty() && segment != ".") {
            ++depth;
        }
        // When no slash remains, the segment just checked was the last one, and the empty view
        // ends the loop.
        rel = slash == std::string_view::npos ? std::string_view{} : rel.substr(slash + 1);
    }
    return true;
}

constexpr std::string_view kOutsideRoot = "outside the provider's root";

} // namespace

VfsProviderDesc MakeDiskProvider(std::filesystem::path root)
{
    VfsProviderDesc provider;
    // The error_code overload keeps filesystem failures from throwing: a refused path or a failed
    // query both report false.
    provider.exists = [root](std::string_view rel) {
        std::error_code error;
        return StaysInside(rel) && std::filesystem::exists(root / rel, error);
    };
    // A refused path or a failed query yields a default-constructed time (the clock's epoch)
    // rather than an exception.
    provider.lastWriteTime = [root](std::string_view rel) {
        std::error_code error;
        if (!StaysInside(rel)) {
            return std::filesystem::file_time_type{};
        }
        const auto time = std::filesystem::last_write_time(root / rel, error);
        return error ? std::filesystem::file_time_type{} : time;
    };
    provider.open = [root](std::string_view rel) -> std::expected<VfsFileDesc, VfsError> {
        // The joined path is built before the check so that every error, including a refusal,
        // names the full host path.
        const std::filesystem::path full = root / rel;
        if (!StaysInside(rel)) {
            return std::unexpected(VfsError(4, full.string(), kOutsideRoot));
        }
        std::error_code error;
        // Any failure of status, not only a missing file, lands in the "not found" branch, because
        // exists() is false for such a status.
        const auto status = std::filesystem::status(full, error);
        if (!std::filesystem::exists(status)) {
            return std::unexpected(VfsError(0, full.string(), "not found"));
        }
        if (std::filesystem::is_directory(status)) {
            return std::unexpected(VfsError(1, full.string(), "not a file"));
        }
        auto stream = std::make_shared<std::ifstream>(full, std::ios::binary | std::ios::in);
        if (!stream->is_open()) {
            return std::unexpected(VfsError(4, full.string(), "could not open"));
        }
        // A failed tellg (-1) is clamped to a size of 0. The rewind afterwards makes the first
        // read start at byte 0.
        stream->seekg(0, std::ios::end);
        const auto end = stream->tellg();
        const std::size_t size = end < 0 ? 0 : static_cast<std::size_t>(end);
        stream->seekg(0, std::ios::beg);

        VfsFileDesc file;
        // Returns gcount, so a read that reaches the end returns fewer bytes than asked for and
        // leaves the stream in a failed state.
        file.read = [stream](void* destination, std::size_t count) {
            stream->read(static_cast<char*>(destination), static_cast<std::streamsize>(count));
            return static_cast<std::size_t>(stream->gcount());
        };
        file.seek = [stream](std::size_t position) {
            // Without clearing first, a stream that failed by reading past the end would ignore
            // the seek.
            stream->clear();
            stream->seekg(static_cast<std::streamoff>(position), std::ios::beg);
        };
        file.tell = [stream] {
            // A read that ran past the end leaves the stream failed, where tellg reports -1:
            // look past that state for the real position, then put the state back.
            const auto state = stream->rdstate();
            stream->clear();
            const auto position = stream->tellg();
            stream->setstate(state);
            return position < 0 ? std::size_t{0} : static_cast<std::size_t>(position);
        };
        // The size is fixed at open; the file growing or shrinking later is not seen.
        file.size = [size] { return size; };
        // eof turns true only after a read has tried to go past the end, not when the position
        // merely equals the size.
        file.eof = [stream] { return stream->eof(); };
        return file;
    };
    provider.list = [root](std::string_view rel) -> std::expected<std::vector<VfsEntry>, VfsError> {
        // An empty path lists the root itself.
        const std::filesystem::path dir = rel.empty() ? root : root / rel;
        if (!StaysInside(rel)) {
            return std::unexpected(VfsError(4, dir.string(), kOutsideRoot));
        }
        std::error_code error;
        const auto status = std::filesystem::status(dir, error);
        if (!std::filesystem::exists(status)) {
            return std::unexpected(VfsError(0, dir.string(), "not found"));
        }
        if (!std::filesystem::is_directory(status)) {
            return std::unexpected(VfsError(2, dir.string(), "not a directory"));
        }
        std::vector<VfsEntry> entries;
        std::filesystem::directory_iterator it(dir, error);
        // The loop stops at the first iteration error. The check after the loop then returns code
        // 5 and drops the entries gathered so far.
        for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
            const std::filesystem::directory_entry& entry = *it;
            std::string name = entry.path().filename().string();
            if (name == "." || name == "..") {
                continue;
            }
            std::error_code entryError;
            // A failure on a single entry does not abort the listing: a failed directory query
            // treats the entry as a file, and a failed size query records 0.
            if (entry.is_directory(entryError)) {
                entries.push_back(VfsEntry{std::move(name), true, 0});
            } else {
                const auto fileSize = entry.file_size(entryError);
                entries.push_back(
                    VfsEntry{std::move(name), false, entryError ? 0 : static_cast<std::uint64_t>(fileSize)});
            }
        }
        if (error) {
            return std::unexpected(VfsError(5, dir.string(), error.message()));
        }
        return entries;
    };
    provider.source = root.string();
    return provider;
}

} // namespace orv::platform::vfs

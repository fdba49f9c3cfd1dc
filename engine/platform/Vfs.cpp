/*
 * Resolves absolute '/'-separated paths to mounted providers and reads files through them. Mount
 * and AddMountUnchecked keep m_Mounts ordered longest path first. Open and LastWriteTime normalise
 * the path, lock m_Mutex, take the first covering mount from FindMount and pass the provider the
 * path below that mount. ReadBytes and ReadText read a whole opened file, and ReadWholeFile joins
 * Open and ReadBytes, throwing instead of returning an error.
 */
#include "engine/platform/Vfs.h"

#include "engine/core/Log.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace orv::platform {

VfsError::VfsError(std::int32_t errorCode, std::string text) : code(errorCode), message(std::move(text))
{}

VfsError::VfsError(std::int32_t errorCode, std::string_view first, std::string_view second)
    : code(errorCode), message(fmt::format("{}: {}", first, second))
{}

VfsFileError::VfsFileError(std::string_view component, std::string_view path, VfsError error)
    : std::bad_expected_access<VfsError>(std::move(error)),
      m_Message(fmt::format("{}: cannot read '{}': {}", component, path, this->error().message))
{}

// Either failure is thrown as VfsFileError, which keeps the provider's VfsError and puts the
// component and path in front of its message.
std::vector<std::byte> ReadWholeFile(Vfs& vfs, std::string_view component, std::string_view path)
{
    auto file = vfs.Open(path);
    if (!file) {
        throw VfsFileError(component, path, std::move(file.error()));
    }
    auto bytes = file->ReadBytes();
    if (!bytes) {
        throw VfsFileError(component, path, std::move(bytes.error()));
    }
    return std::move(*bytes);
}

std::expected<std::vector<std::byte>, VfsError> VfsFileDesc::ReadBytes()
{
    // The size is taken first and the position reset to 0, so earlier reads on a shared descriptor
    // do not matter. The loop stops early on eof or a zero-length read, and a short result is code
    // 5: with size 10 and reads giving 4 then 0, the message says expected 10 bytes, got 4.
    const std::size_t total = size();
    seek(0);
    std::vector<std::byte> buffer(total);
    std::size_t got = 0;
    while (got < total) {
        if (eof()) {
            break;
        }
        const std::size_t n = read(buffer.data() + got, total - got);
        if (n == 0) {
            break;
        }
        got += n;
    }
    if (got != total) {
        return std::unexpected(VfsError(5, fmt::format("ReadBytes: expected {} bytes, got {}", total, got)));
    }
    return buffer;
}

std::expected<std::string, VfsError> VfsFileDesc::ReadText()
{
    auto bytes = ReadBytes();
    if (!bytes) {
        return std::unexpected(std::move(bytes.error()));
    }
    // The bytes are copied as they are, with no check of their encoding.
    return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

Vfs::Vfs() = default;
Vfs::~Vfs() = default;

// Examples: "//a///b/" gives "/a/b", "//" gives "/" and "" stays "". Relative paths are not made
// absolute.
std::string Vfs::NormalizePath(std::string_view path)
{
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (c == '/' && !out.empty() && out.back() == '/') {
            continue;
        }
        out.push_back(c);
    }
    if (out.size() > 1 && out.back() == '/') {
        out.pop_back();
    }
    return out;
}

namespace {

// Whether NormalizePath would give the path back unchanged.
bool IsNormalized(std::string_view path)
{
    return path.find("//") == std::string_view::npos && (path.size() <= 1 || path.back() != '/');
}

// The part of a normalised path below the mount that covers it.
std::string_view RelativePath(std::string_view mountPath, std::string_view path)
{
    if (mountPath == "/") {
        // Only the leading '/' goes; a path given without one keeps its first character.
        return path.starts_with('/') ? path.substr(1) : path;
    }
    // Example: mount "/data" with "/data" gives "" (the provider's root), and with "/data/x.png"
    // gives "x.png".
    if (path.size() == mountPath.size()) {
        return {};
    }
    return path.substr(mountPath.size() + 1);
}

} // namespace

const Vfs::MountPoint* Vfs::FindMount(std::string_view path) const
{
    for (const MountPoint& mount : m_Mounts) {
        // A mount at "/" covers every path, relative ones too. Longer mounts come earlier in the
        // vector and have already been tried.
        if (mount.path == "/") {
            return &mount;
        }
        // The '/' boundary keeps "/data" from covering "/database".
        if (path.starts_with(mount.path) && (path.size() == mount.path.size() || path[mount.path.size()] == '/')) {
            return &mount;
        }
    }
    return nullptr;
}

void Vfs::Insert(std::string path, VfsProviderDesc provider)
{
    // The new mount goes before the first shorter one, so equal lengths stay in mount order.
    // Example: inserting "/c" into ["/a/b", "/a", "/"] gives ["/a/b", "/a", "/c", "/"].
    const auto at = std::find_if(m_Mounts.begin(), m_Mounts.end(),
                                 [&](const MountPoint& mount) { return mount.path.size() < path.size(); });
    m_Mounts.insert(at, MountPoint{std::move(path), std::move(provider)});
}

void Vfs::AddMountUnchecked(std::string path, VfsProviderDesc provider)
{
    std::lock_guard lock(m_Mutex);
    Insert(std::move(path), std::move(provider));
}

std::expected<void, VfsError> Vfs::Mount(std::string_view path, VfsProviderDesc provider)
{
    std::string norm = NormalizePath(path);
    std::lock_guard lock(m_Mutex);
    // "/" is accepted only as the first mount.
    if (norm == "/" && !m_Mounts.empty()) {
        return std::unexpected(VfsError(3, "Cannot mount over the root provider"));
    }
    if (norm.empty() || norm.front() != '/') {
        return std::unexpected(VfsError(3, fmt::format("Mount path must be absolute (start with '/'): {}", norm)));
    }
    for (const MountPoint& mount : m_Mounts) {
        if (mount.path == norm) {
            return std::unexpected(VfsError(3, fmt::format("A provider is already mounted at: {}", norm)));
        }
    }
    // The first component of the mount path, such as "assets" from "/assets/ui". A mount there
    // would hide the root provider's entry of that name, so it is refused.
    const std::size_t firstStart = norm.find_first_not_of('/');
    std::string_view first;
    if (firstStart != std::string::npos) {
        first = std::string_view(norm).substr(firstStart);
        first = first.substr(0, first.find('/'));
    }
    // Only a mount at "/" counts here. A root provider without exists skips the check.
    if (const MountPoint* root = FindMount("/");
        root && root->path == "/" && root->provider.exists && root->provider.exists(first)) {
        return std::unexpected(VfsError(3, fmt::format("A filesystem entry already exists at: /{}", first)));
    }
    Insert(std::move(norm), std::move(provider));
    return {};
}

std::expected<VfsFileDesc, VfsError> Vfs::Open(std::string_view path)
{
    const std::string norm = NormalizePath(path);
    std::lock_guard lock(m_Mutex);
    const MountPoint* mount = FindMount(norm);
    if (!mount) {
        return std::unexpected(VfsError(0, fmt::format("No provider for: {}", norm)));
    }
    // The provider receives the path relative to its mount, never beginning with '/'.
    auto result = mount->provider.open(RelativePath(mount->path, norm));
    if (result) {
        Log("VFS", "Opening: {}", path);
    }
    return result;
}

std::filesystem::file_time_type Vfs::LastWriteTime(std::string_view path)
{
    // Asked on every use of a cached asset: a path already in normal form is taken as it is.
    std::string normalized;
    // `normalized` owns the normalised text so that `norm` stays valid when it views it.
    const std::string_view norm = IsNormalized(path) ? path : std::string_view(normalized = NormalizePath(path));
    std::lock_guard lock(m_Mutex);
    const MountPoint* mount = FindMount(norm);
    // With no mount, or a path that names a mount point other than "/", the result is a
    // default-constructed time.
    if (!mount || (mount->path != "/" && mount->path == norm)) {
        return {};
    }
    return mount->provider.lastWriteTime(RelativePath(mount->path, norm));
}

} // namespace orv::platform

/*
 * Serves miniaudio's file callbacks from the platform's virtual file system. MakeFileBridge fills
 * a FileBridge, and the engine later hands that object's address back to every callback as the
 * ma_vfs. s_Open uses it to reach the Vfs, moves the opened file into a heap VfsFileDesc, and
 * returns that as the ma_vfs_file. The read, seek, tell and info callbacks reach it through
 * s_File, and s_Close deletes it. Wide paths and writing are refused with MA_NOT_IMPLEMENTED.
 */
#include "engine/audio/FileBridge.h"

#include "engine/platform/Vfs.h"

#include <cstdint>

namespace orv::audio {

namespace {

platform::VfsFileDesc& s_File(ma_vfs_file file)
{
    return *static_cast<platform::VfsFileDesc*>(file);
}

ma_result s_Open(ma_vfs* bridge, const char* path, ma_uint32 mode, ma_vfs_file* file)
{
    // Only plain read mode is served. Any other mode, a null path or a null out-pointer fails with
    // MA_ERROR before the file system is touched.
    if (mode != MA_OPEN_MODE_READ || path == nullptr || file == nullptr) {
        return MA_ERROR;
    }
    platform::Vfs* vfs = static_cast<FileBridge*>(bridge)->vfs;
    // A bridge made without a file system reports every path as missing, as it does for a path the
    // file system fails to open.
    if (vfs == nullptr) {
        return MA_DOES_NOT_EXIST;
    }
    auto opened = vfs->Open(path);
    if (!opened) {
        return MA_DOES_NOT_EXIST;
    }
    *file = new platform::VfsFileDesc(std::move(*opened));
    return MA_SUCCESS;
}

ma_result s_OpenWide(ma_vfs*, const wchar_t*, ma_uint32, ma_vfs_file*)
{
    return MA_NOT_IMPLEMENTED;
}

ma_result s_Close(ma_vfs*, ma_vfs_file file)
{
    delete static_cast<platform::VfsFileDesc*>(file);
    return MA_SUCCESS;
}

ma_result s_Read(ma_vfs*, ma_vfs_file file, void* destination, size_t size, size_t* bytesRead)
{
    // A read that delivers fewer bytes than asked, as at the end of a file, still returns
    // MA_SUCCESS. The caller learns of the shortfall only through bytesRead.
    const size_t read = s_File(file).read(destination, size);
    if (bytesRead != nullptr) {
        *bytesRead = read;
    }
    return MA_SUCCESS;
}

ma_result s_Write(ma_vfs*, ma_vfs_file, const void*, size_t, size_t*)
{
    return MA_NOT_IMPLEMENTED;
}

// Targets before the start are refused; targets past the end land on the end.
ma_result s_Seek(ma_vfs*, ma_vfs_file file, ma_int64 offset, ma_seek_origin origin)
{
    platform::VfsFileDesc& desc = s_File(file);
    const auto size = static_cast<std::int64_t>(desc.size());
    std::int64_t base = 0;
    switch (origin) {
    case ma_seek_origin_start:
        break;
    case ma_seek_origin_current:
        base = static_cast<std::int64_t>(desc.tell());
        break;
    case ma_seek_origin_end:
        base = size;
        break;
    default:
        return MA_ERROR;
    }
    const std::int64_t target = base + offset;
    if (target < 0) {
        return MA_ERROR;
    }
    // For example, with a 100-byte file at position 90, an offset of 30 from the current position
    // gives 120 and lands on 100. An offset of -5 from the start is refused above.
    desc.seek(static_cast<std::size_t>(target < size ? target : size));
    return MA_SUCCESS;
}

ma_result s_Tell(ma_vfs*, ma_vfs_file file, ma_int64* cursor)
{
    *cursor = static_cast<ma_int64>(s_File(file).tell());
    return MA_SUCCESS;
}

ma_result s_Info(ma_vfs*, ma_vfs_file file, ma_file_info* info)
{
    info->sizeInBytes = s_File(file).size();
    return MA_SUCCESS;
}

} // namespace

FileBridge MakeFileBridge(platform::Vfs* vfs)
{
    return FileBridge{
        .callbacks =
            ma_vfs_callbacks{
                .onOpen = s_Open,
                .onOpenW = s_OpenWide,
                .onClose = s_Close,
                .onRead = s_Read,
                .onWrite = s_Write,
                .onSeek = s_Seek,
                .onTell = s_Tell,
                .onInfo = s_Info,
            },
        .vfs = vfs,
    };
}

} // namespace orv::audio

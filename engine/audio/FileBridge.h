#pragma once

#include <miniaudio.h>

namespace orv::platform {
class Vfs;
}

namespace orv::audio {

// The engine's file callbacks over the platform's file system: the callbacks receive the
// address of this object as their ma_vfs and reach the file system through it. Files open
// for reading only; an open file is a heap-allocated platform::VfsFileDesc.
struct FileBridge {
    ma_vfs_callbacks callbacks;
    platform::Vfs* vfs = nullptr;
};

FileBridge MakeFileBridge(platform::Vfs* vfs);

} // namespace orv::audio

// The archive appended to the player: mounted as the player mounts it, then every entry
// listed, looked up and read, as the player and the asset manager read them.
#include "FuzzSupport.h"

#include "engine/platform/Vfs.h"
#include "engine/platform/ZipProvider.h"

namespace {

void s_Walk(orv::platform::Vfs& vfs, const orv::platform::VfsProviderDesc& provider, const std::string& directory,
            int depth)
{
    auto entries = provider.list(directory);
    if (!entries || depth > 8) {
        return;
    }
    for (const orv::platform::VfsEntry& entry : *entries) {
        const std::string path = directory.empty() ? entry.name : directory + "/" + entry.name;
        if (entry.isDirectory) {
            s_Walk(vfs, provider, path, depth + 1);
            continue;
        }
        (void)provider.exists(path);
        if (auto file = vfs.Open("/" + path)) {
            (void)file->ReadBytes();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const orv::fuzz::MemoryFile file(orv::fuzz::AsBytes(data, size));
    const orv::platform::VfsProviderDesc provider = vfs::MakeZipProvider(file.Path());
    orv::platform::Vfs vfs;
    if (!vfs.Mount("/", provider)) {
        return 0;
    }
    // The files the player itself opens first, present or not.
    for (const char* path : {"/project.ovp", "/standalone_splash.png"}) {
        if (auto opened = vfs.Open(path)) {
            (void)opened->ReadBytes();
        }
    }
    s_Walk(vfs, provider, "", 0);
    return 0;
}

// The mesh loaders' CPU half (parse, geometry, materials, embedded textures, skin), as the
// asset manager's mesh loaders run it before the upload. ORV_FUZZ_MESH_PATH picks the
// loader. The manager has no GPU device: an embedded texture is decoded, then refused.
#include "FuzzSupport.h"

#include "engine/assets/AssetManager.h"
#include "engine/assets/MaterialLibrary.h"
#include "engine/assets/meshes/GlbMeshLoader.h"
#include "engine/assets/meshes/ObjMeshLoader.h"
#include "engine/render/Skin.h"

using namespace orv::assets;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr std::string_view path = ORV_FUZZ_MESH_PATH;
    orv::platform::Vfs vfs;
    AssetManager manager(vfs, AssetManagerDesc{});
    orv::fuzz::ExpectCleanFailure(path, [&] {
        const auto bytes = orv::fuzz::AsBytes(data, size);
        if (path.ends_with(".glb")) {
            (void)loaders::GlbMeshLoader::Import(path, bytes, manager);
        } else {
            (void)loaders::ObjMeshLoader::Import(path, bytes, 0);
        }
    });
    return 0;
}

// A line for each OBJ file named on the command line: the counts and a digest of what the OBJ
// loader's CPU half makes of it (every vertex stream, the indices, each sub-mesh's name, material,
// range and transform), or the loader's error. Run it from two builds over the same files and
// compare the lines: a change to the OBJ reader shows every mesh or verdict it changes.
//   obj_digest FILE...
// Each line starts with "digest".

#include "assets/FileBytes.h"
#include "engine/assets/meshes/ObjMeshLoader.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <span>
#include <string>
#include <vector>

namespace {

// FNV-1a, 64 bits.
class Digest {
public:
    void Add(std::span<const std::byte> bytes)
    {
        for (const std::byte b : bytes) {
            m_Value = (m_Value ^ std::to_integer<std::uint64_t>(b)) * 0x100000001b3ull;
        }
    }
    template <class T>
    void AddAll(const std::vector<T>& values)
    {
        const std::uint64_t size = values.size();
        Add(std::as_bytes(std::span(&size, 1)));
        Add(std::as_bytes(std::span(values)));
    }
    std::uint64_t Value() const { return m_Value; }

private:
    std::uint64_t m_Value = 0xcbf29ce484222325ull;
};

std::string s_Describe(const orv::render::MeshData& mesh)
{
    Digest digest;
    digest.AddAll(mesh.positions);
    digest.AddAll(mesh.normals);
    digest.AddAll(mesh.uvs);
    digest.AddAll(mesh.tangents);
    digest.AddAll(mesh.indices);
    for (const orv::render::SubMeshData& sub : mesh.subMeshes) {
        digest.AddAll(std::vector<char>(sub.name.begin(), sub.name.end()));
        digest.AddAll(std::vector<std::uint32_t>{sub.material, sub.firstIndex, sub.indexCount});
        digest.AddAll(std::vector<glm::mat4>{sub.transform});
    }
    return fmt::format("{} vertices {} triangles {} sub-meshes {:016x}", mesh.positions.size(), mesh.indices.size() / 3,
                       mesh.subMeshes.size(), digest.Value());
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string line;
        try {
            const std::vector<std::byte> bytes = orv::assets::test::ReadFileBytes(argv[i]);
            line = s_Describe(orv::assets::loaders::ObjMeshLoader::Import("/model.obj", bytes, 0));
        } catch (const std::exception& error) {
            line = fmt::format("error {}", error.what());
        }
        std::printf("digest\t%s\t%s\n", argv[i], line.c_str());
    }
    return 0;
}

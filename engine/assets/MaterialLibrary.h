#pragma once

#include <glm/vec3.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orv::gpu {
class Buffer;
class CommandEncoder;
class Device;
} // namespace orv::gpu

namespace orv::assets {

// One input of a material.
struct MaterialChannel {
    glm::vec3 value{0.0f};
    std::string texturePath;        // not part of the GPU table
    std::int32_t textureIndex = -1; // bindless slot of the texture, -1 for none
};

struct Material {
    MaterialChannel baseColor;  // colour r, g, b
    MaterialChannel metalRough; // x 0, y roughness, z metalness
    MaterialChannel normal;     // (0, 0, 1); tangent-space normal map
    MaterialChannel emissive;   // emitted colour r, g, b
    bool registered = false;    // set for every material the program registers
};

// Every material of the run under its name, with a dense index, mirrored into one GPU
// table that shaders index by material index. "default" always exists with index 0.
// Main thread only.
class MaterialLibrary {
public:
    static constexpr std::size_t kEntrySize = 128;  // bytes per material in the table
    static constexpr std::size_t kChannelSize = 32; // bytes per channel record

    MaterialLibrary();
    ~MaterialLibrary();
    MaterialLibrary(const MaterialLibrary&) = delete;
    MaterialLibrary& operator=(const MaterialLibrary&) = delete;

    // Only "default" again (index 0); the library is dirty afterwards.
    void Reset();
    bool Contains(std::string_view name) const;
    // The index of name; an unknown name is entered with index 0 (so it resolves to
    // "default") and still counts towards the next index.
    std::int32_t GetIndex(std::string_view name);
    // The material of name, inserting a default-made one when absent (check Contains first).
    Material& Get(std::string_view name);
    // Registers a new name (callers check Contains first) and returns its index.
    std::int32_t Add(std::string_view name, const Material& material);

    // For changes made through Get: the table is rebuilt at the next UploadIfDirty.
    void MarkDirty() { m_Dirty = true; }
    bool IsDirty() const { return m_Dirty; }

    // The table's bytes: (greatest index + 1) entries of kEntrySize bytes; an index that no
    // material holds is a gap entry (zero values, texture index -1, 0xFF padding).
    std::vector<std::byte> BuildTableBytes() const;
    // The same into `table`, reusing its storage.
    void BuildTableBytes(std::vector<std::byte>& table) const;

    // GPU side: rebuild the table buffer when dirty / unconditionally. A table whose bytes did
    // not change (a material written with the values it held) keeps its buffer; a replaced
    // buffer is released through the device's deferred deletion.
    void UploadIfDirty(gpu::Device& device);
    void RebuildTable(gpu::Device& device);
    // The per-frame path, recorded on the frame's encoder before anything reads the table: a
    // changed table of the buffer's size is copied into the buffer in place (the copy waits for
    // the frames in flight that read it); a table of another size gets a new buffer as
    // RebuildTable makes it.
    void UploadIfDirty(gpu::Device& device, const gpu::CommandEncoder& encoder);
    // Null until the first rebuild.
    gpu::Buffer* GetTableBuffer() const { return m_TableBuffer.get(); }

private:
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    template <typename V>
    using NameMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

    // A new table buffer holding m_RebuiltBytes, unless the current one holds them already.
    void m_ReplaceTableBuffer(gpu::Device& device);

    NameMap<Material> m_Materials;
    NameMap<std::int32_t> m_Indices;
    std::unique_ptr<gpu::Buffer> m_TableBuffer;
    std::vector<std::byte> m_TableBytes; // what m_TableBuffer holds
    std::vector<std::byte> m_RebuiltBytes;
    bool m_Dirty = false;
};

} // namespace orv::assets

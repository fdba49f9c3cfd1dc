#pragma once

#include "engine/gpu/Enums.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace orv::gpu {

class Buffer;
class CommandEncoder;
class Device;

// The Vulkan acceleration structure of an ASGeometry (engine/gpu/detail/AccelerationStructureImpl.h).
struct ASHandle;

// A bottom-level acceleration structure: over an indexed triangle mesh or over one
// axis-aligned box. Destroyed at once (the structure, then its storage and box): an owner
// whose structure may still be read by unfinished GPU work hands it to Device::Retire.
struct ASGeometry {
    ASGeometry(std::unique_ptr<ASHandle> structure, std::unique_ptr<Buffer> storage, std::uint64_t address);
    ~ASGeometry();
    ASGeometry(const ASGeometry&) = delete;
    ASGeometry& operator=(const ASGeometry&) = delete;

    std::unique_ptr<ASHandle> handle;
    std::uint64_t deviceAddress = 0; // what instance records refer to
    std::unique_ptr<Buffer> buffer;  // the storage the structure lives in
    std::unique_ptr<Buffer> box;     // a box structure's box, kept for rebuilds; null for triangles
};

// The input of a triangle build: 32-bit indices into tightly packed positions.
struct ASTriangleGeometryDesc {
    EFormat vertexFormat = EFormat::R32G32B32Sfloat;
    const Buffer* vertices = nullptr;
    const Buffer* indices = nullptr;
    std::uint64_t vertexOffset = 0; // bytes to the first position in `vertices`
    std::uint64_t firstIndex = 0;   // index of the first index in `indices`
    std::uint64_t indexCount = 0;   // three per triangle
};

// One instance of a bottom-level structure in a top-level structure.
struct ASGeometryInstance {
    const ASGeometry* geometry = nullptr;
    glm::mat4 transform{1.0f};     // object to world; the bottom row is not stored
    std::uint32_t customIndex = 0; // low 24 bits used
    std::uint8_t mask = 0xFF;      // visibility mask
    std::uint32_t sbtOffset = 0;   // hit-group record offset, low 24 bits used
};

// Writes instance records on the GPU: (the instance buffer, index of its first record, the
// encoder the build is recorded on). It records whatever fills its records, and the barrier
// its writes need before the build.
using ASInstanceWriter = std::function<void(Buffer&, std::uint64_t, const CommandEncoder&)>;

// A top-level acceleration structure over instances of bottom-level structures, built on an
// encoder. Every structure is built with PREFER_FAST_TRACE and rebuilt rather than updated.
// Not copyable; destroyed at once (instance buffer, storage, then the structure).
//
// Rebuilds reuse what the structure already has. Builds recorded on an encoder share the
// device's scratch memory (each build waits for the earlier ones), which grows to the largest
// build; a rebuild keeps its structure, storage and instance buffer while they are large
// enough, and retires them (Device::Retire) for larger ones otherwise. A structure rebuilt in
// place keeps its device address; its build waits for every earlier reader of it (the frames
// in flight included).
class AccelerationStructure {
public:
    using Writers = std::vector<std::pair<std::uint64_t, ASInstanceWriter>>;

    // Records the upload of `instances` and the build on `encoder`. The writers add records
    // after those of `instances`, in list order. A structure over no instance at all is valid
    // and empty.
    AccelerationStructure(Device& device, const CommandEncoder& encoder,
                          const std::vector<ASGeometryInstance>& instances, const Writers& writers = {});
    ~AccelerationStructure();
    AccelerationStructure(const AccelerationStructure&) = delete;
    AccelerationStructure& operator=(const AccelerationStructure&) = delete;

    // The same build again over other instances, in the buffers the structure has while they
    // hold it (the per-frame path: nothing is allocated once they have grown).
    void Rebuild(Device& device, const CommandEncoder& encoder, const std::vector<ASGeometryInstance>& instances,
                 const Writers& writers = {});

    // A triangle structure, built on a command buffer of its own; returns once the GPU has
    // built it.
    static std::unique_ptr<ASGeometry> CreateTriangles(Device& device, const ASTriangleGeometryDesc& desc);
    // The same, recorded on `encoder`: commands recorded after it may use it.
    static std::unique_ptr<ASGeometry> CreateTrianglesInline(Device& device, const CommandEncoder& encoder,
                                                             const ASTriangleGeometryDesc& desc);
    // A structure over the box with these minimum and maximum corners, uploaded and built on
    // `encoder`.
    static std::unique_ptr<ASGeometry> CreateAabbInline(Device& device, const CommandEncoder& encoder,
                                                        const std::array<glm::vec3, 2>& corners);
    // Rebuilds `geometry` on `encoder` over new input, in place when it was made by the same
    // kind of build and its storage holds the new one; otherwise the old one is retired and a
    // new one made (null `geometry` too). Commands recorded after it may use it.
    static void RebuildTrianglesInline(Device& device, const CommandEncoder& encoder,
                                       const ASTriangleGeometryDesc& desc, std::unique_ptr<ASGeometry>& geometry);
    static void RebuildAabbInline(Device& device, const CommandEncoder& encoder,
                                  const std::array<glm::vec3, 2>& corners, std::unique_ptr<ASGeometry>& geometry);

    std::uint64_t GetDeviceAddress() const;

    // The GPU layer's view (engine/gpu/detail/AccelerationStructureImpl.h).
    struct Impl;
    Impl& GetImpl() const { return *m_Impl; }

private:
    std::unique_ptr<Impl> m_Impl;
};

} // namespace orv::gpu

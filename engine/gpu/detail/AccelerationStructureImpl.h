#pragma once

// The GPU layer's view of acceleration structures. Only sources of engine/gpu (and the GPU
// layer's own tests) include this.

#include "engine/gpu/AccelerationStructure.h"
#include "engine/gpu/Buffer.h"

#include <vulkan/vulkan_raii.hpp>

namespace orv::gpu {

struct ASHandle {
    vk::raii::AccelerationStructureKHR structure{nullptr};
};

struct AccelerationStructure::Impl {
    vk::raii::AccelerationStructureKHR structure{nullptr};
    std::unique_ptr<Buffer> storage;
    std::unique_ptr<Buffer> instances;
    std::uint64_t deviceAddress = 0;
    std::uint32_t recordCount = 0; // instance records built over (from the list and the writers)

    ~Impl(); // the instance buffer, then the storage, then the structure
};

namespace detail {

// The bytes a build's scratch buffer takes: the reported size rounded up to the alignment.
std::uint64_t ScratchSize(std::uint64_t reported, std::uint64_t alignment);

// Vulkan's 64-byte instance record of one instance: the top three rows of the transform,
// the low 24 bits of the custom index and of the hit-group offset, flags 0.
vk::AccelerationStructureInstanceKHR MakeInstanceRecord(const ASGeometryInstance& instance);

// Geometry and range of a triangle build over buffers at the given device addresses.
struct TriangleBuildInput {
    vk::AccelerationStructureGeometryKHR geometry;
    vk::AccelerationStructureBuildRangeInfoKHR range;
};
TriangleBuildInput MakeTriangleBuildInput(const ASTriangleGeometryDesc& desc, std::uint64_t vertexAddress,
                                          std::uint64_t vertexBufferSize, std::uint64_t indexAddress);

// The six floats of a box: minimum x, y, z, then maximum x, y, z.
vk::AabbPositionsKHR MakeAabb(const std::array<glm::vec3, 2>& corners);

} // namespace detail

} // namespace orv::gpu

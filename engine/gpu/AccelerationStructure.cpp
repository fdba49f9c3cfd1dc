#include "engine/gpu/detail/AccelerationStructureImpl.h"

#include "engine/gpu/CommandBuffer.h"
#include "engine/gpu/detail/BufferImpl.h"
#include "engine/gpu/detail/DeviceImpl.h"
#include "engine/gpu/detail/EncoderState.h"

#include <fmt/format.h>

#include <stdexcept>

namespace orv::gpu {
namespace {

constexpr std::uint64_t kInstanceRecordSize = sizeof(vk::AccelerationStructureInstanceKHR);
static_assert(kInstanceRecordSize == 64);

std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment)
{
    return alignment <= 1 ? value : (value + alignment - 1) / alignment * alignment;
}

std::uint64_t StructureAddress(const Device& device, const vk::raii::AccelerationStructureKHR& structure)
{
    return device.GetImpl().GetVkDevice().getAccelerationStructureAddressKHR({*structure});
}

// A scratch buffer whose device address and size are multiples of the device's scratch
// alignment.
std::unique_ptr<Buffer> MakeScratch(Device& device, std::uint64_t reported)
{
    const std::uint64_t alignment =
        device.GetImpl().accelerationStructureProperties.minAccelerationStructureScratchOffsetAlignment;
    BufferDesc desc;
    desc.usage = EBufferUsage::StorageBuffer | EBufferUsage::AccelerationStructureStorageKHR;
    desc.size = std::max<std::uint64_t>(detail::ScratchSize(reported, alignment), 1);
    desc.noTransferDst = true;
    desc.alignment = alignment;
    return std::make_unique<Buffer>(device, desc);
}

// The device's shared scratch for builds recorded on encoders, grown (the smaller one retired:
// builds recorded before may still use it) when a build needs more.
const Buffer& SharedScratch(Device& device, std::uint64_t reported)
{
    std::unique_ptr<Buffer>& scratch = device.GetImpl().buildScratch;
    const std::uint64_t alignment =
        device.GetImpl().accelerationStructureProperties.minAccelerationStructureScratchOffsetAlignment;
    if (!scratch || scratch->GetSize() < detail::ScratchSize(reported, alignment)) {
        device.Retire(std::move(scratch));
        scratch = MakeScratch(device, reported);
    }
    return *scratch;
}

// One build between its barriers. Before: the build reads its inputs (vertices, indices,
// boxes, instances, structures built just before) only after earlier shader, transfer and
// build writes to them, and writes its structure and scratch only after earlier builds and
// every earlier reader of the structure (shaders tracing it, builds over it) are done. After:
// later shaders (ray queries in any stage, ray-tracing pipelines) and later builds (a
// top-level build over bottom-level structures recorded just before it) read the structure
// only once it is built.
void RecordBuild(const vk::raii::CommandBuffer& cmd, const vk::AccelerationStructureBuildGeometryInfoKHR& info,
                 const vk::AccelerationStructureBuildRangeInfoKHR* ranges)
{
    constexpr auto kBuild = vk::PipelineStageFlagBits2::eAccelerationStructureBuildKHR;
    constexpr auto kStructureAccess =
        vk::AccessFlagBits2::eAccelerationStructureReadKHR | vk::AccessFlagBits2::eAccelerationStructureWriteKHR;
    detail::RecordMemoryBarrier(cmd,
                                {detail::kBufferWriters.stages | kBuild,
                                 detail::kBufferWriters.access | vk::AccessFlagBits2::eAccelerationStructureWriteKHR},
                                {kBuild, vk::AccessFlagBits2::eShaderRead | kStructureAccess});
    cmd.buildAccelerationStructuresKHR(info, ranges);
    detail::RecordMemoryBarrier(
        cmd, {kBuild, vk::AccessFlagBits2::eAccelerationStructureWriteKHR},
        {vk::PipelineStageFlagBits2::eVertexShader | vk::PipelineStageFlagBits2::eFragmentShader |
             vk::PipelineStageFlagBits2::eComputeShader | vk::PipelineStageFlagBits2::eRayTracingShaderKHR | kBuild,
         vk::AccessFlagBits2::eAccelerationStructureReadKHR});
}

// Where a build writes: a structure and the storage it lives in. Null ones are made; present
// ones are kept when the storage holds the build, otherwise retired (frames in flight may
// still read them) and made anew, with half as much room again when `headroom` is set (for
// structures rebuilt as they grow).
struct BuildTarget {
    std::unique_ptr<Buffer>& storage;
    vk::raii::AccelerationStructureKHR& structure;
    bool headroom = false;
};

// Makes the target's structure hold `size` bytes; true when it was made anew (a new address).
bool EnsureStructure(Device& device, vk::AccelerationStructureTypeKHR type, std::uint64_t size,
                     const BuildTarget& target)
{
    if (target.storage && *target.structure && target.storage->GetSize() >= size) {
        return false;
    }
    if (target.storage || *target.structure) {
        device.Retire([structure = std::move(target.structure), storage = std::move(target.storage)]() mutable {
            structure.clear();
            storage.reset();
        });
        target.structure = vk::raii::AccelerationStructureKHR(nullptr);
    }
    BufferDesc storageDesc;
    storageDesc.usage =
        EBufferUsage::AccelerationStructureStorageKHR | EBufferUsage::AccelerationStructureBuildInputReadOnlyKHR;
    storageDesc.size = target.headroom ? size + size / 2 : size;
    storageDesc.noTransferDst = true;
    target.storage = std::make_unique<Buffer>(device, storageDesc);
    target.structure = vk::raii::AccelerationStructureKHR(
        device.GetImpl().GetVkDevice(),
        vk::AccelerationStructureCreateInfoKHR{{}, target.storage->GetImpl().buffer, 0, storageDesc.size, type});
    return true;
}

// Every build goes through here: sizes, the target's structure and storage (kept or made),
// scratch, then the build with its barriers, either on a command buffer of its own that is
// submitted and waited for (with a scratch buffer of its own), or on `encoder` (with the
// device's shared scratch). Returns whether the structure was made anew.
bool s_BuildAccelerationStructure(Device& device, vk::AccelerationStructureTypeKHR type,
                                  const vk::AccelerationStructureGeometryKHR& geometry,
                                  const vk::AccelerationStructureBuildRangeInfoKHR& range,
                                  vk::BuildAccelerationStructureFlagsKHR flags, const CommandEncoder* encoder,
                                  const BuildTarget& target)
{
    const auto& vkDevice = device.GetImpl().GetVkDevice();
    vk::AccelerationStructureBuildGeometryInfoKHR info{type, flags, vk::BuildAccelerationStructureModeKHR::eBuild,
                                                       {},   {},    geometry};
    const auto sizes = vkDevice.getAccelerationStructureBuildSizesKHR(vk::AccelerationStructureBuildTypeKHR::eDevice,
                                                                      info, range.primitiveCount);
    const bool made = EnsureStructure(device, type, sizes.accelerationStructureSize, target);
    info.dstAccelerationStructure = *target.structure;
    const vk::AccelerationStructureBuildRangeInfoKHR* ranges = &range;

    if (!encoder) {
        const auto scratch = MakeScratch(device, sizes.buildScratchSize);
        info.scratchData.deviceAddress = scratch->GetDeviceAddress();
        CommandBuffer* commandBuffer = device.AcquireCommandBuffer();
        commandBuffer->Record([&](const CommandEncoder& own) { RecordBuild(own.GetState().Cmd(), info, ranges); },
                              false);
        device.SubmitAndWait(commandBuffer);
        device.ReleaseCommandBuffer(commandBuffer);
        return made;
    }
    info.scratchData.deviceAddress = SharedScratch(device, sizes.buildScratchSize).GetDeviceAddress();
    RecordBuild(encoder->GetState().Cmd(), info, ranges);
    return made;
}

// A bottom-level structure over one geometry, built for fast tracing: into `geometry` when
// given, else into a new one.
std::unique_ptr<ASGeometry> BuildBottomLevel(Device& device, const vk::AccelerationStructureGeometryKHR& geometry,
                                             const vk::AccelerationStructureBuildRangeInfoKHR& range,
                                             const CommandEncoder* encoder, std::unique_ptr<ASGeometry> into = nullptr)
{
    if (!into) {
        into = std::make_unique<ASGeometry>(std::make_unique<ASHandle>(), nullptr, 0);
    }
    if (s_BuildAccelerationStructure(device, vk::AccelerationStructureTypeKHR::eBottomLevel, geometry, range,
                                     vk::BuildAccelerationStructureFlagBitsKHR::ePreferFastTrace, encoder,
                                     BuildTarget{into->buffer, into->handle->structure})) {
        into->deviceAddress = StructureAddress(device, into->handle->structure);
    }
    return into;
}

std::unique_ptr<ASGeometry> BuildTriangles(Device& device, const CommandEncoder* encoder,
                                           const ASTriangleGeometryDesc& desc, std::unique_ptr<ASGeometry> into)
{
    if (!desc.vertices || !desc.indices) {
        throw std::invalid_argument("AccelerationStructure: a triangle build needs a vertex and an index buffer");
    }
    const auto input = detail::MakeTriangleBuildInput(desc, desc.vertices->GetDeviceAddress(), desc.vertices->GetSize(),
                                                      desc.indices->GetDeviceAddress());
    return BuildBottomLevel(device, input.geometry, input.range, encoder, std::move(into));
}

// Uploads the box into `into`'s box buffer (made when missing) and builds over it.
std::unique_ptr<ASGeometry> BuildAabb(Device& device, const CommandEncoder& encoder,
                                      const std::array<glm::vec3, 2>& corners, std::unique_ptr<ASGeometry> into)
{
    const auto box = detail::MakeAabb(corners);
    std::unique_ptr<Buffer> boxBuffer = into ? std::move(into->box) : nullptr;
    if (!boxBuffer) {
        BufferDesc boxDesc;
        boxDesc.usage = EBufferUsage::AccelerationStructureBuildInputReadOnlyKHR;
        boxDesc.size = sizeof(box);
        boxDesc.persistentStaging = true;
        boxDesc.alignment = 8; // box data of a build starts on 8 bytes
        boxBuffer = std::make_unique<Buffer>(device, boxDesc);
    }
    encoder.TransferPass([&](const TransferEncoder& transfer) { boxBuffer->Update(transfer, &box, sizeof(box)); });

    const vk::AccelerationStructureGeometryAabbsDataKHR aabbs{boxBuffer->GetDeviceAddress(), sizeof(box)};
    const vk::AccelerationStructureGeometryKHR geometry{vk::GeometryTypeKHR::eAabbs, aabbs,
                                                        vk::GeometryFlagBitsKHR::eOpaque |
                                                            vk::GeometryFlagBitsKHR::eNoDuplicateAnyHitInvocation};
    const vk::AccelerationStructureBuildRangeInfoKHR range{1, 0, 0, 0};
    auto built = BuildBottomLevel(device, geometry, range, &encoder, std::move(into));
    built->box = std::move(boxBuffer);
    return built;
}

} // namespace

namespace detail {

std::uint64_t ScratchSize(std::uint64_t reported, std::uint64_t alignment)
{
    return AlignUp(reported, alignment);
}

vk::AccelerationStructureInstanceKHR MakeInstanceRecord(const ASGeometryInstance& instance)
{
    vk::TransformMatrixKHR transform;
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 4; ++column) {
            transform.matrix[row][column] = instance.transform[column][row];
        }
    }
    // A null geometry gives reference 0: an inactive instance.
    return {transform,
            instance.customIndex & 0xFFFFFFu,
            instance.mask,
            instance.sbtOffset & 0xFFFFFFu,
            {},
            instance.geometry ? instance.geometry->deviceAddress : 0};
}

TriangleBuildInput MakeTriangleBuildInput(const ASTriangleGeometryDesc& desc, std::uint64_t vertexAddress,
                                          std::uint64_t vertexBufferSize, std::uint64_t indexAddress)
{
    const std::uint64_t stride = GetFormatElementSize(desc.vertexFormat);
    if (stride == 0) {
        throw std::invalid_argument(fmt::format("AccelerationStructure: vertex format {} has no element size",
                                                static_cast<std::uint32_t>(desc.vertexFormat)));
    }
    const vk::AccelerationStructureGeometryTrianglesDataKHR triangles{
        static_cast<vk::Format>(desc.vertexFormat),
        vertexAddress + desc.vertexOffset,
        stride,
        static_cast<std::uint32_t>(vertexBufferSize / stride),
        vk::IndexType::eUint32,
        indexAddress + desc.firstIndex * 4,
        {}};
    TriangleBuildInput input;
    input.geometry = vk::AccelerationStructureGeometryKHR{vk::GeometryTypeKHR::eTriangles, triangles,
                                                          vk::GeometryFlagBitsKHR::eOpaque |
                                                              vk::GeometryFlagBitsKHR::eNoDuplicateAnyHitInvocation};
    input.range = vk::AccelerationStructureBuildRangeInfoKHR{static_cast<std::uint32_t>(desc.indexCount / 3), 0, 0, 0};
    return input;
}

vk::AabbPositionsKHR MakeAabb(const std::array<glm::vec3, 2>& corners)
{
    return {corners[0].x, corners[0].y, corners[0].z, corners[1].x, corners[1].y, corners[1].z};
}

} // namespace detail

ASGeometry::ASGeometry(std::unique_ptr<ASHandle> structure, std::unique_ptr<Buffer> storage, std::uint64_t address)
    : handle(std::move(structure)), deviceAddress(address), buffer(std::move(storage))
{}

ASGeometry::~ASGeometry()
{
    handle.reset();
    buffer.reset();
    box.reset();
}

AccelerationStructure::Impl::~Impl()
{
    instances.reset();
    storage.reset();
    structure.clear();
}

std::unique_ptr<ASGeometry> AccelerationStructure::CreateTriangles(Device& device, const ASTriangleGeometryDesc& desc)
{
    return BuildTriangles(device, nullptr, desc, nullptr);
}

std::unique_ptr<ASGeometry> AccelerationStructure::CreateTrianglesInline(Device& device, const CommandEncoder& encoder,
                                                                         const ASTriangleGeometryDesc& desc)
{
    return BuildTriangles(device, &encoder, desc, nullptr);
}

std::unique_ptr<ASGeometry> AccelerationStructure::CreateAabbInline(Device& device, const CommandEncoder& encoder,
                                                                    const std::array<glm::vec3, 2>& corners)
{
    return BuildAabb(device, encoder, corners, nullptr);
}

void AccelerationStructure::RebuildTrianglesInline(Device& device, const CommandEncoder& encoder,
                                                   const ASTriangleGeometryDesc& desc,
                                                   std::unique_ptr<ASGeometry>& geometry)
{
    if (geometry && geometry->box) {
        device.Retire(std::move(geometry)); // a box structure: not rebuilt over triangles
    }
    geometry = BuildTriangles(device, &encoder, desc, std::move(geometry));
}

void AccelerationStructure::RebuildAabbInline(Device& device, const CommandEncoder& encoder,
                                              const std::array<glm::vec3, 2>& corners,
                                              std::unique_ptr<ASGeometry>& geometry)
{
    if (geometry && !geometry->box) {
        device.Retire(std::move(geometry)); // a triangle structure: not rebuilt over a box
    }
    geometry = BuildAabb(device, encoder, corners, std::move(geometry));
}

AccelerationStructure::AccelerationStructure(Device& device, const CommandEncoder& encoder,
                                             const std::vector<ASGeometryInstance>& instances, const Writers& writers)
    : m_Impl(std::make_unique<Impl>())
{
    Rebuild(device, encoder, instances, writers);
}

void AccelerationStructure::Rebuild(Device& device, const CommandEncoder& encoder,
                                    const std::vector<ASGeometryInstance>& instances, const Writers& writers)
{
    Impl& impl = *m_Impl;
    const std::uint64_t listed = instances.size();
    std::uint64_t written = 0;
    for (const auto& writer : writers) {
        written += writer.first;
    }
    const std::uint64_t total = listed + written;
    if (total > 0xFFFFFFFFull) {
        throw std::invalid_argument(fmt::format("AccelerationStructure: {} instances are too many", total));
    }

    // One record at least, so that an empty structure still has a valid instance address. The
    // buffer grows by half as much again when it must, so that a slowly growing list does not
    // make a new one every frame.
    const std::uint64_t needed = std::max<std::uint64_t>(total, 1) * kInstanceRecordSize;
    if (!impl.instances || impl.instances->GetSize() < needed) {
        const std::uint64_t previous = impl.instances ? impl.instances->GetSize() : 0;
        device.Retire(std::move(impl.instances));
        BufferDesc instanceDesc;
        instanceDesc.usage = EBufferUsage::AccelerationStructureBuildInputReadOnlyKHR;
        instanceDesc.size = std::max(needed, previous + previous / 2 / kInstanceRecordSize * kInstanceRecordSize);
        instanceDesc.persistentStaging = true;
        instanceDesc.alignment = 16; // instance data of a build starts on 16 bytes
        impl.instances = std::make_unique<Buffer>(device, instanceDesc);
    }
    // The records go straight into this frame's staging region.
    if (listed > 0) {
        encoder.TransferPass([&](const TransferEncoder& transfer) {
            auto* records = static_cast<vk::AccelerationStructureInstanceKHR*>(impl.instances->GetStagingData());
            for (std::size_t i = 0; i < instances.size(); ++i) {
                records[i] = detail::MakeInstanceRecord(instances[i]);
            }
            impl.instances->CommitStaging(transfer, instances.size() * kInstanceRecordSize);
        });
    }

    std::uint64_t first = listed;
    for (const auto& [count, writer] : writers) {
        writer(*impl.instances, first, encoder);
        first += count;
    }

    const vk::AccelerationStructureGeometryInstancesDataKHR data{false, impl.instances->GetDeviceAddress()};
    const vk::AccelerationStructureGeometryKHR geometry{vk::GeometryTypeKHR::eInstances, data, {}};
    const vk::AccelerationStructureBuildRangeInfoKHR range{static_cast<std::uint32_t>(total), 0, 0, 0};
    if (s_BuildAccelerationStructure(device, vk::AccelerationStructureTypeKHR::eTopLevel, geometry, range,
                                     vk::BuildAccelerationStructureFlagBitsKHR::ePreferFastTrace, &encoder,
                                     BuildTarget{impl.storage, impl.structure, true})) {
        impl.deviceAddress = StructureAddress(device, impl.structure);
    }
    impl.recordCount = static_cast<std::uint32_t>(total);
}

AccelerationStructure::~AccelerationStructure() = default;

std::uint64_t AccelerationStructure::GetDeviceAddress() const
{
    return m_Impl->deviceAddress;
}

} // namespace orv::gpu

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

// One build between its barriers. Before: the build reads its inputs (vertices, indices,
// boxes, instances, structures built just before) only after earlier shader, transfer and
// build writes to them, and writes its structure and scratch only after earlier builds did.
// After: later shaders (ray queries in any stage, ray-tracing pipelines) and later builds (a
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

// Every build goes through here: sizes, storage and scratch, then the build with its barriers,
// either on a command buffer of its own that is submitted and waited for, or on `encoder`.
std::pair<std::unique_ptr<Buffer>, vk::raii::AccelerationStructureKHR>
s_BuildAccelerationStructure(Device& device, vk::AccelerationStructureTypeKHR type,
                             const vk::AccelerationStructureGeometryKHR& geometry,
                             const vk::AccelerationStructureBuildRangeInfoKHR& range,
                             vk::BuildAccelerationStructureFlagsKHR flags, const CommandEncoder* encoder)
{
    const auto& vkDevice = device.GetImpl().GetVkDevice();
    vk::AccelerationStructureBuildGeometryInfoKHR info{type, flags, vk::BuildAccelerationStructureModeKHR::eBuild,
                                                       {},   {},    geometry};
    const auto sizes = vkDevice.getAccelerationStructureBuildSizesKHR(vk::AccelerationStructureBuildTypeKHR::eDevice,
                                                                      info, range.primitiveCount);

    auto scratch = MakeScratch(device, sizes.buildScratchSize);
    BufferDesc storageDesc;
    storageDesc.usage =
        EBufferUsage::AccelerationStructureStorageKHR | EBufferUsage::AccelerationStructureBuildInputReadOnlyKHR;
    storageDesc.size = sizes.accelerationStructureSize;
    storageDesc.noTransferDst = true;
    auto storage = std::make_unique<Buffer>(device, storageDesc);

    vk::raii::AccelerationStructureKHR structure(
        vkDevice, vk::AccelerationStructureCreateInfoKHR{
                      {}, storage->GetImpl().buffer, 0, sizes.accelerationStructureSize, type});
    info.dstAccelerationStructure = *structure;
    info.scratchData.deviceAddress = scratch->GetDeviceAddress();
    const vk::AccelerationStructureBuildRangeInfoKHR* ranges = &range;

    if (!encoder) {
        CommandBuffer* commandBuffer = device.AcquireCommandBuffer();
        commandBuffer->Record([&](const CommandEncoder& own) { RecordBuild(own.GetState().Cmd(), info, ranges); },
                              false);
        device.SubmitAndWait(commandBuffer);
        device.ReleaseCommandBuffer(commandBuffer);
        return {std::move(storage), std::move(structure)};
    }

    RecordBuild(encoder->GetState().Cmd(), info, ranges);
    device.Retire(std::move(scratch));
    return {std::move(storage), std::move(structure)};
}

// A bottom-level structure over one geometry, built for fast tracing.
std::unique_ptr<ASGeometry> BuildBottomLevel(Device& device, const vk::AccelerationStructureGeometryKHR& geometry,
                                             const vk::AccelerationStructureBuildRangeInfoKHR& range,
                                             const CommandEncoder* encoder)
{
    auto [storage, structure] =
        s_BuildAccelerationStructure(device, vk::AccelerationStructureTypeKHR::eBottomLevel, geometry, range,
                                     vk::BuildAccelerationStructureFlagBitsKHR::ePreferFastTrace, encoder);
    const auto address = StructureAddress(device, structure);
    auto handle = std::make_unique<ASHandle>();
    handle->structure = std::move(structure);
    return std::make_unique<ASGeometry>(std::move(handle), std::move(storage), address);
}

std::unique_ptr<ASGeometry> BuildTriangles(Device& device, const CommandEncoder* encoder,
                                           const ASTriangleGeometryDesc& desc)
{
    if (!desc.vertices || !desc.indices) {
        throw std::invalid_argument("AccelerationStructure: a triangle build needs a vertex and an index buffer");
    }
    const auto input = detail::MakeTriangleBuildInput(desc, desc.vertices->GetDeviceAddress(), desc.vertices->GetSize(),
                                                      desc.indices->GetDeviceAddress());
    return BuildBottomLevel(device, input.geometry, input.range, encoder);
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
}

AccelerationStructure::Impl::~Impl()
{
    instances.reset();
    storage.reset();
    structure.clear();
}

std::unique_ptr<ASGeometry> AccelerationStructure::CreateTriangles(Device& device, const ASTriangleGeometryDesc& desc)
{
    return BuildTriangles(device, nullptr, desc);
}

std::unique_ptr<ASGeometry> AccelerationStructure::CreateTrianglesInline(Device& device, const CommandEncoder& encoder,
                                                                         const ASTriangleGeometryDesc& desc)
{
    return BuildTriangles(device, &encoder, desc);
}

std::unique_ptr<ASGeometry> AccelerationStructure::CreateAabbInline(Device& device, const CommandEncoder& encoder,
                                                                    const std::array<glm::vec3, 2>& corners)
{
    const auto box = detail::MakeAabb(corners);
    BufferDesc boxDesc;
    boxDesc.usage = EBufferUsage::AccelerationStructureBuildInputReadOnlyKHR;
    boxDesc.size = sizeof(box);
    boxDesc.persistentStaging = true;
    boxDesc.alignment = 8; // box data of a build starts on 8 bytes
    auto boxBuffer = std::make_unique<Buffer>(device, boxDesc);
    encoder.TransferPass([&](const TransferEncoder& transfer) { boxBuffer->Update(transfer, &box, sizeof(box)); });

    const vk::AccelerationStructureGeometryAabbsDataKHR aabbs{boxBuffer->GetDeviceAddress(), sizeof(box)};
    const vk::AccelerationStructureGeometryKHR geometry{vk::GeometryTypeKHR::eAabbs, aabbs,
                                                        vk::GeometryFlagBitsKHR::eOpaque |
                                                            vk::GeometryFlagBitsKHR::eNoDuplicateAnyHitInvocation};
    const vk::AccelerationStructureBuildRangeInfoKHR range{1, 0, 0, 0};
    auto built = BuildBottomLevel(device, geometry, range, &encoder);
    device.Retire(std::move(boxBuffer));
    return built;
}

AccelerationStructure::AccelerationStructure(Device& device, const CommandEncoder& encoder,
                                             const std::vector<ASGeometryInstance>& instances,
                                             const std::vector<std::pair<std::uint64_t, ASInstanceWriter>>& writers)
    : m_Impl(std::make_unique<Impl>())
{
    const std::uint64_t listed = instances.size();
    std::uint64_t written = 0;
    for (const auto& writer : writers) {
        written += writer.first;
    }
    const std::uint64_t total = listed + written;
    if (total > 0xFFFFFFFFull) {
        throw std::invalid_argument(fmt::format("AccelerationStructure: {} instances are too many", total));
    }

    std::vector<vk::AccelerationStructureInstanceKHR> records;
    records.reserve(instances.size());
    for (const auto& instance : instances) {
        records.push_back(detail::MakeInstanceRecord(instance));
    }

    // One record at least, so that an empty structure still has a valid instance address.
    BufferDesc instanceDesc;
    instanceDesc.usage = EBufferUsage::AccelerationStructureBuildInputReadOnlyKHR;
    instanceDesc.size = std::max<std::uint64_t>(total, 1) * kInstanceRecordSize;
    instanceDesc.persistentStaging = true;
    instanceDesc.alignment = 16; // instance data of a build starts on 16 bytes
    m_Impl->instances = std::make_unique<Buffer>(device, instanceDesc);
    encoder.TransferPass([&](const TransferEncoder& transfer) {
        m_Impl->instances->Update(transfer, records.data(), listed * kInstanceRecordSize);
    });

    std::uint64_t first = listed;
    for (const auto& [count, writer] : writers) {
        writer(*m_Impl->instances, first, encoder);
        first += count;
    }

    const vk::AccelerationStructureGeometryInstancesDataKHR data{false, m_Impl->instances->GetDeviceAddress()};
    const vk::AccelerationStructureGeometryKHR geometry{vk::GeometryTypeKHR::eInstances, data, {}};
    const vk::AccelerationStructureBuildRangeInfoKHR range{static_cast<std::uint32_t>(total), 0, 0, 0};
    auto [storage, structure] =
        s_BuildAccelerationStructure(device, vk::AccelerationStructureTypeKHR::eTopLevel, geometry, range,
                                     vk::BuildAccelerationStructureFlagBitsKHR::ePreferFastTrace, &encoder);
    m_Impl->storage = std::move(storage);
    m_Impl->structure = std::move(structure);
    m_Impl->deviceAddress = StructureAddress(device, m_Impl->structure);
    m_Impl->recordCount = static_cast<std::uint32_t>(total);
}

AccelerationStructure::~AccelerationStructure() = default;

std::uint64_t AccelerationStructure::GetDeviceAddress() const
{
    return m_Impl->deviceAddress;
}

} // namespace orv::gpu

#include "engine/render/Terrain.h"

#include "engine/gpu/AccelerationStructure.h"
#include "engine/gpu/Buffer.h"
#include "engine/gpu/CommandBuffer.h"
#include "engine/gpu/CommandEncoder.h"
#include "engine/gpu/Device.h"
#include "engine/gpu/Image.h"
#include "engine/gpu/Pipeline.h"
#include "engine/gpu/PortableLimits.h"
#include "engine/gpu/ShaderCache.h"
#include "engine/gpu/ShaderModule.h"
#include "engine/gpu/ShaderStruct.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

namespace orv::render {

namespace {

constexpr std::string_view kProxyModule = "/shaders/generate_terrain_proxy.slang.spv";
constexpr std::string_view kProxyEntry = "cs_main";
constexpr std::uint32_t kProxyGroupSize = 8;
constexpr double kCellsPerUnit = 0.125; // one proxy cell per 8 world units

constexpr std::uint64_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();
// No buffer of a terrain is larger than what every Vulkan device allocates at once, so every
// terrain accepted here fits any device: the proxy vertex buffer, the proxy index buffer (built
// from a host copy of the same size) and the patch buffer at the most a frame may refine.
constexpr std::uint64_t kMaxBufferBytes = gpu::kPortableAllocationBytes;
static_assert(TerrainQuadtree::kMaxPatchesPerFrame * sizeof(TerrainPatch) <= kMaxBufferBytes,
              "the patches a frame may take fit one buffer");
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// Every device takes at least 65535 workgroups per dispatch axis.
constexpr std::uint64_t kMaxCellsPerAxis = 65535 * kProxyGroupSize - 1;

// Cells along one axis, or none when the extent is not a finite, non-negative number of
// cells a device can dispatch over.
std::optional<std::uint64_t> s_CellsAlong(float extent)
{
    if (!std::isfinite(extent) || extent < 0.0f) {
        return std::nullopt;
    }
    const double cells = std::floor(static_cast<double>(extent) * kCellsPerUnit);
    return cells > static_cast<double>(kMaxCellsPerAxis) ? kMaxCellsPerAxis + 1 : static_cast<std::uint64_t>(cells);
}

std::expected<TerrainGrid, std::string> s_Refuse(std::string reason)
{
    return std::unexpected(std::move(reason));
}

} // namespace

std::expected<TerrainGrid, std::string> MakeTerrainGrid(const glm::vec2& size, const glm::uvec2& tileCount)
{
    if (tileCount.x == 0 || tileCount.y == 0) {
        return s_Refuse(
            fmt::format("a terrain needs at least one tile along x and z, not {}x{}", tileCount.x, tileCount.y));
    }
    const auto cellsX = s_CellsAlong(size.x);
    const auto cellsZ = s_CellsAlong(size.y);
    if (!cellsX || !cellsZ) {
        return s_Refuse(fmt::format("the size ({}, {}) is not a finite, non-negative extent", size.x, size.y));
    }
    if (*cellsX < tileCount.x || *cellsZ < tileCount.y) {
        return s_Refuse(fmt::format("a terrain of ({}, {}) units has {}x{} proxy cells of 8 units, fewer than its "
                                    "{}x{} tiles",
                                    size.x, size.y, *cellsX, *cellsZ, tileCount.x, tileCount.y));
    }
    const std::uint64_t vertices = (*cellsX + 1) * (*cellsZ + 1);
    const std::uint64_t indices = *cellsX * *cellsZ * 6;
    // The proxy program scales vertex coordinates by the tile counts in 32 bits.
    const bool tooLarge = *cellsX > kMaxCellsPerAxis || *cellsZ > kMaxCellsPerAxis || vertices > kMaxU32 ||
                          indices > kMaxU32 || *cellsX * tileCount.x > kMaxU32 || *cellsZ * tileCount.y > kMaxU32;
    if (tooLarge) {
        return s_Refuse(fmt::format("a terrain of ({}, {}) units with {}x{} tiles is too large for one proxy mesh of "
                                    "32-bit indices",
                                    size.x, size.y, tileCount.x, tileCount.y));
    }
    const std::uint64_t vertexBytes = vertices * sizeof(glm::vec3);
    const std::uint64_t indexBytes = indices * sizeof(std::uint32_t);
    if (vertexBytes > kMaxBufferBytes || indexBytes > kMaxBufferBytes) {
        return s_Refuse(fmt::format("a terrain of ({}, {}) units needs a proxy mesh of {} MiB of vertices and {} MiB "
                                    "of indices, more than the {} MiB one buffer may hold",
                                    size.x, size.y, vertexBytes / kMiB, indexBytes / kMiB, kMaxBufferBytes / kMiB));
    }
    // Every frame refines the patches around the camera and uploads them: at most the tiles and
    // about 16,500 patches split near it for square tiles, many more for tiles wider than deep.
    const std::uint64_t patches = TerrainQuadtree::MaxPatches(size, tileCount);
    if (patches > TerrainQuadtree::kMaxPatchesPerFrame) {
        const glm::vec2 tile = size / glm::vec2(tileCount);
        return s_Refuse(fmt::format("a terrain of {}x{} tiles of {} x {} units may refine into {} patches around one "
                                    "camera point, more than the {} a frame may take",
                                    tileCount.x, tileCount.y, tile.x, tile.y, patches,
                                    TerrainQuadtree::kMaxPatchesPerFrame));
    }
    const glm::uvec2 cells(static_cast<std::uint32_t>(*cellsX), static_cast<std::uint32_t>(*cellsZ));
    return TerrainGrid{.cells = cells, .vertices = cells + 1u, .indexCount = static_cast<std::uint32_t>(indices)};
}

namespace {

TerrainGrid s_CheckedGrid(const glm::vec2& size, const glm::uvec2& tileCount, std::size_t pathCount)
{
    auto grid = MakeTerrainGrid(size, tileCount);
    if (!grid) {
        throw std::invalid_argument(fmt::format("Terrain: {}", grid.error()));
    }
    const std::uint64_t tiles = std::uint64_t{tileCount.x} * tileCount.y;
    if (pathCount != tiles) {
        throw std::invalid_argument(
            fmt::format("Terrain: {}x{} tiles need {} tile paths, not {}", tileCount.x, tileCount.y, tiles, pathCount));
    }
    return *grid;
}

} // namespace

// m_TileImages is filled by m_LoadTiles while m_Patches (declared after it) is constructed.
Terrain::Terrain(gpu::Device& device, const TerrainImageSource& loadImage, const glm::vec2& size,
                 const glm::uvec2& tileCount, const std::vector<std::string>& tilePaths)
    : m_Device(&device), m_Size(size), m_TileCount(tileCount), m_Grid(s_CheckedGrid(size, tileCount, tilePaths.size())),
      m_Patches(size, tileCount, m_LoadTiles(loadImage, tilePaths))
{
    m_BuildProxyVertices(m_Patches.GetTileSlots());
    m_BuildProxyIndices();
    m_ProxyGeometry = gpu::AccelerationStructure::CreateTriangles(
        device, gpu::ASTriangleGeometryDesc{.vertexFormat = gpu::EFormat::R32G32B32Sfloat,
                                            .vertices = m_ProxyVertices.get(),
                                            .indices = m_ProxyIndices.get(),
                                            .vertexOffset = 0,
                                            .firstIndex = 0,
                                            .indexCount = m_Grid.indexCount});
}

Terrain::~Terrain() = default;

std::vector<std::uint32_t> Terrain::m_LoadTiles(const TerrainImageSource& loadImage,
                                                const std::vector<std::string>& tilePaths)
{
    std::vector<std::uint32_t> slots;
    slots.reserve(tilePaths.size());
    m_TileImages.reserve(tilePaths.size());
    for (const std::string& path : tilePaths) {
        gpu::Image* image = loadImage(path);
        if (!image) {
            throw std::runtime_error(fmt::format("Terrain: the tile '{}' gave no image", path));
        }
        const std::int32_t slot = image->GetBindlessHandle().index;
        if (!gpu::HasAll(image->GetUsage(), gpu::EImageUsage::Sampled) || slot < 0) {
            throw std::runtime_error(fmt::format("Terrain: the tile image '{}' cannot be sampled", path));
        }
        m_TileImages.push_back(image);
        slots.push_back(static_cast<std::uint32_t>(slot));
    }
    return slots;
}

void Terrain::m_BuildProxyVertices(const std::vector<std::uint32_t>& tileSlots)
{
    const gpu::Buffer slotBuffer(*m_Device, gpu::BufferDesc{.usage = gpu::EBufferUsage::UniformBuffer,
                                                            .size = tileSlots.size() * sizeof(std::uint32_t),
                                                            .data = tileSlots.data()});
    m_ProxyVertices = std::make_unique<gpu::Buffer>(
        *m_Device, gpu::BufferDesc{.usage = gpu::EBufferUsage::StorageBuffer | gpu::EBufferUsage::VertexBuffer |
                                            gpu::EBufferUsage::AccelerationStructureBuildInputReadOnlyKHR,
                                   .size = std::uint64_t{m_Grid.vertices.x} * m_Grid.vertices.y * sizeof(glm::vec3),
                                   .noTransferDst = true});
    m_ProxyVertices->SetName("Terrain proxy VB");

    gpu::ShaderModule* module = m_Device->GetShaderCache().Get(kProxyModule);
    gpu::ComputePipeline pipeline(
        *m_Device,
        gpu::ShaderStageDesc{.module = module, .stage = gpu::EShaderStage::Compute, .entryPoint = kProxyEntry});
    const gpu::ShaderStructDesc* blockDesc = module->FindStruct("PushConstants");
    if (!blockDesc) {
        throw std::runtime_error(
            fmt::format("Terrain: the shader module {} declares no PushConstants block", kProxyModule));
    }
    gpu::ShaderStruct block = blockDesc->Instantiate();
    block["heightmapIds"] = slotBuffer.GetDeviceAddress();
    block["vertexBuffer"] = m_ProxyVertices->GetDeviceAddress();
    block["vertexCount"] = m_Grid.vertices;
    block["tileCount"] = m_TileCount;
    block["terrainOrigin"] = glm::vec2(0.0f);
    block["terrainSize"] = m_Size;

    gpu::CommandBuffer* commandBuffer = m_Device->AcquireCommandBuffer();
    commandBuffer->Record([&](const gpu::CommandEncoder& encoder) {
        encoder.ComputePass({.pipeline = &pipeline}, [&](const gpu::ComputeEncoder& compute) {
            compute.PushConstants(block);
            compute.Dispatch((m_Grid.vertices.x + kProxyGroupSize - 1) / kProxyGroupSize,
                             (m_Grid.vertices.y + kProxyGroupSize - 1) / kProxyGroupSize, 1);
        });
        // The structure build (a later submission) and the renderer's shaders read the
        // positions the program wrote.
        encoder.TransferPass([&](const gpu::TransferEncoder& transfer) { transfer.BufferBarrier(*m_ProxyVertices); });
    });
    m_Device->SubmitAndWait(commandBuffer);
    m_Device->ReleaseCommandBuffer(commandBuffer);
}

void Terrain::m_BuildProxyIndices()
{
    const std::uint32_t vx = m_Grid.vertices.x;
    std::vector<std::uint32_t> indices;
    indices.reserve(m_Grid.indexCount);
    for (std::uint32_t i = 0; i < m_Grid.cells.y; ++i) {
        for (std::uint32_t j = 0; j < m_Grid.cells.x; ++j) {
            const std::uint32_t w = i * vx + j;
            const std::uint32_t a = (i + 1) * vx;
            indices.insert(indices.end(), {w, a + j + 1, w + 1, w, a + j, a + j + 1});
        }
    }
    m_ProxyIndices = std::make_unique<gpu::Buffer>(
        *m_Device, gpu::BufferDesc{.usage = gpu::EBufferUsage::IndexBuffer |
                                            gpu::EBufferUsage::AccelerationStructureBuildInputReadOnlyKHR,
                                   .size = indices.size() * sizeof(std::uint32_t),
                                   .data = indices.data()});
    m_ProxyIndices->SetName("Terrain proxy IB");
}

void Terrain::GeneratePatches(const gpu::CommandEncoder& encoder, const glm::vec3& camera)
{
    const std::vector<TerrainPatch>& patches = m_Patches.Refine(camera);
    const std::uint64_t needed = patches.size() * sizeof(TerrainPatch);
    if (!m_PatchBuffer || m_PatchBuffer->GetSize() < needed) {
        if (m_PatchBuffer) {
            m_Device->Retire(std::move(m_PatchBuffer)); // earlier frames may still draw from it
        }
        m_PatchBuffer = std::make_unique<gpu::Buffer>(
            *m_Device,
            gpu::BufferDesc{.usage = gpu::EBufferUsage::StorageBuffer, .size = needed, .persistentStaging = true});
        m_PatchBuffer->SetName("Terrain patches");
    }
    encoder.TransferPass(
        [&](const gpu::TransferEncoder& transfer) { m_PatchBuffer->Update(transfer, patches.data(), needed); });
}

} // namespace orv::render

/*
 * Keeps the GPU table buffer in step with BuildTableBytes. m_TableBytes mirrors what the buffer
 * holds, so rebuilt bytes equal to it leave the buffer untouched. RebuildTable and the device-only
 * UploadIfDirty replace the buffer outright, while the encoder overload updates it in place
 * whenever the size is unchanged.
 */
#include "engine/assets/MaterialLibrary.h"

#include "engine/gpu/Buffer.h"
#include "engine/gpu/CommandEncoder.h"
#include "engine/gpu/Device.h"

#include <utility>

// The GPU half of the material library: the table buffer made from BuildTableBytes.

namespace orv::assets {

void MaterialLibrary::UploadIfDirty(gpu::Device& device)
{
    if (m_Dirty) {
        RebuildTable(device);
    }
}

// Ignores m_Dirty; it still reuses the buffer when the bytes are unchanged.
void MaterialLibrary::RebuildTable(gpu::Device& device)
{
    BuildTableBytes(m_RebuiltBytes);
    m_ReplaceTableBuffer(device);
}

void MaterialLibrary::m_ReplaceTableBuffer(gpu::Device& device)
{
    // Cleared before the early return, so an unchanged table still counts as uploaded.
    m_Dirty = false;
    if (m_TableBuffer && m_RebuiltBytes == m_TableBytes) {
        return;
    }
    gpu::BufferDesc desc;
    desc.usage = gpu::EBufferUsage::UniformBuffer;
    desc.size = m_RebuiltBytes.size();
    desc.data = m_RebuiltBytes.data();
    desc.persistentStaging = true; // for the per-frame updates
    auto buffer = std::make_unique<gpu::Buffer>(device, desc);
    if (m_TableBuffer) {
        // A frame still in flight may read the previous table.
        device.Retire(std::move(m_TableBuffer));
    }
    m_TableBuffer = std::move(buffer);
    // m_TableBytes now matches the new buffer, and the old storage is left in m_RebuiltBytes for
    // the next build to reuse.
    std::swap(m_TableBytes, m_RebuiltBytes);
}

void MaterialLibrary::UploadIfDirty(gpu::Device& device, const gpu::CommandEncoder& encoder)
{
    if (!m_Dirty) {
        return;
    }
    BuildTableBytes(m_RebuiltBytes);
    // A table of a different size cannot be updated in place, so it gets a new buffer.
    if (!m_TableBuffer || m_RebuiltBytes.size() != m_TableBytes.size()) {
        m_ReplaceTableBuffer(device);
        return;
    }
    if (m_RebuiltBytes != m_TableBytes) {
        encoder.TransferPass([this](const gpu::TransferEncoder& transfer) {
            m_TableBuffer->Update(transfer, m_RebuiltBytes.data(), m_RebuiltBytes.size());
        });
        std::swap(m_TableBytes, m_RebuiltBytes);
    }
    m_Dirty = false;
}

} // namespace orv::assets

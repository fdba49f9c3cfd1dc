#include "engine/assets/MaterialLibrary.h"

#include "engine/gpu/Buffer.h"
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

void MaterialLibrary::RebuildTable(gpu::Device& device)
{
    const std::vector<std::byte> bytes = BuildTableBytes();
    gpu::BufferDesc desc;
    desc.usage = gpu::EBufferUsage::UniformBuffer;
    desc.size = bytes.size();
    desc.data = bytes.data();
    auto buffer = std::make_unique<gpu::Buffer>(device, desc);
    if (m_TableBuffer) {
        // A frame still in flight may read the previous table.
        device.Retire(std::move(m_TableBuffer));
    }
    m_TableBuffer = std::move(buffer);
    m_Dirty = false;
}

} // namespace orv::assets

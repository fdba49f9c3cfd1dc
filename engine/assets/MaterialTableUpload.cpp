#include "engine/assets/MaterialLibrary.h"

#include <stdexcept>

// The GPU half of the material library. The table's bytes come from BuildTableBytes; this
// file turns them into the table buffer once orv::gpu::Buffer exists:
//   auto buffer = std::make_unique<gpu::Buffer>(device, gpu::BufferDesc{usage uniform (1),
//                 size bytes.size(), no persistent staging, initial data bytes.data()});
//   previous table buffer -> device.DeferDelete(...); m_tableBuffer = new buffer.

namespace orv::assets {

void MaterialLibrary::RebuildTable(gpu::Device& /*device*/)
{
    // The dirty flag stays set until a buffer holds the table.
    throw std::runtime_error("MaterialLibrary: GPU buffers are not available in this build");
}

} // namespace orv::assets

/*
 * Keeps the two reservoir buffers sized for the frame, swaps them on every call, and records the
 * barriers that order their uses between passes.
 */
#include "runtime/common/halcyne/ReservoirBuffers.h"

#include "engine/gpu/Buffer.h"
#include "engine/gpu/CommandEncoder.h"
#include "engine/gpu/Device.h"

#include <utility>

namespace tarnel::common::halcyne {

void ReservoirBuffers::Prepare(orv::gpu::Device& device, const orv::gpu::CommandEncoder& encoder, std::uint32_t width,
                               std::uint32_t height)
{
    // Computed in 64 bits: 1920 x 1080 x 48 gives 99,532,800 bytes.
    const std::uint64_t size = std::uint64_t{width} * height * sizeof(Reservoir);
    // Only buffer 0 is checked because both are always re-created together at one size; a smaller
    // extent keeps the larger buffers.
    if (!m_Buffers[0] || m_Buffers[0]->GetSize() < size) {
        const char* names[] = {"HalcyneRenderer: reservoirs A", "HalcyneRenderer: reservoirs B"};
        for (std::size_t i = 0; i < m_Buffers.size(); ++i) {
            device.Retire(std::move(m_Buffers[i]));
            m_Buffers[i] = std::make_unique<orv::gpu::Buffer>(
                device, orv::gpu::BufferDesc{.usage = orv::gpu::EBufferUsage::StorageBuffer, .size = size});
            m_Buffers[i]->SetName(names[i]);
        }
        // Empty reservoirs (M = 0): the first temporal merge finds nothing to reuse.
        encoder.TransferPass([&](const orv::gpu::TransferEncoder& transfer) {
            for (const auto& buffer : m_Buffers) {
                transfer.FillBuffer(*buffer, 0);
            }
        });
    }
    // The swap also runs right after a re-creation, where it changes nothing observable because
    // both buffers were just zeroed.
    std::swap(m_Buffers[0], m_Buffers[1]);
}

void ReservoirBuffers::Barrier(const orv::gpu::CommandEncoder& encoder) const
{
    encoder.TransferPass([&](const orv::gpu::TransferEncoder& transfer) {
        for (const auto& buffer : m_Buffers) {
            transfer.BufferBarrier(*buffer);
        }
    });
}

} // namespace tarnel::common::halcyne

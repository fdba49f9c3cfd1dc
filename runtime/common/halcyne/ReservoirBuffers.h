#pragma once

// The per-pixel reservoirs of the indirect diffuse light, in two storage buffers that trade
// places every frame:
// - traced: written by "Trace indirect diffuse" (this frame's sample merged with the
//   previous frame's reservoir), then read by the spatial reuse;
// - previous: holds the previous frame's traced reservoirs, which the tracer's temporal merge
//   reads; after the tracer, the spatial reuse overwrites it with the reused reservoirs.
// So the temporal merge never reads the buffer its own pass writes, and never reads reservoirs
// that already went through the spatial reuse.

#include <glm/vec4.hpp>

#include <array>
#include <cstdint>
#include <memory>

namespace orv::gpu {
class Buffer;
class CommandEncoder;
class Device;
} // namespace orv::gpu

namespace tarnel::common::halcyne {

// One pixel's reservoir, three float4 (the GPU record, byte for byte).
struct Reservoir {
    glm::vec4 x1_w;    // sample point, weight of the kept sample
    glm::vec4 n1_wSum; // normal at the sample point, sum of the candidates' weights
    glm::vec4 Lo_M;    // radiance leaving the sample point, number of candidates
};
static_assert(sizeof(Reservoir) == 48);

class ReservoirBuffers {
public:
    // Once per rendered frame before the passes: (re)creates both buffers, zero-filled, when
    // they are missing or smaller than width x height reservoirs (the old ones go through the
    // device's deferred deletion), then exchanges them.
    void Prepare(orv::gpu::Device& device, const orv::gpu::CommandEncoder& encoder, std::uint32_t width,
                 std::uint32_t height);

    const orv::gpu::Buffer& Traced() const { return *m_Buffers[0]; }
    const orv::gpu::Buffer& Previous() const { return *m_Buffers[1]; }
    bool IsReady() const { return m_Buffers[0] != nullptr; }

    // Orders every later use of both buffers after every earlier read and write of them.
    // Recorded before the tracer (after the previous frame's spatial reuse, which nothing else
    // orders on a shared queue, and after the zero fill) and before the spatial reuse (after
    // the tracer's writes of the traced buffer and its reads of the one the reuse rewrites).
    void Barrier(const orv::gpu::CommandEncoder& encoder) const;

private:
    std::array<std::unique_ptr<orv::gpu::Buffer>, 2> m_Buffers;
};

} // namespace tarnel::common::halcyne

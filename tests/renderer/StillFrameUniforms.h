#pragma once

// Frame uniforms of a still camera (this frame's view-projection is also the previous one's),
// for tests that run single passes.

#include "engine/gpu/Buffer.h"
#include "engine/gpu/Device.h"
#include "engine/gpu/ShaderCache.h"
#include "engine/gpu/ShaderModule.h"
#include "engine/gpu/ShaderStruct.h"
#include "runtime/common/halcyne/Passes.h"

#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>

#include <memory>

namespace tarnel::common::test {

// Frame uniforms of a still camera with view-projection `viewProj` (this frame's and the
// previous one's) and its eye at `eye`.
inline std::unique_ptr<orv::gpu::Buffer> MakeFrameUniforms(orv::gpu::Device& device, const glm::mat4& viewProj,
                                                           const glm::vec3& eye)
{
    orv::gpu::ShaderStruct uniforms =
        device.GetShaderCache().Get(halcyne::ModulePath("gbuffer"))->FindStruct("FrameUniforms")->Instantiate();
    const glm::mat4 inverse = glm::inverse(viewProj);
    uniforms["viewProj"] = viewProj;
    uniforms["viewProjInverse"] = inverse;
    uniforms["prevViewProj"] = viewProj;
    uniforms["prevViewProjInverse"] = inverse;
    uniforms["eye"] = eye;
    return std::make_unique<orv::gpu::Buffer>(
        device, orv::gpu::BufferDesc{
                    .usage = orv::gpu::EBufferUsage::UniformBuffer, .size = uniforms.Size(), .data = uniforms.Data()});
}

// The identity view-projection with the eye at z = -1: a pixel at depth d lies on the plane
// z = d, whose normal (0, 0, 1) faces the eye and encodes as the octahedral (0, 0).
inline std::unique_ptr<orv::gpu::Buffer> MakeStillFrameUniforms(orv::gpu::Device& device)
{
    return MakeFrameUniforms(device, glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, -1.0f));
}

} // namespace tarnel::common::test

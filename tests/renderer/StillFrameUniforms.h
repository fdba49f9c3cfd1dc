#pragma once

// Frame uniforms of a still camera whose view-projection (this frame's and the previous one's)
// is the identity, with the eye at z = -1: a pixel at depth d lies on the plane z = d, whose
// normal (0, 0, 1) faces the eye and encodes as the octahedral (0, 0).

#include "engine/gpu/Buffer.h"
#include "engine/gpu/Device.h"
#include "engine/gpu/ShaderCache.h"
#include "engine/gpu/ShaderModule.h"
#include "engine/gpu/ShaderStruct.h"
#include "runtime/common/halcyne/Passes.h"

#include <glm/mat4x4.hpp>

#include <memory>

namespace tarnel::common::test {

inline std::unique_ptr<orv::gpu::Buffer> MakeStillFrameUniforms(orv::gpu::Device& device)
{
    orv::gpu::ShaderStruct uniforms =
        device.GetShaderCache().Get(halcyne::ModulePath("gbuffer"))->FindStruct("FrameUniforms")->Instantiate();
    const glm::mat4 identity(1.0f);
    uniforms["viewProj"] = identity;
    uniforms["viewProjInverse"] = identity;
    uniforms["prevViewProj"] = identity;
    uniforms["prevViewProjInverse"] = identity;
    uniforms["eye"] = glm::vec3(0.0f, 0.0f, -1.0f);
    return std::make_unique<orv::gpu::Buffer>(
        device, orv::gpu::BufferDesc{
                    .usage = orv::gpu::EBufferUsage::UniformBuffer, .size = uniforms.Size(), .data = uniforms.Data()});
}

} // namespace tarnel::common::test

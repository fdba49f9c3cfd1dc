#pragma once

#include "engine/gpu/ShaderStruct.h"
#include "runtime/common/HalcyneRenderer.h"

namespace tarnel::common {

// The G-buffer push-constant members, found once by name so that a draw writes them without
// looking them up. Valid while the block's bytes are not reallocated (they never are).
struct HalcyneRenderer::GBufferFields {
    explicit GBufferFields(orv::gpu::ShaderStruct& block)
        : frameUniforms(block["frameUniforms"]), submeshData(block["submeshData"]), model(block["model"]),
          prevModel(block["prevModel"]), materialId(block["materialId"])
    {}

    orv::gpu::ShaderStructField frameUniforms;
    orv::gpu::ShaderStructField submeshData;
    orv::gpu::ShaderStructField model;
    orv::gpu::ShaderStructField prevModel;
    orv::gpu::ShaderStructField materialId;
};

} // namespace tarnel::common

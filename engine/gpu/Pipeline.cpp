#include "engine/gpu/detail/PipelineImpl.h"

namespace orv::gpu {

GraphicsPipeline::GraphicsPipeline(std::unique_ptr<Impl> impl) : m_Impl(std::move(impl)) {}
GraphicsPipeline::~GraphicsPipeline() = default;

ComputePipeline::ComputePipeline(std::unique_ptr<Impl> impl) : m_Impl(std::move(impl)) {}
ComputePipeline::~ComputePipeline() = default;

RaytracingPipeline::RaytracingPipeline(std::unique_ptr<Impl> impl) : m_Impl(std::move(impl)) {}
RaytracingPipeline::~RaytracingPipeline() = default;

} // namespace orv::gpu

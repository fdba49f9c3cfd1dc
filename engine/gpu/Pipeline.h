#pragma once

#include <memory>

namespace orv::gpu {

// Pipelines bound by the encoders' scopes. Each holds its Vulkan pipeline and the layout
// whose set 0 is the bindless table (engine/gpu/detail/PipelineImpl.h). Not copyable.
class GraphicsPipeline {
public:
    struct Impl;
    explicit GraphicsPipeline(std::unique_ptr<Impl> impl);
    ~GraphicsPipeline();
    GraphicsPipeline(const GraphicsPipeline&) = delete;
    GraphicsPipeline& operator=(const GraphicsPipeline&) = delete;
    Impl& GetImpl() const { return *m_Impl; }

private:
    std::unique_ptr<Impl> m_Impl;
};

class ComputePipeline {
public:
    struct Impl;
    explicit ComputePipeline(std::unique_ptr<Impl> impl);
    ~ComputePipeline();
    ComputePipeline(const ComputePipeline&) = delete;
    ComputePipeline& operator=(const ComputePipeline&) = delete;
    Impl& GetImpl() const { return *m_Impl; }

private:
    std::unique_ptr<Impl> m_Impl;
};

class RaytracingPipeline {
public:
    struct Impl;
    explicit RaytracingPipeline(std::unique_ptr<Impl> impl);
    ~RaytracingPipeline();
    RaytracingPipeline(const RaytracingPipeline&) = delete;
    RaytracingPipeline& operator=(const RaytracingPipeline&) = delete;
    Impl& GetImpl() const { return *m_Impl; }

private:
    std::unique_ptr<Impl> m_Impl;
};

} // namespace orv::gpu

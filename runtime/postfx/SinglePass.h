#pragma once

// The frame shared by the post effects that run as one compute dispatch: one pipeline made
// from a module of the device's shader cache, the module's "PushConstants" block, and the
// recording steps every such effect takes (label, layouts, push, dispatch over the output).

#include "engine/gpu/ShaderStruct.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace orv::gpu {
class CommandEncoder;
class ComputePipeline;
class Device;
class Image;
} // namespace orv::gpu

namespace tarnel::postfx {

class SinglePassProgram {
public:
    // Loads `modulePath` through the device's shader cache and makes the compute pipeline of
    // `entryPoint`; `groupSize` is the program's work-group edge. Loading and pipeline
    // failures propagate; a module without a "PushConstants" block is refused with
    // std::runtime_error naming the effect and the module.
    SinglePassProgram(orv::gpu::Device& device, std::string_view label, std::string_view modulePath,
                      std::string_view entryPoint, std::uint32_t groupSize);
    ~SinglePassProgram();
    SinglePassProgram(const SinglePassProgram&) = delete;
    SinglePassProgram& operator=(const SinglePassProgram&) = delete;

    // The push-constant block pushed by the next Record; zero at construction.
    orv::gpu::ShaderStruct& Block() { return m_Block; }
    const orv::gpu::ShaderStruct& Block() const { return m_Block; }

    // Checks that `input` can be sampled and `output` written as a storage image, then
    // stores their bindless slots in the block's "input" and "output" members.
    void SetImages(orv::gpu::Image& input, orv::gpu::Image& output);
    // The bindless slot of `image`, checked to be readable by the program.
    std::uint32_t SampledSlot(const orv::gpu::Image& image, std::string_view role) const;

    // Opens the label, moves `input` (and any `alsoRead` image) to SHADER_READ_ONLY and
    // `output` to GENERAL, each ordered after earlier work on it, pushes the block and
    // dispatches one invocation per output texel; leaves the images in those layouts.
    void Record(const orv::gpu::CommandEncoder& encoder, orv::gpu::Image& input, orv::gpu::Image& output,
                orv::gpu::Image* alsoRead = nullptr) const;

private:
    std::string m_Label;
    std::uint32_t m_GroupSize;
    std::unique_ptr<orv::gpu::ComputePipeline> m_Pipeline;
    orv::gpu::ShaderStruct m_Block;
};

} // namespace tarnel::postfx

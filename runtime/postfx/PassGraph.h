#pragma once

// The frame shared by the post effects that run several compute passes: one program module,
// one compute pipeline per pass in a render graph of the effect's own, and one push-constant
// block shared by every pass. Each pass body stores the bindless slots of the resources it
// names into the block, pushes the whole block and dispatches over the image it writes.

#include "engine/gpu/ShaderStruct.h"
#include "engine/render/RenderGraph.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::gpu {
class CommandEncoder;
class Device;
class Image;
class ShaderModule;
} // namespace orv::gpu

namespace tarnel::postfx {

// A transient R16G16B16A16_SFLOAT image of the extent shifted right by `shift` (0: the extent).
orv::render::RGImageDesc HalfFloatImage(std::int32_t shift);

// One pass of the graph, declared once.
struct PassDesc {
    std::string label;
    std::string entryPoint;
    std::vector<std::uint64_t> reads; // sampled
    // Read through their storage view (an image the pass also writes, texel by texel).
    std::vector<std::uint64_t> storageReads;
    // Storage writes with the descriptions that define them (none: defined elsewhere).
    std::vector<std::pair<std::uint64_t, std::optional<orv::render::RGImageDesc>>> writes;
    // Block members set to the bindless slot of a resource ("input" to "mip0"...).
    std::vector<std::pair<std::string, std::uint64_t>> slots;
    // Further block members set before the dispatch (a step, factors).
    std::function<void(orv::gpu::ShaderStruct&)> setFields;
    // The image whose whole size the dispatch covers (8 x 8 groups), so every texel of it is
    // written however small the extent.
    std::uint64_t dispatchOver = 0;
};

class PassGraph {
public:
    // Loads the module through the device's shader cache; a module without a
    // "PushConstants" block is refused with std::runtime_error naming the effect.
    PassGraph(orv::gpu::Device& device, std::string_view label, std::string_view modulePath);
    ~PassGraph();
    PassGraph(const PassGraph&) = delete;
    PassGraph& operator=(const PassGraph&) = delete;

    void AddPass(PassDesc desc);
    // Compiles the declared passes once.
    void Compile();

    orv::gpu::ShaderStruct& Block() { return m_Block; }
    const orv::render::RenderGraph& Graph() const { return *m_Graph; }

    // Records the graph under the effect's label, with the bindings given; the binding of
    // "output" carries the MatchSize flag.
    void Execute(const orv::gpu::CommandEncoder& encoder, std::initializer_list<orv::render::RGBinding> bindings);

private:
    void m_RunPass(const orv::gpu::ComputeEncoder& compute, const PassDesc& pass);

    orv::gpu::Device& m_Device;
    std::string m_Label;
    orv::gpu::ShaderModule* m_Module = nullptr;
    std::unique_ptr<orv::render::RenderGraph> m_Graph;
    orv::gpu::ShaderStruct m_Block;
    std::vector<std::unique_ptr<PassDesc>> m_Passes;
    std::vector<orv::render::RGBinding> m_Bindings; // this frame's, in storage kept across frames
};

} // namespace tarnel::postfx

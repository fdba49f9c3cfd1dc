/*
 * Draws one frame that shows the splash image stretched over the window, then waits for the GPU.
 * RenderSplash builds a quad's vertex and index buffers, the shader module read from the archive,
 * and a pipeline. It loads the image through the asset manager and writes the image's bindless
 * index into the push constants named in the module's reflection. s_DrawFrame records, submits and
 * presents that frame. The GPU must finish before the local objects are destroyed, both on success
 * and on failure.
 */
#include "player/Splash.h"

#include "player/PlayerSupport.h"

#include "engine/assets/AssetManager.h"
#include "engine/gpu/Buffer.h"
#include "engine/gpu/CommandBuffer.h"
#include "engine/gpu/CommandEncoder.h"
#include "engine/gpu/Device.h"
#include "engine/gpu/Image.h"
#include "engine/gpu/Pipeline.h"
#include "engine/gpu/ShaderModule.h"
#include "engine/platform/Platform.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace {

// Read from the virtual file system, not the disk.
constexpr const char* kSplashModulePath = "/shaders/tarnel/standalone/splash.slang.spv";
constexpr const char* kSplashImagePath = "/standalone_splash.png";

// Position (clip space) and texture coordinate of each corner.
constexpr std::array<float, 16> kQuadVertices{
    -1.0f, 1.0f,  0.0f, 1.0f, //
    -1.0f, -1.0f, 0.0f, 0.0f, //
    1.0f,  -1.0f, 1.0f, 0.0f, //
    1.0f,  1.0f,  1.0f, 1.0f, //
};
// Two triangles sharing the 0 to 2 diagonal: top-left, bottom-left, bottom-right, then top-left,
// bottom-right, top-right.
constexpr std::array<std::uint32_t, 6> kQuadIndices{0, 1, 2, 0, 2, 3};
// Four floats, 16 bytes, per corner: the position at offset 0 and the texture coordinate at offset
// 8.
constexpr std::uint32_t kVertexStride = 4 * sizeof(float);

// The module is made from the bytes directly, not through the shader cache: a damaged file
// is reported with the component and the file, as the cache would.
orv::gpu::ShaderModule s_MakeModule(orv::gpu::Device& device, const std::vector<std::byte>& code)
{
    try {
        return orv::gpu::ShaderModule(device, code.data(), code.size());
    } catch (const std::invalid_argument& error) {
        // Only invalid_argument is rewrapped with the module path; any other exception leaves
        // unchanged.
        throw std::invalid_argument(fmt::format("Splash: '{}': {}", kSplashModulePath, error.what()));
    }
}

orv::gpu::GraphicsPipelineDesc s_PipelineDesc(orv::gpu::ShaderModule& module)
{
    using namespace orv::gpu;
    GraphicsPipelineDesc desc;
    // Both stages come from the same module, selected by entry point name.
    desc.stages = {{&module, EShaderStage::Vertex, "vs_main"}, {&module, EShaderStage::Fragment, "fs_main"}};
    desc.vertexBindings = {{0, kVertexStride, 0}};
    // Location 0 reads the position, location 1 the texture coordinate, both from binding 0.
    desc.vertexAttributes = {{0, 0, EFormat::R32G32Sfloat, 0}, {1, 0, EFormat::R32G32Sfloat, 2 * sizeof(float)}};
    desc.topology = ETopology::TriangleList;
    desc.lineWidth = 1.0f;
    desc.colorFormats = {EFormat::B8G8R8A8Srgb};
    return desc;
}

void s_DrawFrame(orv::platform::Platform& platform, orv::gpu::Device& device, orv::gpu::GraphicsPipeline& pipeline,
                 const orv::gpu::Buffer& vertexBuffer, const orv::gpu::Buffer& indexBuffer,
                 const orv::gpu::ShaderStruct& pushConstants)
{
    using namespace orv::gpu;
    // BeginFrame gives the swapchain image to draw to and the semaphores that order acquire,
    // render and present.
    const FrameInfo frame = device.BeginFrame();
    const glm::uvec2 size = platform.GetFramebufferSize();
    CommandBuffer* commandBuffer = device.AcquireCommandBuffer();
    commandBuffer->Record(
        [&](const CommandEncoder& encoder) {
            // The image must be in attachment layout before the pass and in present layout after
            // it.
            encoder.TransitionImage(*frame.image, EImageLayout::ColorAttachmentOptimal);
            RenderPassDesc pass;
            pass.pipeline = &pipeline;
            pass.width = size.x;
            pass.height = size.y;
            // Cleared to opaque black first, so any pixel the quad does not cover stays black.
            pass.colorAttachments = {{frame.image, ELoadOp::Clear, EStoreOp::Store, glm::vec4(0.0f, 0.0f, 0.0f, 1.0f)}};
            encoder.RenderPass(pass, [&](const RenderEncoder& render) {
                render.SetScissor(glm::ivec2(0), size);
                render.SetViewport(glm::vec2(0.0f), glm::vec2(size), glm::vec2(0.0f, 1.0f));
                render.BindVertexBuffers(0, {{&vertexBuffer, 0}});
                render.BindIndexBuffer(indexBuffer, 0);
                render.PushConstants(pushConstants);
                // Six indices, one instance: the two triangles of the quad.
                render.DrawIndexed(static_cast<std::uint32_t>(kQuadIndices.size()), 1, 0, 0, 0);
            });
            encoder.TransitionImage(*frame.image, EImageLayout::PresentSrcKHR);
        },
        true);
    // The submission waits for the image to be acquired and signals renderFinished, which Present
    // waits on.
    device.Submit(commandBuffer, {frame.imageAvailable}, frame.renderFinished);
    device.ReleaseCommandBuffer(commandBuffer);
    device.Present({frame.renderFinished});
}

} // namespace

void RenderSplash(orv::platform::Platform& platform, orv::assets::AssetManager& assets, orv::gpu::Device& device)
{
    using namespace orv::gpu;

    // The buffers are made from the constant arrays, sized by their byte counts.
    const Buffer vertexBuffer(
        device, BufferDesc{EBufferUsage::VertexBuffer, sizeof(kQuadVertices), false, false, kQuadVertices.data()});
    const Buffer indexBuffer(
        device, BufferDesc{EBufferUsage::IndexBuffer, sizeof(kQuadIndices), false, false, kQuadIndices.data()});

    const auto code = ReadPlayerFile(platform.GetVfs(), "Splash", kSplashModulePath);
    ShaderModule module = s_MakeModule(device, code);
    GraphicsPipeline pipeline(device, s_PipelineDesc(module));

    // The image stays in the asset manager's cache after this function returns.
    Image* image = assets.Load<Image>(kSplashImagePath);

    // The push-constant layout comes from the module's reflection, so the field name below must
    // match the shader.
    const ShaderStructDesc* reflected = module.FindStruct("PushConstants");
    if (!reflected) {
        throw std::runtime_error(fmt::format("Splash: '{}' declares no PushConstants block", kSplashModulePath));
    }
    const ShaderStructDesc pushDesc = *reflected;
    ShaderStruct pushConstants = pushDesc.Instantiate();
    // The shader samples the image through its bindless index rather than through a bound
    // descriptor.
    pushConstants["textureId"] = static_cast<std::uint32_t>(image->GetBindlessHandle().index);

    try {
        // On any failure the GPU is waited on first, because the buffers, module and pipeline are
        // destroyed during unwinding.
        s_DrawFrame(platform, device, pipeline, vertexBuffer, indexBuffer, pushConstants);
    } catch (...) {
        // The objects above are released on the way out: the GPU must be done with them.
        WaitIdleAfterFailure(device);
        throw;
    }
    // Also on success: the locals are destroyed when the function returns, and the GPU may still
    // be using them.
    device.WaitIdle();
}

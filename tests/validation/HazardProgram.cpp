// A program with one known hazard, for the validated run to catch (scripts/run-validated.sh
// --sync must fail on it): its filters drop the false reports the validation layer makes
// against bindless descriptor arrays and the render graph's pooled images, and must not hide
// these.
//   storage-image-source-stage: a compute dispatch writes a storage image, and a hand barrier
//     from the fragment stage moves it to shader-read-only: the transition is not ordered
//     after the write.
//   buffer-transfer-writes: two transfer writes of one buffer without a barrier between them.
// Exits 0 once the work has run; the hazard is the validation layer's to report.

#include "engine/gpu/ShaderCache.h"
#include "engine/gpu/ShaderModule.h"
#include "engine/gpu/ShaderStruct.h"
#include "engine/platform/DiskProvider.h"
#include "gpu/GpuTestSupport.h"

#include <glm/vec4.hpp>

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

using namespace orv;

void StorageImageSourceStage(gpu::Device& device)
{
    auto* module = device.GetShaderCache().Get("/shaders/tests/fill_image.spv");
    gpu::ComputePipeline pipeline(device, gpu::ShaderStageDesc{module, gpu::EShaderStage::Compute, "cs_main"});
    gpu::Image image(device, gpu::ImageDesc{.type = gpu::ImageDesc::k2D,
                                            .format = gpu::EFormat::R8G8B8A8Unorm,
                                            .width = 16,
                                            .height = 16,
                                            .depth = 1,
                                            .usage = gpu::EImageUsage::Sampled | gpu::EImageUsage::Storage,
                                            .name = "Hazard: storage image"});
    auto block = module->FindStruct("PushConstants")->Instantiate();
    block["color"] = glm::vec4(1.0f);
    block["output"] = static_cast<std::uint32_t>(image.GetBindlessHandle().index);
    gpu::test::RunNow(device, [&](const gpu::CommandEncoder& encoder) {
        encoder.TransitionImage(image,
                                gpu::ImageBarrierDesc{gpu::EPipelineStage::AllCommands, gpu::EAccess::MemoryWrite,
                                                      gpu::EPipelineStage::ComputeShader, gpu::EAccess::ShaderWrite,
                                                      gpu::EImageLayout::General});
        encoder.ComputePass({&pipeline}, [&](const gpu::ComputeEncoder& compute) {
            compute.PushConstants(block);
            compute.Dispatch(2, 2, 1);
        });
        // Wrong: the write was made by the compute stage.
        encoder.TransitionImage(image,
                                gpu::ImageBarrierDesc{gpu::EPipelineStage::FragmentShader, gpu::EAccess::ShaderWrite,
                                                      gpu::EPipelineStage::ComputeShader, gpu::EAccess::ShaderRead,
                                                      gpu::EImageLayout::ShaderReadOnlyOptimal});
    });
}

void BufferTransferWrites(gpu::Device& device)
{
    gpu::Buffer buffer(device, gpu::BufferDesc{.usage = gpu::EBufferUsage::StorageBuffer, .size = 256});
    gpu::test::RunNow(device, [&](const gpu::CommandEncoder& encoder) {
        encoder.TransferPass([&](const gpu::TransferEncoder& transfer) {
            transfer.FillBuffer(buffer, 1);
            transfer.FillBuffer(buffer, 2); // wrong: no barrier after the first write
        });
    });
}

} // namespace

int main(int argc, char** argv)
{
    const std::string_view hazard = argc > 1 ? argv[1] : "";
    if (hazard != "storage-image-source-stage" && hazard != "buffer-transfer-writes") {
        std::fprintf(stderr, "usage: %s storage-image-source-stage|buffer-transfer-writes\n", argv[0]);
        return 2;
    }
    orv::platform::Platform platform{orv::gpu::test::SmallWindow()};
    if (!platform.GetVfs().Mount("/", vfs::MakeDiskProvider(ORV_TEST_SHADER_DIR))) {
        std::fprintf(stderr, "cannot mount %s\n", ORV_TEST_SHADER_DIR);
        return 2;
    }
    orv::gpu::Device device{platform};
    if (hazard == "storage-image-source-stage") {
        StorageImageSourceStage(device);
    } else {
        BufferTransferWrites(device);
    }
    device.WaitIdle();
    return 0;
}

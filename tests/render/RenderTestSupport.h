#pragma once

// A device on a small Xvfb window with the built shader modules mounted, float images made
// from texels and read back, for the render framework's and the post effects' tests.

#include "engine/gpu/Image.h"
#include "engine/platform/DiskProvider.h"
#include "gpu/GpuTestSupport.h"

#include <glm/vec4.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace orv::render::test {

using Texels = std::vector<glm::vec4>;

class GpuFixture : public testing::Test {
protected:
    // `root` is mounted at "/": the archive root (ORV_TEST_DATA_DIR) or the test-only modules.
    explicit GpuFixture(const std::string& root = ORV_TEST_DATA_DIR)
    {
        EXPECT_TRUE(platform.GetVfs().Mount("/", vfs::MakeDiskProvider(root)));
    }

    // A two-dimensional R32G32B32A32_SFLOAT image holding `texels` (row by row), sampled,
    // storage and copyable.
    std::unique_ptr<gpu::Image> MakeImage(std::uint32_t width, std::uint32_t height, const Texels& texels)
    {
        gpu::ImageDesc desc;
        desc.format = gpu::EFormat::R32G32B32A32Sfloat;
        desc.width = width;
        desc.height = height;
        desc.usage = gpu::EImageUsage::Sampled | gpu::EImageUsage::Storage | gpu::EImageUsage::TransferSrc |
                     gpu::EImageUsage::TransferDst;
        desc.addressMode = gpu::ESamplerAddressMode::ClampToEdge;
        desc.data = texels.data();
        return std::make_unique<gpu::Image>(device, desc);
    }

    std::unique_ptr<gpu::Image> MakeFlat(std::uint32_t width, std::uint32_t height, const glm::vec4& colour)
    {
        return MakeImage(width, height, Texels(std::size_t{width} * height, colour));
    }

    // The texels of a colour image of 16 bytes per texel (R32G32B32A32_SFLOAT).
    Texels ReadBack(gpu::Image& image)
    {
        const std::size_t count = std::size_t{image.GetWidth()} * image.GetHeight();
        void* mapped = nullptr;
        auto buffer = gpu::test::MakeHostBuffer(device, count * sizeof(glm::vec4), &mapped);
        gpu::test::RunNow(device,
                          [&](const gpu::CommandEncoder& encoder) { gpu::test::Read(encoder, image, *buffer); });
        Texels texels(count);
        std::memcpy(texels.data(), mapped, count * sizeof(glm::vec4));
        return texels;
    }

    void Record(const std::function<void(const gpu::CommandEncoder&)>& record) { gpu::test::RunNow(device, record); }

    platform::Platform platform{gpu::test::SmallWindow()};
    gpu::Device device{platform};
};

inline void ExpectNear(const glm::vec4& actual, const glm::vec4& expected, float tolerance, const std::string& where)
{
    for (int c = 0; c < 4; ++c) {
        EXPECT_NEAR(actual[c], expected[c], tolerance) << where << " channel " << c;
    }
}

} // namespace orv::render::test

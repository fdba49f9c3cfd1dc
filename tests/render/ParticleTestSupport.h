#pragma once

// One device with the built particle programs for a whole particle suite, frames stepped the
// way the player and the renderer step them, and read-backs of a system's GPU state.

#include "engine/gpu/Buffer.h"
#include "engine/platform/DiskProvider.h"
#include "engine/render/ParticleSystem.h"
#include "engine/render/ParticleSystemRegistry.h"
#include "gpu/GpuTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace orv::render::test {

class ParticleGpu : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_Platform = std::make_unique<platform::Platform>(gpu::test::SmallWindow());
        ASSERT_TRUE(s_Platform->GetVfs().Mount("/", vfs::MakeDiskProvider(ORV_TEST_DATA_DIR)));
        s_Device = std::make_unique<gpu::Device>(*s_Platform);
        s_Registry = std::make_unique<ParticleSystemRegistry>(*s_Device);
    }
    static void TearDownTestSuite()
    {
        s_Device->WaitIdle();
        s_Registry.reset();
        s_Device->WaitIdle();
        s_Device.reset();
        s_Platform.reset();
    }

    gpu::Device& device() { return *s_Device; }
    ParticleSystemRegistry& registry() { return *s_Registry; }

    // One frame after the nodes' commands: Update, then what the renderer and the player do
    // after the draw (the frame index moves on, the frame's records are forgotten).
    static void Step(ParticleSystemRegistry& registry, float dt)
    {
        gpu::test::RunNow(*s_Device, [&](const gpu::CommandEncoder& encoder) { registry.Update(encoder, dt); });
        registry.AdvanceFrameIndex();
        registry.EndFrame();
    }

    // The bytes of any buffer, device-local ones included.
    static std::vector<std::byte> ReadBytes(const gpu::Buffer& buffer)
    {
        return gpu::test::ReadBuffer(*s_Device, buffer);
    }

    template <typename T>
    static std::vector<T> Read(const gpu::Buffer& buffer, std::size_t count)
    {
        const auto bytes = ReadBytes(buffer);
        std::vector<T> values(count);
        if (count > 0) { // an empty vector's data() may be null, which memcpy must not be given
            std::memcpy(values.data(), bytes.data(), count * sizeof(T));
        }
        return values;
    }

    template <typename T>
    static T ReadOne(const gpu::Buffer& buffer)
    {
        return Read<T>(buffer, 1)[0];
    }

    static std::unique_ptr<platform::Platform> s_Platform;
    static std::unique_ptr<gpu::Device> s_Device;
    static std::unique_ptr<ParticleSystemRegistry> s_Registry;
};

inline std::unique_ptr<platform::Platform> ParticleGpu::s_Platform;
inline std::unique_ptr<gpu::Device> ParticleGpu::s_Device;
inline std::unique_ptr<ParticleSystemRegistry> ParticleGpu::s_Registry;

} // namespace orv::render::test

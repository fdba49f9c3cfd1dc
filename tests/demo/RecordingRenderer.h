#pragma once

// A 3D renderer that only writes down what the scene node commands hand it, in call order.

#include "engine/render/RendererBase.h"

#include <glm/glm.hpp>

#include <string>
#include <vector>

namespace tarnel::demo::test {

class RecordingRenderer final : public orv::render::RendererBase {
public:
    struct MeshCall {
        orv::render::MeshInstance* instance = nullptr;
        glm::mat4 transform{1.0f};
        int id = 0;
    };
    struct LightCall {
        orv::render::LightDesc light;
        glm::mat4 transform{1.0f};
    };
    struct ShapeCall {
        orv::render::SDFShapeDesc shape;
        glm::mat4 transform{1.0f};
    };
    struct CameraCall {
        glm::mat4 view{1.0f};
        glm::mat4 projection{1.0f};
    };
    struct EnvironmentCall {
        int imageId = -1;
        float intensity = 0.0f;
    };

    void SubmitMeshInstance(orv::render::MeshInstance* instance, const glm::mat4& transform, int id) override
    {
        calls.emplace_back("SubmitMeshInstance");
        meshes.push_back({instance, transform, id});
        ++m_FrameMeshes;
    }
    void AddLight(const orv::render::LightDesc& light, const glm::mat4& transform) override
    {
        calls.emplace_back("AddLight");
        lights.push_back({light, transform});
    }
    void SubmitSDFShape(const orv::render::SDFShapeDesc& shape, const glm::mat4& transform) override
    {
        calls.emplace_back("SubmitSDFShape");
        shapes.push_back({shape, transform});
    }
    void SetEnvironmentMap(int imageId, float intensity) override
    {
        calls.emplace_back("SetEnvironmentMap");
        environments.push_back({imageId, intensity});
    }
    void SetAtmosphere(const orv::render::AtmosphereDesc& desc) override
    {
        calls.emplace_back("SetAtmosphere");
        atmospheres.push_back(desc);
    }
    void SetTerrain(orv::render::Terrain* value) override
    {
        calls.emplace_back("SetTerrain");
        terrains.push_back(value);
    }
    void SetParticleSystems(orv::render::ParticleSystemRegistry* registry) override
    {
        calls.emplace_back("SetParticleSystems");
        particles = registry;
    }
    void SetCamera(const glm::mat4& view, const glm::mat4& projection) override
    {
        calls.emplace_back("SetCamera");
        cameras.push_back({view, projection});
        m_FrameHasCamera = true;
    }
    bool HasCamera() const override { return !cameras.empty(); }
    std::vector<orv::gpu::SemaphoreId> Render(const orv::gpu::CommandEncoder&, orv::gpu::Image&) override
    {
        RenderFrame();
        return {};
    }
    // What Render does, without the GPU objects: on a frame with a camera and a mesh it hands
    // over the shape still pending; it always ends the frame.
    void RenderFrame()
    {
        calls.emplace_back("Render");
        if (m_FrameHasCamera && m_FrameMeshes > 0 && !pendingShape.instructions.empty()) {
            SubmitSDFShape(pendingShape, pendingTransform);
            pendingShape.instructions.clear();
        }
        EndFrame();
    }
    // A shape still pending belongs to the frame that filled it: it is dropped, never carried
    // into a later frame.
    void EndFrame() override
    {
        calls.emplace_back("EndFrame");
        pendingShape.instructions.clear();
        m_FrameHasCamera = false;
        m_FrameMeshes = 0;
    }

    // Forgets every call; the pending shape and the frame's state stay.
    void Clear()
    {
        calls.clear();
        meshes.clear();
        lights.clear();
        shapes.clear();
        cameras.clear();
        environments.clear();
        atmospheres.clear();
        terrains.clear();
        particles = nullptr;
    }

    std::vector<std::string> calls; // operation names in call order
    std::vector<MeshCall> meshes;
    std::vector<LightCall> lights;
    std::vector<ShapeCall> shapes;
    std::vector<CameraCall> cameras;
    std::vector<EnvironmentCall> environments;
    std::vector<orv::render::AtmosphereDesc> atmospheres;
    std::vector<orv::render::Terrain*> terrains;
    orv::render::ParticleSystemRegistry* particles = nullptr;

private:
    bool m_FrameHasCamera = false;
    int m_FrameMeshes = 0;
};

} // namespace tarnel::demo::test

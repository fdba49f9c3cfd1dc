// Skinned meshes in the renderer's frame: each skinned mesh is posed once per frame, before
// the structures and the G-buffer read its streams.
//
// A skin deforms its mesh's own streams, which every instance of the mesh draws. Posing it
// once per submitted instance would leave every instance with the last instance's pose, rebuild
// the mesh's structures once per instance, and make the previous skinned positions (the
// motion vectors' source) those of an earlier instance of this frame instead of last frame's.
// So a mesh is skinned once, with the animation and time of its first submission.

#include "engine/core/Log.h"
#include "engine/render/Mesh.h"
#include "engine/render/Skin.h"
#include "runtime/common/HalcyneRenderer.h"

#include <algorithm>

namespace tarnel::common {

void HalcyneRenderer::m_SkinMeshes(const orv::gpu::CommandEncoder& encoder)
{
    m_SkinJobs.clear();
    for (const orv::render::MeshSubmission& submission : m_MeshSubmissions) {
        orv::render::Mesh* mesh = submission.instance->mesh;
        const auto sameMesh = [mesh](const SkinJob& job) { return job.mesh == mesh; };
        if (mesh->skin && std::ranges::none_of(m_SkinJobs, sameMesh)) {
            m_SkinJobs.push_back({.mesh = mesh, .instance = submission.instance});
        }
    }
    if (m_SkinJobs.empty()) {
        return;
    }
    if (!orv::render::Skin::IsInitialized()) {
        if (!m_SkinningMissingLogged) {
            orv::Log("HalcyneRenderer", "no skinning pipeline: skinned meshes are drawn in their bind pose");
            m_SkinningMissingLogged = true;
        }
        m_SkinJobs.clear();
        return;
    }
    // All joint uploads first (each ends in a barrier to every later use), then the
    // deformations behind one barrier, then the rebuilds of the meshes' structures.
    m_SkinnedMeshes.clear();
    encoder.TransferPass([&](const orv::gpu::TransferEncoder& transfer) {
        for (const SkinJob& job : m_SkinJobs) {
            orv::render::Skin& skin = *job.mesh->skin;
            skin.Animate(transfer, job.instance->animationTime, skin.FindAnimation(job.instance->animation));
            m_SkinnedMeshes.push_back(job.mesh);
        }
    });
    orv::render::Skin::ApplyAll(m_Device, encoder, m_SkinnedMeshes);
}

} // namespace tarnel::common

#version 460
// Flip: closes the previous frame's lists (the next list becomes current), sizes this frame's
// simulate dispatch and particle draw from the live count, resets the bounds and clears the
// voxel grid (one invocation per voxel of 32 x 32 x 32).
#extension GL_GOOGLE_include_directive : require
#include "bindless.glsl"
#include "particles.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(push_constant, scalar) uniform PushConstants
{
    SystemCounters counters;
    DispatchArgs indirect;
    IndirectDrawCall drawArgs;
    AABB aabb;
    uint voxelGridId;
    uint dummy;
} pc;

void main()
{
    if (gl_GlobalInvocationID == uvec3(0)) {
        uint live = pc.counters.nextLiveCount;
        pc.counters.curLiveCount = live;
        pc.counters.nextLiveCount = 0u;
        pc.indirect.x = (live + 63u) / 64u;
        pc.indirect.y = 1u;
        pc.indirect.z = 1u;
        pc.drawArgs.vertexCount = 6u;
        pc.drawArgs.instanceCount = live;
        pc.drawArgs.firstVertex = 0u;
        pc.drawArgs.firstInstance = 0u;
        for (int k = 0; k < 3; ++k) {
            pc.aabb.m_min[k] = 0xFF800000u; // the key of +infinity
            pc.aabb.m_max[k] = 0u;
        }
        pc.aabb.m_min[3] = 0u;
        pc.aabb.m_max[3] = 0u;
    }
    if (pc.voxelGridId != 0xFFFFFFFFu) {
        imageStore(storageVolumeTextures[nonuniformEXT(pc.voxelGridId)], ivec3(gl_GlobalInvocationID), vec4(0.0));
    }
}

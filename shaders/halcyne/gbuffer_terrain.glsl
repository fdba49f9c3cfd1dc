#version 460
// The G-buffer raster pass over the terrain's patches: every patch is an 8 x 8 grid of quads
// made in the vertex program from the patch record and its tile's height image (height in
// red, normal x and z in green and blue). The terrain is a white, non-metallic, non-emissive
// surface of roughness 0.25 that never moves.
#extension GL_GOOGLE_include_directive : require
#include "bindless.glsl"
#include "terrain.glsl"
#include "include/frame.glsl"
#include "include/gbuffer_surface.glsl"

layout(buffer_reference, scalar, buffer_reference_align = 8) readonly buffer TerrainPatches
{
    TerrainPatch patches[];
};

layout(push_constant, scalar) uniform PushConstants
{
    FrameUniforms frameUniforms;
    TerrainPatches terrainPatches;
} pc;

#if defined(ORV_ENTRY_vs_main)
layout(location = 0) out vec3 outNormal;
layout(location = 1) out vec3 outWorld;
layout(location = 2) out vec4 outCurClip;
layout(location = 3) out vec4 outPrevClip;

const uint kQuadsPerSide = 8u;

// Corner `corner` (0 to 2) of triangle `triangle` of a unit quad: even triangles take
// (0, 0), (1, 0), (1, 1), odd ones (0, 0), (1, 1), (0, 1).
vec2 QuadCorner(uint triangle, uint corner)
{
    if (corner == 0u) {
        return vec2(0.0);
    }
    if ((triangle & 1u) == 0u) {
        return corner == 1u ? vec2(1.0, 0.0) : vec2(1.0, 1.0);
    }
    return corner == 1u ? vec2(1.0, 1.0) : vec2(0.0, 1.0);
}

void main()
{
    FrameUniforms frame = pc.frameUniforms;
    TerrainPatch tile = pc.terrainPatches.patches[gl_InstanceIndex];
    uint v = uint(gl_VertexIndex);
    uint triangle = v / 3u;
    uint quad = triangle / 2u;
    vec2 cell = vec2(float(quad % kQuadsPerSide), float(quad / kQuadsPerSide));
    vec2 local = (cell + QuadCorner(triangle, v % 3u)) / float(kQuadsPerSide);
    vec2 xz = tile.worldOrigin + local * tile.worldSize;
    vec2 uv = tile.uvOffset + local * tile.uvScale;
    vec4 texel = textureLod(textures[nonuniformEXT(tile.heightImageId)], uv, 0.0);
    vec4 world = vec4(xz.x, texel.r, xz.y, 1.0);
    outNormal = TerrainNormal(texel.g, texel.b);
    outWorld = world.xyz;
    outCurClip = frame.viewProj * world;
    outPrevClip = frame.prevViewProj * world;
    gl_Position = outCurClip;
}
#endif

#if defined(ORV_ENTRY_fs_main)
layout(location = 0) in vec3 inNormal;
layout(location = 1) in vec3 inWorld;
layout(location = 2) in vec4 inCurClip;
layout(location = 3) in vec4 inPrevClip;

void main()
{
    // A texel whose normal has no length (an image without normals) shades with the face.
    vec3 normal;
    vec3 geometric;
    SurfaceNormals(inNormal, inWorld, pc.frameUniforms.eye, normal, geometric);
    WriteGBuffer(vec3(1.0), 0.0, normal, geometric, vec3(0.0), 0.25, inCurClip, inPrevClip);
}
#endif

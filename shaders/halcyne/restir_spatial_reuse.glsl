#version 460
// Spatial reuse of the indirect diffuse reservoirs: eight random neighbours within a
// 128-pixel square on the same surface (depth within 2 %, normals within cosine 0.99) are
// merged into each pixel's reservoir, which then gives the pixel's radiance estimate.
#extension GL_GOOGLE_include_directive : require
#include "bindless.glsl"
#include "include/indirect.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(push_constant, scalar) uniform PushConstants
{
    FrameUniforms frameUniforms;
    Reservoirs inputReservoirs;
    Reservoirs outputReservoirs;
    uint inGBufferRt1Id;
    uint inGBufferRtZId;
    uint outTextureId;
    uint _pad0;
} pc;

vec4 Fetch(uint slot, ivec2 p)
{
    return texelFetch(textures[nonuniformEXT(slot)], p, 0);
}

void main()
{
    ivec2 p;
    if (!OutputPixel(pc.outTextureId, p)) {
        return;
    }
    FrameUniforms frame = pc.frameUniforms;
    ivec2 isize = OutputSize(pc.outTextureId);
    vec2 size = vec2(isize);
    uint index = uint(p.y * isize.x + p.x);
    Reservoir r = pc.inputReservoirs.r[index];
    float z = Fetch(pc.inGBufferRtZId, p).r;
    if (z == 1.0) {
        pc.outputReservoirs.r[index] = r;
        imageStore(storageTextures[nonuniformEXT(pc.outTextureId)], p, vec4(0.0));
        return;
    }
    vec3 P = WorldPositionFromDepth(frame, (vec2(p) + 0.5) / size, z);
    vec3 N = ShadingNormal(Fetch(pc.inGBufferRt1Id, p));
    uint s0 = PixelSeed(uvec2(p), frame.frameIndex, 0u);
    for (uint i = 0u; i < 8u; ++i) {
        vec2 u = RandomPair(s0, (100u + i) * 6151u);
        ivec2 q = p + ivec2((u * 2.0 - 1.0) * 64.0);
        if (any(lessThan(q, ivec2(0))) || any(greaterThanEqual(q, isize))) {
            continue;
        }
        float zq = Fetch(pc.inGBufferRtZId, q).r;
        if (zq == 1.0 || abs(z - zq) / max(z, 1e-4) > 0.02 ||
            dot(N, ShadingNormal(Fetch(pc.inGBufferRt1Id, q))) < 0.99) {
            continue;
        }
        Reservoir s = pc.inputReservoirs.r[uint(q.y * isize.x + q.x)];
        if (s.Lo_M.w <= 0.0) {
            continue;
        }
        if (s.n1_wSum.w <= 0.0) {
            // Candidates that all carried no light still count, or the estimate would lean
            // towards the lit ones.
            r.Lo_M.w += s.Lo_M.w;
            continue;
        }
        float J = ReconnectionJacobian(P, WorldPositionFromDepth(frame, (vec2(q) + 0.5) / size, zq), s);
        if (J <= 0.0) {
            continue;
        }
        float wS = s.n1_wSum.w * J;
        float w = Luminance(s.Lo_M.xyz) > 0.0 ? wS : 0.0;
        r.n1_wSum.w += wS;
        r.Lo_M.w += s.Lo_M.w;
        if (RandomPair(s0, (200u + i) * 6151u).y < w / r.n1_wSum.w) {
            r.x1_w = vec4(s.x1_w.xyz, w);
            r.n1_wSum.xyz = s.n1_wSum.xyz;
            r.Lo_M.xyz = s.Lo_M.xyz;
        }
    }
    pc.outputReservoirs.r[index] = r;
    float target = Luminance(r.Lo_M.xyz);
    float W = target > 0.0 ? r.n1_wSum.w / max(1e-6, r.Lo_M.w * target) : 0.0;
    vec3 radiance = r.Lo_M.xyz * W;
    imageStore(storageTextures[nonuniformEXT(pc.outTextureId)], p, vec4(radiance, Luminance(radiance)));
}

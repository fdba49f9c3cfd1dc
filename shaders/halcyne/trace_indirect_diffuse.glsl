#version 460
// Indirect diffuse light: one short path per pixel from the visible surface (cosine-weighted,
// up to three bounces, one light sample per bounce), kept as a reservoir sample at the path's
// first hit and merged with the reprojected reservoir of the previous frame.
#extension GL_GOOGLE_include_directive : require
#include "bindless.glsl"
#include "include/indirect.glsl"

layout(push_constant, scalar) uniform PushConstants
{
    FrameUniforms frameUniforms;
    uint64_t sdfShapes;   // 0: none
    uint64_t tlasAddress;
    Reservoirs reservoirs;         // written: this frame's reservoirs
    Reservoirs previousReservoirs; // read: the previous frame's, by reprojected pixel
    uint atmosphereMap;            // kNone: none
    uint rt0;
    uint rt1;
    uint rt2;
    uint motionVectors;
    uint zbuffer;
    uint zbuffer_prev;
} pc;

#if defined(ORV_STAGE_RGEN)
layout(location = 0) rayPayloadEXT HitInfo payload;

// A miss stores its sample this far along the ray, so that the environment reaches diffuse
// surfaces through the reservoirs too.
const float kEnvironmentDistance = 1e4;

vec4 Fetch(uint slot, ivec2 p)
{
    return texelFetch(textures[nonuniformEXT(slot)], p, 0);
}

// Traces the path from P (shading normal N, geometric normal G). x1, n1: the sample point and
// its normal; the result is the radiance leaving x1 towards P. A first direction into the
// surface (a shading normal leaning away from the face) finds nothing: no light, no point.
void TracePath(FrameUniforms frame, uint64_t tlas, vec3 P, vec3 N, vec3 G, uint s0, out vec3 x1, out vec3 n1,
               out vec3 radiance)
{
    vec3 dir = CosineDirection(N, RandomPair(s0, 842687u));
    vec3 origin = P + N * 0.001;
    vec3 T = vec3(1.0);
    vec3 Lr = vec3(0.0);
    x1 = vec3(0.0);
    n1 = vec3(0.0);
    radiance = vec3(0.0);
    if (!LeavesSurface(dir, N, G)) {
        return;
    }
    for (uint b = 0u; b < 3u; ++b) {
        payload.valid = false;
        traceRayEXT(accelerationStructureEXT(tlas), gl_RayFlagsCullBackFacingTrianglesEXT, 0xFF, 0, 0, 0, origin, 0.0, dir, 1e4, 0);
        if (!payload.valid) {
            Lr += T * EnvironmentRadiance(frame, pc.atmosphereMap, dir);
            if (b == 0u) {
                x1 = origin + dir * kEnvironmentDistance;
                n1 = -dir;
            }
            break;
        }
        HitInfo hit = payload;
        if (b == 0u) {
            x1 = hit.position;
            n1 = hit.normal;
        }
        vec3 next = Lr + hit.emissive * T +
                    T * NextEventEstimation(frame, tlas, hit, -dir, s0, ((137u + b) * 977u + 4111u) * 6151u);
        Lr = next;
        if (RandomPair(s0, (b + 1518u) * 6151u).y > 0.9) {
            break;
        }
        dir = CosineDirection(hit.normal, RandomPair(s0, (b + 274u) * 6151u));
        if (!LeavesSurface(dir, hit.normal, hit.faceNormal)) {
            break;
        }
        origin = hit.position + hit.normal * 0.001;
        T *= 1.1111112 * hit.baseColor * (1.0 - hit.metalness);
    }
    radiance = Lr;
}

void main()
{
    ivec2 p = ivec2(gl_LaunchIDEXT.xy);
    vec2 size = vec2(gl_LaunchSizeEXT.xy);
    uint index = uint(p.y) * gl_LaunchSizeEXT.x + uint(p.x);
    FrameUniforms frame = pc.frameUniforms;
    uint64_t tlas = pc.tlasAddress;
    uint s0 = PixelSeed(uvec2(p), frame.frameIndex, 0u);
    vec2 uv = (vec2(p) + 0.5) / size;
    float z = Fetch(pc.zbuffer, p).r;
    vec3 P = WorldPositionFromDepth(frame, uv, z);

    Reservoir r;
    r.x1_w = vec4(0.0);
    r.n1_wSum = vec4(0.0);
    r.Lo_M = vec4(0.0);
    if (z < 1.0) {
        vec3 x1;
        vec3 n1;
        vec3 Lr;
        vec4 normals = Fetch(pc.rt1, p);
        TracePath(frame, tlas, P, ShadingNormal(normals), GeometricNormal(normals), s0, x1, n1, Lr);
        if (any(isnan(Lr)) || any(isinf(Lr))) {
            Lr = vec3(0.0);
        }
        float target = Luminance(Lr);
        r.n1_wSum.w = target;
        r.Lo_M.w = 1.0;
        if (target > 0.0) {
            r.x1_w = vec4(x1, target);
            r.n1_wSum.xyz = n1;
            r.Lo_M.xyz = Lr;
        }
    }

    // Temporal merge with the previous frame's reservoir at the reprojected pixel.
    vec2 prevUV = uv - Fetch(pc.motionVectors, p).xy;
    if (all(greaterThanEqual(prevUV, vec2(0.0))) && all(lessThan(prevUV, vec2(1.0)))) {
        ivec2 q = ivec2(prevUV * size);
        float zq = Fetch(pc.zbuffer_prev, q).r;
        // Background there (also the cleared depth of a new extent) has nothing to offer,
        // though the relative test alone passes it for distant pixels (z near 1).
        if (zq < 1.0 && abs(z - zq) / max(z, 1e-4) < 0.02) {
            Reservoir s = pc.previousReservoirs.r[uint(q.y) * gl_LaunchSizeEXT.x + uint(q.x)];
            vec4 clip = frame.prevViewProjInverse * vec4(prevUV * 2.0 - 1.0, zq, 1.0);
            float J = ReconnectionJacobian(P, clip.xyz / clip.w, s);
            // At most 20 of its candidates count.
            float Ms = min(20.0, s.Lo_M.w);
            if (s.Lo_M.w > 0.0 && s.n1_wSum.w <= 0.0) {
                // Candidates that all carried no light still count, or the estimate would lean
                // towards the lit ones.
                r.Lo_M.w += Ms;
            } else if (J > 0.0 && s.x1_w.w >= 0.0 && s.Lo_M.w > 0.0) {
                // The weight sum is scaled down with the count, so a long history keeps the
                // estimate's scale.
                float wS = s.n1_wSum.w * J * (Ms / s.Lo_M.w);
                float w = Luminance(s.Lo_M.xyz) > 0.0 ? wS : 0.0;
                r.n1_wSum.w += wS;
                r.Lo_M.w += Ms;
                if (RandomPair(s0, 104567u).y < w / r.n1_wSum.w) {
                    r.x1_w = vec4(s.x1_w.xyz, w);
                    r.n1_wSum.xyz = s.n1_wSum.xyz;
                    r.Lo_M.xyz = s.Lo_M.xyz;
                }
            }
        }
    }
    pc.reservoirs.r[index] = r;
}
#endif
#include "include/indirect_entries.glsl"

#version 460
// Reflected light, one random path per pixel. The path leaves the surface along the view
// reflected about a sampled microfacet normal; at each surface it reaches it gathers the
// surface's emission and one light sample, then carries on glossy or diffuse, picked by
// Fresnel. It stops after five surfaces, at a miss, or at random. Output: rgb the reflected
// light, alpha the distance to the first surface reached.
#extension GL_GOOGLE_include_directive : require
#include "bindless.glsl"
#include "include/indirect.glsl"

layout(push_constant, scalar) uniform PushConstants
{
    FrameUniforms frameUniforms;
    uint64_t sdfShapes; // 0: none
    uint64_t tlasAddress;
    uint atmosphereMap; // kNone: none
    uint rt0;
    uint rt1;
    uint rt2;
    uint zbuffer;
    uint output_;
} pc;

#if defined(ORV_STAGE_RGEN)
layout(location = 0) rayPayloadEXT HitInfo payload;

// Chance that a path goes on after each surface; a path that does is weighted up by its inverse.
const float kGoOn = 0.9;

// Draws of the first reflection from the lobe before its mirror direction stands in.
const uint kFirstDraws = 4u;

vec4 Fetch(uint slot, ivec2 p)
{
    return texelFetch(textures[nonuniformEXT(slot)], p, 0);
}

// The next direction at a hit, by Fresnel between the specular lobe and the diffuse one;
// `weight` is the path throughput's factor. A direction that does not leave the surface
// carries no more light (the caller ends the path): here the weight stands for the surface's
// own reflectance, whose shadowing term loses that share, unlike at the first surface, whose
// reflectance the resolve applies.
vec3 ChooseLobe(HitInfo hit, vec3 V, uint s0, uint b, out vec3 weight)
{
    vec3 n = hit.normal;
    vec3 F0 = mix(vec3(0.04), hit.baseColor, hit.metalness);
    float Ps = Luminance(FresnelSchlick(F0, clamp(dot(V, n), 0.0, 1.0)));
    vec2 u = RandomPair(s0, (b + 137u) * 6151u);
    if (RandomPair(s0, b * 6151u).y < Ps) {
        float alpha = hit.roughness * hit.roughness;
        vec3 m = SampleVisibleNormal(n, alpha, V, u);
        vec3 L = reflect(-V, m);
        float NL = dot(n, L);
        float k = (alpha + 1.0) * (alpha + 1.0) / 8.0;
        weight = NL <= 0.0 ? vec3(0.0) : FresnelSchlick(F0, max(dot(V, m), 0.0)) * SmithG1(NL, k) / Ps;
        return L;
    }
    weight = hit.baseColor * (1.0 - hit.metalness) / (1.0 - Ps);
    return CosineDirection(n, u);
}

// The first reflected direction from the visible surface (shading normal N, face normal G,
// roughness rho): a draw from the lobe of visible normals that leaves the surface. What this
// pass writes is weighted by the Fresnel term alone, so it must be the mean light over the
// directions the surface really reflects into; a draw into the surface is no such direction,
// not a dark one, and is drawn again with another salt. After kFirstDraws the mirror direction
// about N stands in, and where even that runs into the face (a shading normal turned away
// from the view) the mirror direction about the face, which a visible face always sends back
// out. False only for a face seen from behind.
bool FirstDirection(vec3 view, vec3 N, vec3 G, float rho, uint s0, out vec3 dir)
{
    for (uint i = 0u; i < kFirstDraws; ++i) {
        vec3 m = SampleVisibleNormal(N, rho * rho, -view, RandomPair(s0, 842687u + i * 977u));
        dir = reflect(view, m);
        if (LeavesSurface(dir, N, G)) {
            return true;
        }
    }
    dir = reflect(view, N);
    if (LeavesSurface(dir, N, G)) {
        return true;
    }
    dir = reflect(view, G);
    return dot(dir, G) > 0.0;
}

void main()
{
    ivec2 p = ivec2(gl_LaunchIDEXT.xy);
    vec2 size = vec2(gl_LaunchSizeEXT.xy);
    FrameUniforms frame = pc.frameUniforms;
    uint64_t tlas = pc.tlasAddress;
    uint s0 = PixelSeed(uvec2(p), frame.frameIndex, 0u);
    float z = Fetch(pc.zbuffer, p).r;
    vec3 P = WorldPositionFromDepth(frame, (vec2(p) + 0.5) / size, z);
    vec3 view = normalize(P - frame.eye);
    if (z == 1.0) {
        imageStore(storageTextures[nonuniformEXT(pc.output_)], p,
                   vec4(EnvironmentRadiance(frame, pc.atmosphereMap, view), 0.0));
        return;
    }
    vec4 normals = Fetch(pc.rt1, p);
    vec3 N = ShadingNormal(normals);
    float rho = Fetch(pc.rt2, p).w;
    vec3 dir;
    if (!FirstDirection(view, N, GeometricNormal(normals), rho, s0, dir)) {
        imageStore(storageTextures[nonuniformEXT(pc.output_)], p, vec4(0.0));
        return;
    }
    vec3 origin = P + N * 0.001;
    vec3 T = vec3(1.0);
    vec3 Lr = vec3(0.0);
    float h0 = 0.0;
    for (uint b = 0u; b < 5u; ++b) {
        payload.valid = false;
        traceRayEXT(accelerationStructureEXT(tlas), gl_RayFlagsCullBackFacingTrianglesEXT, 0xFF, 0, 0, 0, origin, 0.0, dir, 1e4, 0);
        if (!payload.valid) {
            Lr += T * EnvironmentRadiance(frame, pc.atmosphereMap, dir);
            break;
        }
        HitInfo hit = payload;
        if (b == 0u) {
            h0 = hit.hitDistance;
        }
        vec3 V = -dir;
        Lr += hit.emissive * T + T * NextEventEstimation(frame, tlas, hit, V, s0, (b * 977u + 4111u) * 6151u);
        if (RandomPair(s0, (b + 1381u) * 6151u).y > kGoOn) {
            break;
        }
        vec3 weight;
        dir = ChooseLobe(hit, V, s0, b, weight);
        if (!LeavesSurface(dir, hit.normal, hit.faceNormal)) {
            break;
        }
        origin = hit.position + hit.normal * 0.001;
        T *= (1.0 / kGoOn) * weight;
    }
    if (any(isnan(Lr)) || any(isinf(Lr))) {
        Lr = vec3(0.0);
    }
    imageStore(storageTextures[nonuniformEXT(pc.output_)], p, vec4(Lr, h0));
}
#endif
#include "include/indirect_entries.glsl"

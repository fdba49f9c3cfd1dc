#version 460
// Ray-traced visibility of the frame's four most important lights: one shadow ray per pixel
// and light slot towards a point of the light's disk, written to "rt_shadows" as 1 (lit) or
// 0 (shadowed) in the slot's channel. Slots without a light stay 1.
#extension GL_EXT_ray_tracing : require
#extension GL_GOOGLE_include_directive : require
#include "bindless.glsl"
#include "include/lighting.glsl"
#include "include/sdf.glsl"

layout(push_constant, scalar) uniform PushConstants
{
    FrameUniforms frameUniforms;
    uint64_t sdfShapes; // 0: no shape buffer
    uint64_t tlasAddress;
    uint inGBufferRt1Id;
    uint inGBufferRtZId;
    uint outTextureId;
    uint _pad0;
} pc;

struct ShadowPayload {
    bool isLit;
};

#if defined(ORV_STAGE_RGEN)
layout(location = 0) rayPayloadEXT ShadowPayload payload;

const float kTwoPi = 6.28318531;
const float kUnbounded = 1e9;
const uint kSample = 0u; // one sample per slot and frame

// A ray from a surface point towards one light: where it may go and how far.
struct ShadowRay {
    vec3 direction;
    float tMax;
};

// The ray from P (normal N) towards a point of the light's disk; false when the light cannot
// reach P at all (P faces away, or lies outside a spot light's outer cone). `bias` is how far
// the ray's origin sits off P.
bool MakeShadowRay(Light light, uvec2 p, uint frameIndex, uint lightIndex, vec3 P, vec3 N, float bias,
                   out ShadowRay ray)
{
    vec3 L;
    float d = 0.0;
    if (light.type == 0) {
        L = -normalize(light.direction);
    } else {
        vec3 D = light.position - P;
        d = length(D);
        L = D / d;
    }
    if (dot(N, L) < 0.0) {
        return false;
    }
    uint r1 = Pcg(PixelSeed(p, frameIndex, kSample * 49999u + lightIndex * 6151u));
    uint r2 = Pcg(r1);
    vec2 u = fract(vec2(UniformFrom(r1), UniformFrom(r2)) + float(frameIndex) * 0.618034);
    vec2 disk = sqrt(u.x) * vec2(cos(kTwoPi * u.y), sin(kTwoPi * u.y));
    vec3 b1;
    vec3 b2;
    TangentFrame(L, b1, b2);
    vec3 offset = b1 * disk.x + b2 * disk.y;
    if (light.type == 0) {
        // The radius holds the sine of the sun's angular radius.
        ray.direction = normalize(L * sqrt(max(0.0, 1.0 - light.radius * light.radius)) + offset * light.radius);
        ray.tMax = kUnbounded;
        return true;
    }
    if (light.type == 2 && dot(-L, light.direction) < light.spotOuterAngle) {
        return false;
    }
    // A point or spot light: the ray ends just before the sampled point of the light, so that
    // what lies behind the light does not shadow it. Stopping `bias` earlier still keeps the
    // end short of the light wherever the origin was moved.
    vec3 toSample = L * d + offset * light.radius;
    float distanceToSample = length(toSample);
    ray.direction = toSample / distanceToSample;
    ray.tMax = max(0.0, distanceToSample - bias - max(1e-3, distanceToSample * 1e-4));
    return true;
}

void main()
{
    uvec2 p = gl_LaunchIDEXT.xy;
    vec2 uv = (vec2(p) + 0.5) / vec2(gl_LaunchSizeEXT.xy);
    FrameUniforms frame = pc.frameUniforms;
    vec4 rt1 = texelFetch(textures[nonuniformEXT(pc.inGBufferRt1Id)], ivec2(p), 0);
    float z = texelFetch(textures[nonuniformEXT(pc.inGBufferRtZId)], ivec2(p), 0).r;
    vec3 P = WorldPositionFromDepth(frame, uv, z);
    vec3 N = ShadingNormal(rt1);
    vec3 G = GeometricNormal(rt1);
    float bias = max(0.01, length(P) * 1e-5);
    vec3 origin = P + G * bias;

    vec4 visibility = vec4(1.0);
    for (int i = 0; i < 4; ++i) {
        uint id = frame.mostImportantLightIndices[i];
        if (id == kNone || id >= frame.lightCount) {
            continue;
        }
        ShadowRay ray;
        if (!MakeShadowRay(LightAt(frame, id), p, frame.frameIndex, id, P, N, bias, ray)) {
            visibility[i] = 0.0;
            continue;
        }
        payload.isLit = false;
        traceRayEXT(accelerationStructureEXT(pc.tlasAddress),
                    gl_RayFlagsTerminateOnFirstHitEXT | gl_RayFlagsSkipClosestHitShaderEXT |
                        gl_RayFlagsCullBackFacingTrianglesEXT,
                    0xFF, 0, 0, 0, origin, 0.0, ray.direction, ray.tMax, 0);
        visibility[i] = payload.isLit ? 1.0 : 0.0;
    }
    imageStore(storageTextures[nonuniformEXT(pc.outTextureId)], ivec2(p), visibility);
}
#elif defined(ORV_STAGE_RMISS)
layout(location = 0) rayPayloadInEXT ShadowPayload payload;

void main()
{
    payload.isLit = true;
}
#elif defined(ORV_STAGE_RINT)
// A shape's box was entered: march the shape along the object-space ray.
void main()
{
    float tHit;
    if (pc.sdfShapes != 0ul && SdfIntersect(pc.sdfShapes, uint(gl_InstanceCustomIndexEXT), gl_ObjectRayOriginEXT,
                                            gl_ObjectRayDirectionEXT, gl_RayTmaxEXT, 0.001, 0.0, tHit)) {
        reportIntersectionEXT(tHit, 0u);
    }
}
#else
// "chit_main" (triangles) and "sdf_chit_main" (shapes): skipped by the shadow rays' flags, so
// any hit leaves the ray unlit; kept for pipelines that do not skip them.
layout(location = 0) rayPayloadInEXT ShadowPayload payload;

void main()
{
    payload.isLit = false;
}
#endif

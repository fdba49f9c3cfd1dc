#version 460
// Test program: an orthographic view down -Z of a triangle structure and a box structure
// (hit by an intersection program), written as a hit map: red where a triangle is hit, green
// where a box is, black where nothing is; blue carries the instance's custom index.
#extension GL_EXT_ray_tracing : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
#extension GL_GOOGLE_include_directive : require
#include "bindless.glsl"

layout(push_constant, scalar) uniform PushConstants
{
    uint64_t scene;
    uint output_;
} pc;

#if defined(ORV_STAGE_RGEN)
layout(location = 0) rayPayloadEXT vec4 payload;

void main()
{
    vec2 size = vec2(gl_LaunchSizeEXT.xy);
    vec2 uv = (vec2(gl_LaunchIDEXT.xy) + 0.5) / size;
    vec3 origin = vec3(-2.0 + 4.0 * uv.x, -1.0 + 2.0 * uv.y, 2.0);
    payload = vec4(0.0, 0.0, 0.0, 1.0);
    traceRayEXT(accelerationStructureEXT(pc.scene), gl_RayFlagsOpaqueEXT, 0xFF, 0, 1, 0, origin, 0.001,
                vec3(0.0, 0.0, -1.0), 10.0, 0);
    imageStore(storageTextures[nonuniformEXT(pc.output_)], ivec2(gl_LaunchIDEXT.xy), payload);
}
#elif defined(ORV_STAGE_RMISS)
layout(location = 0) rayPayloadInEXT vec4 payload;

void main()
{
    payload = vec4(0.0, 0.0, 0.0, 1.0);
}
#elif defined(ORV_STAGE_RINT)
// The box of the test, in object space.
const vec3 kBoxMin = vec3(-0.8, -0.8, -0.5);
const vec3 kBoxMax = vec3(0.8, 0.8, 0.5);

void main()
{
    vec3 inverse = 1.0 / gl_ObjectRayDirectionEXT;
    vec3 t0 = (kBoxMin - gl_ObjectRayOriginEXT) * inverse;
    vec3 t1 = (kBoxMax - gl_ObjectRayOriginEXT) * inverse;
    vec3 near = min(t0, t1);
    vec3 far = max(t0, t1);
    float enter = max(max(near.x, near.y), near.z);
    float leave = min(min(far.x, far.y), far.z);
    if (enter <= leave && leave >= gl_RayTminEXT)
        reportIntersectionEXT(max(enter, gl_RayTminEXT), 0u);
}
#elif defined(ORV_ENTRY_sdf_chit_main)
layout(location = 0) rayPayloadInEXT vec4 payload;

void main()
{
    payload = vec4(0.0, 1.0, float(gl_InstanceCustomIndexEXT) / 255.0, 1.0);
}
#else
layout(location = 0) rayPayloadInEXT vec4 payload;

void main()
{
    payload = vec4(1.0, 0.0, float(gl_InstanceCustomIndexEXT) / 255.0, 1.0);
}
#endif

#version 460
// The G-buffer raster pass over the frame's mesh instances: base colour and metalness,
// shading and geometric normals, emission and roughness, motion and depth.
#extension GL_GOOGLE_include_directive : require
#include "bindless.glsl"
#include "include/frame.glsl"
#include "include/gbuffer_surface.glsl"

layout(push_constant, scalar) uniform PushConstants
{
    FrameUniforms frameUniforms;
    SubmeshData submeshData;
    mat4 model;
    mat4 prevModel;
    uint materialId; // kNone: the default surface
} pc;

#if defined(ORV_ENTRY_vs_main)
layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec2 inUV;
layout(location = 3) in vec3 inTangent;
layout(location = 4) in vec3 inPrevPosition;

layout(location = 0) out vec3 outNormal;
layout(location = 1) out vec3 outTangent;
layout(location = 2) out vec2 outUV;
layout(location = 3) out vec3 outWorld;
layout(location = 4) out vec4 outCurClip;
layout(location = 5) out vec4 outPrevClip;

void main()
{
    FrameUniforms frame = pc.frameUniforms;
    mat4 local = pc.submeshData.local;
    mat4 normalMatrix = pc.submeshData.normal;
    vec4 world = pc.model * local * vec4(inPosition, 1.0);
    outNormal = NormalizeOrZero((pc.model * normalMatrix * vec4(inNormal, 0.0)).xyz);
    outTangent = NormalizeOrZero((pc.model * normalMatrix * vec4(inTangent, 0.0)).xyz);
    outUV = inUV;
    outWorld = world.xyz;
    outCurClip = frame.viewProj * world;
    outPrevClip = frame.prevViewProj * pc.prevModel * local * vec4(inPrevPosition, 1.0);
    gl_Position = outCurClip;
}
#endif

#if defined(ORV_ENTRY_fs_main)
layout(location = 0) in vec3 inNormal;
layout(location = 1) in vec3 inTangent;
layout(location = 2) in vec2 inUV;
layout(location = 3) in vec3 inWorld;
layout(location = 4) in vec4 inCurClip;
layout(location = 5) in vec4 inPrevClip;

struct Surface {
    vec3 baseColor;
    float metalness;
    float roughness;
    vec3 emissive;
    vec3 normal;
};

vec3 ChannelRGB(MaterialChannel channel)
{
    if (channel.texture.x == kNone) {
        return channel.value.rgb;
    }
    return texture(textures[nonuniformEXT(channel.texture.x)], inUV).rgb;
}

Surface MaterialSurface(Material material, vec3 normal)
{
    Surface s;
    s.baseColor = material.baseColor.value.rgb;
    if (material.baseColor.texture.x != kNone) {
        s.baseColor *= texture(textures[nonuniformEXT(material.baseColor.texture.x)], inUV).rgb;
    }
    vec2 mr = MetalRoughness(ChannelRGB(material.metalRough));
    s.metalness = pow(mr.x, 2.2);
    s.roughness = pow(mr.y, 2.2);
    s.normal = normal;
    vec3 tangent = NormalizeOrZero(inTangent);
    if (material.normal.texture.x != kNone && tangent != vec3(0.0)) {
        vec3 t = texture(textures[nonuniformEXT(material.normal.texture.x)], inUV).rgb * 2.0 - 1.0;
        vec3 bitangent = cross(normal, tangent);
        s.normal = NormalizeOrZero(tangent * t.x + bitangent * t.y + normal * t.z);
        if (s.normal == vec3(0.0)) {
            s.normal = normal;
        }
    }
    s.emissive = ChannelRGB(material.emissive);
    return s;
}

void main()
{
    FrameUniforms frame = pc.frameUniforms;
    vec3 normal;
    vec3 geometric;
    SurfaceNormals(inNormal, inWorld, frame.eye, normal, geometric);
    Surface s;
    if (frame.materials != 0ul && pc.materialId != kNone) {
        s = MaterialSurface(MaterialAt(frame, pc.materialId), normal);
    } else {
        s = Surface(vec3(1.0), 0.0, 0.25, vec3(0.0), normal);
    }
    WriteGBuffer(s.baseColor, s.metalness, s.normal, geometric, s.emissive, s.roughness, inCurClip, inPrevClip);
}
#endif

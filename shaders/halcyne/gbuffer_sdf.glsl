#version 460
// The G-buffer pass over the signed-distance-field shapes: one dispatch per shape ray-marches
// it from the eye through every pixel centre, no farther than the nearest surface so far, and
// writes the hit into the G-buffer, the motion vectors and the running depth "zbuffer_r32".
//
// The first shape's dispatch starts from the rasterised depth and writes the running depth at
// every pixel; each later dispatch (after a barrier) starts from that running depth and
// replaces it, and the colour targets, only where its shape lies nearer.
#extension GL_GOOGLE_include_directive : require
#include "bindless.glsl"
#include "include/frame.glsl"
#include "include/sdf.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(push_constant, std430) uniform PushConstants
{
    FrameUniforms frameUniforms;
    uint64_t sdf;
    uint offset; // of the shape's header in the buffer at `sdf`
    mat4 model;
    mat4 modelInverse;
    uvec4 gbuffer; // storage slots of rt0, rt1, rt2, motion vectors
    uint gbufferZ; // sampled slot of the rasterised depth
    uint gbufferZOut; // storage slot of the running depth
    uint resume; // 0: the first shape (start from gbufferZ), else continue from gbufferZOut
    uint _pad2;
} pc;

const float kHitThreshold = 0.001;

void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(storageTextures[nonuniformEXT(pc.gbuffer.x)]);
    if (p.x >= size.x || p.y >= size.y) {
        return;
    }
    FrameUniforms frame = pc.frameUniforms;
    float z = pc.resume == 0u ? texelFetch(textures[nonuniformEXT(pc.gbufferZ)], p, 0).x
                              : imageLoad(storageTextures[nonuniformEXT(pc.gbufferZOut)], p).x;

    // The pixel centre's ray, like every reader that rebuilds a position from the depth; the
    // march and the nearest surface so far both measured in the shape's object space.
    vec4 ndc = vec4((vec2(p) + 0.5) / vec2(size) * 2.0 - 1.0, z, 1.0);
    vec4 ws = frame.viewProjInverse * ndc;
    vec3 surface = (pc.modelInverse * vec4(ws.xyz / ws.w, 1.0)).xyz;
    vec3 o = (pc.modelInverse * vec4(frame.eye, 1.0)).xyz;
    float surfaceDistance = length(surface - o);
    vec3 d = (surface - o) / surfaceDistance;

    float tNear;
    float tFar;
    SdfBoxSpan(pc.sdf, pc.offset, o, d, tNear, tFar);
    float t;
    bool hit = tNear < surfaceDistance && tFar >= tNear &&
               SdfMarch(pc.sdf, pc.offset, o, d, tNear, min(surfaceDistance, tFar), kHitThreshold, t);
    if (!hit) {
        if (pc.resume == 0u) {
            imageStore(storageTextures[nonuniformEXT(pc.gbufferZOut)], p, vec4(z));
        }
        return;
    }

    vec3 P = o + d * (tNear + t);
    vec3 n = SdfGradient(pc.sdf, pc.offset, P);
    vec3 Pw = (pc.model * vec4(P, 1.0)).xyz;
    // Normals go through the inverse transpose: right under non-uniform scale too.
    vec3 N = transpose(mat3(pc.modelInverse)) * n;
    vec2 e2 = EncodeOctahedral(normalize(N));

    vec4 cur = frame.viewProj * vec4(Pw, 1.0);
    cur /= cur.w;
    vec4 prev = frame.prevViewProj * vec4(Pw, 1.0);
    prev /= prev.w;
    vec2 motion = (cur.xy - prev.xy) * 0.5;

    // Base colour as stored (the resolve converts it); metalness and roughness as stored, held
    // to [0, 1] as every pass holds them.
    vec3 baseColor = vec3(1.0);
    vec2 metalRoughness = vec2(0.0, 0.15);
    vec3 emissive = vec3(0.0);
    uint materialId = SdfHeader(pc.sdf + uint64_t(pc.offset)).materialId;
    if (frame.materials != 0ul && materialId != kNone) {
        Material material = MaterialAt(frame, materialId);
        baseColor = material.baseColor.value.xyz;
        metalRoughness = MetalRoughness(material.metalRough.value.xyz);
        emissive = material.emissive.value.xyz;
    }

    imageStore(storageTextures[nonuniformEXT(pc.gbuffer.x)], p, vec4(baseColor, metalRoughness.x));
    imageStore(storageTextures[nonuniformEXT(pc.gbuffer.y)], p, vec4(e2, e2));
    imageStore(storageTextures[nonuniformEXT(pc.gbuffer.z)], p, vec4(emissive * 10.0, metalRoughness.y));
    imageStore(storageTextures[nonuniformEXT(pc.gbuffer.w)], p, vec4(motion, 0.0, 0.0));
    imageStore(storageTextures[nonuniformEXT(pc.gbufferZOut)], p, vec4(cur.z));
}

#version 460
// Linear blend skinning: deforms the mesh streams by the weighted sum of four joint matrices
// per vertex. Streams whose input address is 0 are left alone.
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_scalar_block_layout : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(buffer_reference, scalar, buffer_reference_align = 4) readonly buffer Matrices { mat4 m[]; };
layout(buffer_reference, scalar, buffer_reference_align = 4) buffer Vec3s { vec3 v[]; };
layout(buffer_reference, scalar, buffer_reference_align = 4) buffer Vec2s { vec2 v[]; };
layout(buffer_reference, scalar, buffer_reference_align = 4) readonly buffer UVec4s { uvec4 v[]; };
layout(buffer_reference, scalar, buffer_reference_align = 4) readonly buffer Vec4s { vec4 v[]; };

layout(push_constant, scalar) uniform PushConstants
{
    uint64_t joints;
    uint64_t inPositions;
    uint64_t inNormals;
    uint64_t inUVs;
    uint64_t inTangents;
    uint64_t inJoints;
    uint64_t inWeights;
    uint64_t outPositions;
    uint64_t outNormals;
    uint64_t outUVs;
    uint64_t outTangents;
    uint vertexCount;
} pc;

void main()
{
    uint i = gl_GlobalInvocationID.x;
    if (i >= pc.vertexCount)
        return;

    Matrices joints = Matrices(pc.joints);
    uvec4 index = UVec4s(pc.inJoints).v[i];
    vec4 weight = Vec4s(pc.inWeights).v[i];
    // Weights are used as stored, not renormalised.
    mat4 m = weight.x * joints.m[index.x] + weight.y * joints.m[index.y] + weight.z * joints.m[index.z] +
             weight.w * joints.m[index.w];

    Vec3s(pc.outPositions).v[i] = (m * vec4(Vec3s(pc.inPositions).v[i], 1.0)).xyz;
    if (pc.inNormals != 0)
        Vec3s(pc.outNormals).v[i] = (m * vec4(Vec3s(pc.inNormals).v[i], 0.0)).xyz;
    if (pc.inTangents != 0)
        Vec3s(pc.outTangents).v[i] = (m * vec4(Vec3s(pc.inTangents).v[i], 0.0)).xyz;
    if (pc.inUVs != 0)
        Vec2s(pc.outUVs).v[i] = Vec2s(pc.inUVs).v[i];
}

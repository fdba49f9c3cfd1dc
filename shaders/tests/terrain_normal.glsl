#version 460
// Test program: the terrain normals of four (x, z) pairs from a height image's green and blue.
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
#include "terrain.glsl"

layout(local_size_x = 4, local_size_y = 1, local_size_z = 1) in;

layout(buffer_reference, scalar, buffer_reference_align = 4) writeonly buffer Normals
{
    vec3 values[];
};

layout(push_constant, scalar) uniform PushConstants
{
    vec2 pairs[4];
    uint64_t normals;
} pc;

void main()
{
    uint i = gl_LocalInvocationID.x;
    Normals(pc.normals).values[i] = TerrainNormal(pc.pairs[i].x, pc.pairs[i].y);
}

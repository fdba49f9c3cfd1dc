#version 460
// Test program: one triangle generated from the vertex index, coloured from push constants
// that only the fragment entry point declares.
#extension GL_EXT_scalar_block_layout : require

#if defined(ORV_STAGE_VERT)
const vec2 kCorners[3] = vec2[](vec2(-0.5, -0.5), vec2(0.5, -0.5), vec2(0.0, 0.5));

void main()
{
    gl_Position = vec4(kCorners[gl_VertexIndex % 3], 0.5, 1.0);
}
#else
layout(push_constant, scalar) uniform PushConstants
{
    vec4 color;
    float depthBias;
} pc;

layout(location = 0) out vec4 outColor;

void main()
{
    outColor = pc.color;
}
#endif

#version 460
// Test program: fills the storage image at a bindless slot with a colour from push constants
// and the texel's coordinates.
#extension GL_GOOGLE_include_directive : require
#include "bindless.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(push_constant, scalar) uniform PushConstants
{
    vec4 color;
    uint output_;
} pc;

void main()
{
    ivec2 p;
    if (!OutputPixel(pc.output_, p))
        return;
    imageStore(storageTextures[nonuniformEXT(pc.output_)], p,
               vec4(pc.color.r, float(p.x) / 255.0, float(p.y) / 255.0, pc.color.a));
}

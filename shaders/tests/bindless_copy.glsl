#version 460
// Test program: copies the sampled image at one bindless slot into the storage image at
// another, texel by texel.
#extension GL_GOOGLE_include_directive : require
#include "bindless.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(push_constant, scalar) uniform PushConstants
{
    uint source;
    uint destination;
} pc;

void main()
{
    ivec2 p;
    if (!OutputPixel(pc.destination, p))
        return;
    imageStore(storageTextures[nonuniformEXT(pc.destination)], p,
               texelFetch(textures[nonuniformEXT(pc.source)], p, 0));
}

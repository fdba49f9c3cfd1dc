#version 460
// Reinhard tone mapping per channel, keeps alpha.
#extension GL_GOOGLE_include_directive : require
#include "postfx.glsl"

layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

ORV_INPUT_OUTPUT_PUSH_CONSTANTS

void main()
{
    ivec2 p;
    if (!OutputPixel(pc.output_, p))
        return;
    vec4 c = InputTexel(pc.input_, p);
    imageStore(storageTextures[pc.output_], p, vec4(c.rgb / (c.rgb + 1.0), c.a));
}

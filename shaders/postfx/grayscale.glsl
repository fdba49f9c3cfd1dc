#version 460
// Grayscale: luminance-weighted grey, keeps alpha.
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
    float g = 0.3 * c.r + 0.59 * c.g + 0.11 * c.b;
    imageStore(storageTextures[pc.output_], p, vec4(g, g, g, c.a));
}

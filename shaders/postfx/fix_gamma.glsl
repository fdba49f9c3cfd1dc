#version 460
// Gamma fix: raises colour to the power 2.2 before presentation, keeps alpha.
#extension GL_GOOGLE_include_directive : require
#include "postfx.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

ORV_INPUT_OUTPUT_PUSH_CONSTANTS

void main()
{
    ivec2 p;
    if (!OutputPixel(pc.output_, p))
        return;
    vec4 c = InputTexel(pc.input_, p);
    imageStore(storageTextures[pc.output_], p, vec4(pow(max(c.rgb, vec3(0.0)), vec3(2.2)), c.a));
}

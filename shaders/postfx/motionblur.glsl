#version 460
// Eight equally weighted samples along the pixel's motion vector, from -0.5 to +0.5 of its
// scaled length; alpha 1.
#extension GL_GOOGLE_include_directive : require
#include "postfx.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(push_constant, scalar) uniform PushConstants
{
    uint input_;
    uint motionVectors;
    uint output_;
    float strength;
} pc;

void main()
{
    ivec2 p;
    if (!OutputPixel(pc.output_, p))
        return;
    vec2 uv = (vec2(p) + 0.5) / vec2(OutputSize(pc.output_));
    vec2 m = textureLod(textures[pc.motionVectors], uv, 0.0).xy;
    vec3 sum = vec3(0.0);
    for (int i = 0; i < 8; ++i) {
        vec2 at = clamp(uv + m * pc.strength * (float(i) / 7.0 - 0.5), vec2(0.0), vec2(1.0));
        sum += textureLod(textures[pc.input_], at, 0.0).rgb;
    }
    imageStore(storageTextures[pc.output_], p, vec4(sum / 8.0, 1.0));
}

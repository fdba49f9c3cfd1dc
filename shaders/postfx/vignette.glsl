#version 460
// Circular vignette (the horizontal axis is stretched by the aspect ratio); alpha 1.
#extension GL_GOOGLE_include_directive : require
#include "postfx.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(push_constant, scalar) uniform PushConstants
{
    uint input_;
    uint output_;
    float intensity;
    float smoothness;
} pc;

// smoothstep with a defined result when the edges coincide or are reversed: a hard step.
float Falloff(float edge1, float x)
{
    if (edge1 <= 0.0)
        return x >= edge1 ? 1.0 : 0.0;
    return smoothstep(0.0, edge1, x);
}

void main()
{
    ivec2 p;
    if (!OutputPixel(pc.output_, p))
        return;
    vec2 extent = vec2(OutputSize(pc.output_));
    float u = ((float(p.x) + 0.5) / extent.x * 2.0 - 1.0) * (extent.x / extent.y);
    float v = (float(p.y) + 0.5) / extent.y * 2.0 - 1.0;
    float f = 1.0 - Falloff(pc.smoothness, length(vec2(u, v))) * pc.intensity;
    vec3 c = InputTexel(pc.input_, p).rgb;
    imageStore(storageTextures[pc.output_], p, vec4(c * f, 1.0));
}

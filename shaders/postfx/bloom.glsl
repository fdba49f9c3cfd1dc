#version 460
// Bloom: a thresholded half-resolution copy reduced through five more levels, the levels
// added back up from the smallest, and level 0 added to the input. One entry per pass kind.
#extension GL_GOOGLE_include_directive : require
#include "glow.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(push_constant, scalar) uniform PushConstants
{
    uint input_;
    uint bloom;
    uint output_;
    float threshold;
    float intensity;
    float radius;
    float upscaleStrength;
} pc;

void main()
{
    ivec2 p;
    if (!OutputPixel(pc.output_, p))
        return;
    vec2 size = vec2(OutputSize(pc.output_));
#if defined(ORV_ENTRY_Prefilter)
    vec3 c = Prefiltered(pc.input_, p, size, pc.threshold);
#elif defined(ORV_ENTRY_Downsample)
    vec3 c = Downsampled(pc.input_, p, size);
#elif defined(ORV_ENTRY_Upsample)
    // A tent of nine taps of the level below, added to this level's own content.
    vec2 uv = TexelCentre(p, size);
    vec2 r = pc.radius / SourceSize(pc.input_);
    vec3 tent = vec3(0.0);
    for (int b = -1; b <= 1; ++b) {
        for (int a = -1; a <= 1; ++a) {
            float w = float((2 - abs(a)) * (2 - abs(b))) / 16.0;
            tent += SampleAt(pc.input_, uv + vec2(a, b) * r) * w;
        }
    }
    vec3 c = imageLoad(storageTextures[pc.output_], p).rgb + tent * pc.upscaleStrength;
#else // Composite
    vec3 b = SampleAt(pc.bloom, TexelCentre(p, size));
    vec3 c = InputTexel(pc.input_, p).rgb + b * pc.intensity;
#endif
    imageStore(storageTextures[pc.output_], p, vec4(c, 1.0));
}

#version 460
// Anisotropic flare: a thresholded half-resolution copy, one reduction to quarter size, five
// three-tap blurs along one direction doubling their step, and the streaks added to the input.
#extension GL_GOOGLE_include_directive : require
#include "glow.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(push_constant, scalar) uniform PushConstants
{
    vec2 streakDir;
    uint input_;
    uint flare;
    uint output_;
    float threshold;
    float intensity;
    float radius;
    float upscaleStrength;
    float streakStep;
    float streakAttenuation;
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
#elif defined(ORV_ENTRY_StreakBlur)
    vec2 uv = TexelCentre(p, size);
    vec2 step = pc.streakDir / SourceSize(pc.input_) * pc.streakStep * pc.radius;
    vec3 sides = SampleAt(pc.input_, uv + step) + SampleAt(pc.input_, uv - step);
    vec3 c = 0.5 * SampleAt(pc.input_, uv) + 0.25 * sides * pc.streakAttenuation;
#else // Composite
    vec3 c = InputTexel(pc.input_, p).rgb + SampleAt(pc.flare, TexelCentre(p, size)) * pc.intensity;
#endif
    imageStore(storageTextures[pc.output_], p, vec4(c, 1.0));
}

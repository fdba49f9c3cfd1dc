#version 460
// Denoiser temporal stabilisation: the stabiliser's own history, clamped to the 3 x 3
// neighbourhood of the denoised signal, blended towards it (the chain's result).
#extension GL_GOOGLE_include_directive : require
#include "bindless.glsl"
#include "include/denoise.glsl"

layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(push_constant, scalar) uniform PushConstants
{
    uint input_;  // the denoiser history
    uint output_; // the stabiliser history, read and written in place
} pc;

void main()
{
    ivec2 p;
    if (!OutputPixel(pc.output_, p)) {
        return;
    }
    ivec2 size = OutputSize(pc.output_);
    vec4 current = FetchTexel(pc.input_, p);
    vec4 stored = imageLoad(storageTextures[nonuniformEXT(pc.output_)], p);
    vec3 nmin = vec3(3.0e38);
    vec3 nmax = vec3(-3.0e38);
    for (int y = -1; y <= 1; ++y) {
        for (int x = -1; x <= 1; ++x) {
            ivec2 q = p + ivec2(x, y);
            if (any(lessThan(q, ivec2(0))) || any(greaterThanEqual(q, size))) {
                continue;
            }
            vec4 value = FetchTexel(pc.input_, q);
            if (IsFiniteValue(value)) {
                nmin = min(nmin, value.rgb);
                nmax = max(nmax, value.rgb);
            }
        }
    }
    // Nothing that is not a number survives here: a bad history takes the input, a bad input
    // keeps the history.
    if (!IsFiniteValue(current)) {
        current = IsFiniteValue(stored) ? stored : vec4(0.0);
    }
    if (!IsFiniteValue(stored)) {
        stored = current;
    }
    if (nmin.r <= nmax.r) {
        stored.rgb = clamp(stored.rgb, nmin, nmax);
    }
    imageStore(storageTextures[nonuniformEXT(pc.output_)], p, mix(stored, current, 0.3));
}

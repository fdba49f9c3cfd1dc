// The reduction shared by the bloom and the anisotropic flare: a thresholded half-resolution
// prefilter and a 13-tap downsample, over filtered reads of level 0.
#ifndef ORV_GLOW_GLSL
#define ORV_GLOW_GLSL

#include "postfx.glsl"

float Luma(vec3 c)
{
    return dot(c, vec3(0.2126, 0.7152, 0.0722));
}

vec3 SampleAt(uint slot, vec2 uv)
{
    return textureLod(textures[slot], uv, 0.0).rgb;
}

vec2 SourceSize(uint slot)
{
    return vec2(textureSize(textures[slot], 0));
}

// Centre of texel p of an image of size `size`, normalised.
vec2 TexelCentre(ivec2 p, vec2 size)
{
    return (vec2(p) + 0.5) / size;
}

// Four 2x2 averages of the source weighted against fireflies, then the soft threshold T.
vec3 Prefiltered(uint source, ivec2 p, vec2 size, float threshold)
{
    vec2 uv = TexelCentre(p, size);
    vec2 h = 0.5 / SourceSize(source);
    vec3 sum = vec3(0.0);
    float weights = 0.0;
    for (int i = 0; i < 4; ++i) {
        vec2 offset = vec2((i & 1) == 0 ? -h.x : h.x, (i & 2) == 0 ? -h.y : h.y);
        vec3 s = SampleAt(source, uv + offset);
        float w = 1.0 / (1.0 + Luma(s));
        sum += s * w;
        weights += w;
    }
    vec3 c = sum / weights;
    float l = Luma(c);
    float q = clamp(l - 0.5 * threshold, 0.0, threshold);
    float k = max(q * q / (4.0 * threshold + 0.00001), l - 1.5 * threshold) / max(l, 0.00001);
    return c * k;
}

// Thirteen taps: four inner ones at half-texel diagonals (1/8 each) and a 3x3 grid of
// whole-texel steps (1/8 centre, 1/16 edges, 1/32 corners).
vec3 Downsampled(uint source, ivec2 p, vec2 size)
{
    vec2 uv = TexelCentre(p, size);
    vec2 t = 1.0 / SourceSize(source);
    vec3 sum = vec3(0.0);
    for (int i = 0; i < 4; ++i) {
        vec2 offset = vec2((i & 1) == 0 ? -0.5 : 0.5, (i & 2) == 0 ? -0.5 : 0.5) * t;
        sum += SampleAt(source, uv + offset) * 0.125;
    }
    for (int b = -1; b <= 1; ++b) {
        for (int a = -1; a <= 1; ++a) {
            int edges = abs(a) + abs(b);
            float w = edges == 0 ? 0.125 : (edges == 1 ? 0.0625 : 0.03125);
            sum += SampleAt(source, uv + vec2(a, b) * t) * w;
        }
    }
    return sum;
}

#endif

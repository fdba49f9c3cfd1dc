#version 460
// Temporal accumulation of the shadow visibility: last frame's result reprojected through the
// motion vectors, clamped into the range of this frame's 3 x 3 neighbourhood and blended with
// this frame's visibility; running first and second moments per pixel give the variance that
// steers the spatial filter.
#extension GL_GOOGLE_include_directive : require
#include "bindless.glsl"

layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(push_constant, scalar) uniform PushConstants
{
    uint previous; // "ta_shadows_A", sampled
    uint current;  // "rt_shadows", sampled
    uint velocity; // "motion_vectors", sampled
    uint m1;       // "shadows_m1", storage, read and written in place; 0xFFFFFFFF: no moments
    uint m2;       // "shadows_m2", storage
    uint variance; // "ta_shadows_variance", storage
    uint output_;  // "ta_shadows_B", storage
    float alpha;
} pc;

const uint kNone = 0xFFFFFFFFu;

vec4 Fetch(uint slot, ivec2 p)
{
    return texelFetch(textures[nonuniformEXT(slot)], p, 0);
}

void main()
{
    ivec2 p;
    if (!OutputPixel(pc.output_, p)) {
        return;
    }
    ivec2 size = OutputSize(pc.output_);
    vec2 prevUV = (vec2(p) + 0.5) / vec2(size) - Fetch(pc.velocity, p).xy;
    vec4 history = textureLod(textures[nonuniformEXT(pc.previous)], prevUV, 0.0);
    vec4 current = Fetch(pc.current, p);

    vec4 nmin = current;
    vec4 nmax = current;
    for (int y = -1; y <= 1; ++y) {
        for (int x = -1; x <= 1; ++x) {
            ivec2 q = p + ivec2(x, y);
            if (any(lessThan(q, ivec2(0))) || any(greaterThanEqual(q, size))) {
                continue;
            }
            vec4 v = Fetch(pc.current, q);
            nmin = min(nmin, v);
            nmax = max(nmax, v);
        }
    }

    if (pc.m1 != kNone) {
        vec4 m1 = mix(imageLoad(storageTextures[nonuniformEXT(pc.m1)], p), current, pc.alpha);
        vec4 m2 = mix(imageLoad(storageTextures[nonuniformEXT(pc.m2)], p), current * current, pc.alpha);
        imageStore(storageTextures[nonuniformEXT(pc.m1)], p, m1);
        imageStore(storageTextures[nonuniformEXT(pc.m2)], p, m2);
        imageStore(storageTextures[nonuniformEXT(pc.variance)], p, max(vec4(1e-5), m2 - m1 * m1));
    }
    imageStore(storageTextures[nonuniformEXT(pc.output_)], p, mix(clamp(history, nmin, nmax), current, pc.alpha));
}

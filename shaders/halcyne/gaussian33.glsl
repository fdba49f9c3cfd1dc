#version 460
// A 3 x 3 binomial blur (1 2 1 / 2 4 2 / 1 2 1) over the in-bounds neighbours, normalised by
// the weights used, blended per channel with the centre by `mask` (1: the blurred value).
#extension GL_GOOGLE_include_directive : require
#include "bindless.glsl"

layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(push_constant, scalar) uniform PushConstants
{
    vec4 mask;
    uint input_;  // sampled
    uint output_; // storage
    uint _pad0;
    uint _pad1;
} pc;

void main()
{
    ivec2 p;
    if (!OutputPixel(pc.output_, p)) {
        return;
    }
    ivec2 size = OutputSize(pc.output_);
    vec4 centre = texelFetch(textures[nonuniformEXT(pc.input_)], p, 0);
    vec4 sum = vec4(0.0);
    float weights = 0.0;
    for (int y = -1; y <= 1; ++y) {
        for (int x = -1; x <= 1; ++x) {
            ivec2 q = p + ivec2(x, y);
            if (any(lessThan(q, ivec2(0))) || any(greaterThanEqual(q, size))) {
                continue;
            }
            float w = float((2 - abs(x)) * (2 - abs(y)));
            sum += texelFetch(textures[nonuniformEXT(pc.input_)], q, 0) * w;
            weights += w;
        }
    }
    imageStore(storageTextures[nonuniformEXT(pc.output_)], p, mix(centre, sum / weights, pc.mask));
}

#version 460
// One round of the edge-aware a-trous wavelet filter of the shadow visibility: a 5 x 5
// B-spline kernel spread `stepSize` pixels apart, each tap weighted per channel by how close
// its visibility is to the centre's (relative to the centre's standard deviation), by depth
// along the local depth gradient and by normal agreement. The variance is filtered with the
// squared weights for the next round.
#extension GL_GOOGLE_include_directive : require
#include "bindless.glsl"
#include "include/lighting.glsl"

layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

// The visibility and variance images are read as storage images: later rounds read what the
// round before wrote within the same pass.
layout(push_constant, scalar) uniform PushConstants
{
    uint input_;
    uint varianceIn;
    uint varianceOut;
    uint output_;
    uint stepSize;
    uint gbuffer_rt1; // sampled
    uint gbuffer_rtZ; // sampled
    float depthSigma;
    float normalSigma;
    float luminanceSigma;
} pc;

const float kKernel[5] = float[5](1.0 / 16.0, 1.0 / 4.0, 3.0 / 8.0, 1.0 / 4.0, 1.0 / 16.0);

vec4 Load(uint slot, ivec2 p)
{
    return imageLoad(storageTextures[nonuniformEXT(slot)], p);
}

float Depth(ivec2 p)
{
    return texelFetch(textures[nonuniformEXT(pc.gbuffer_rtZ)], p, 0).r;
}

vec3 Normal(ivec2 p)
{
    return ShadingNormal(texelFetch(textures[nonuniformEXT(pc.gbuffer_rt1)], p, 0));
}

void main()
{
    ivec2 p;
    if (!OutputPixel(pc.output_, p)) {
        return;
    }
    ivec2 size = OutputSize(pc.output_);
    vec4 cp = Load(pc.input_, p);
    vec4 sigma = sqrt(Load(pc.varianceIn, p)) * pc.luminanceSigma + 1e-5;
    float zp = Depth(p);
    vec3 np = Normal(p);
    float gx = Depth(min(p + ivec2(1, 0), size - 1)) - zp;
    float gy = Depth(min(p + ivec2(0, 1), size - 1)) - zp;
    int step = int(pc.stepSize);

    vec4 value = vec4(0.0);
    vec4 weight = vec4(0.0);
    vec4 variance = vec4(0.0);
    for (int y = -2; y <= 2; ++y) {
        for (int x = -2; x <= 2; ++x) {
            ivec2 q = p + ivec2(x, y) * step;
            if (any(lessThan(q, ivec2(0))) || any(greaterThanEqual(q, size))) {
                continue;
            }
            vec4 cq = Load(pc.input_, q);
            float wDepth = exp(-abs(zp - Depth(q)) / (pc.depthSigma * abs(gx * float(x * step) + gy * float(y * step)) + 1e-5));
            float wNormal = pow(max(0.0, dot(np, Normal(q))), pc.normalSigma);
            vec4 w = exp(-abs(cp - cq) / sigma) * (kKernel[x + 2] * kKernel[y + 2] * wDepth * wNormal);
            value += cq * w;
            weight += w;
            variance += Load(pc.varianceIn, q) * w * w;
        }
    }
    imageStore(storageTextures[nonuniformEXT(pc.output_)], p, value / max(weight, vec4(1e-6)));
    imageStore(storageTextures[nonuniformEXT(pc.varianceOut)], p, variance / max(weight * weight, vec4(1e-6)));
}

#version 460
// The resolve of weighted blended transparency over the lit image, in place: the weighted
// average particle colour over the background seen through the revealage, plus the additive
// share. Pixels no particle touched are left as they are.
#extension GL_GOOGLE_include_directive : require
#include "bindless.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(push_constant, scalar) uniform PushConstants
{
    uint wboitRt0Id;
    uint wboitRt1Id;
    uint outputImageId;
} pc;

void main()
{
    ivec2 p;
    if (!OutputPixel(pc.outputImageId, p)) {
        return;
    }
    vec4 accumulation = texelFetch(textures[nonuniformEXT(pc.wboitRt0Id)], p, 0);
    vec4 revealage = texelFetch(textures[nonuniformEXT(pc.wboitRt1Id)], p, 0);
    float R = revealage.r;
    float A = revealage.a;
    if (accumulation.a < 1e-4 && A < 1e-4) {
        return;
    }
    vec4 base = imageLoad(storageTextures[nonuniformEXT(pc.outputImageId)], p);
    vec3 average = any(isinf(accumulation.rgb)) ? vec3(100.0) : accumulation.rgb / max(accumulation.a, 1e-5);
    vec3 colour = average * (mix(A * 0.25, A, R) + min(2.0 * (1.0 - R), 1.0)) + base.rgb * R;
    imageStore(storageTextures[nonuniformEXT(pc.outputImageId)], p, vec4(colour, 1.0));
}

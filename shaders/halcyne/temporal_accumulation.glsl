#version 460
// Denoiser temporal accumulation: the history reprojected (through the motion vectors, or for
// reflections through the reflected point) with a bilinear footprint that keeps only taps on
// the same surface, blended with the pre-blurred signal by its history length (alpha).
#extension GL_GOOGLE_include_directive : require
#include "bindless.glsl"
#include "include/denoise.glsl"

layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(push_constant, scalar) uniform PushConstants
{
    FrameUniforms frameUniforms;
    uint previous;
    uint current;
    uint output_;
    uint zbuffer;
    uint zbuffer_prev;
    uint rt1;
    uint rt2;
    uint motionVectors;
    int useVP;
    int reset;
} pc;

// The history at prevUV, averaged over the bilinear taps that lie on P's surface; false when
// no tap does.
bool ReprojectHistory(FrameUniforms frame, vec2 prevUV, vec2 size, vec3 P, vec3 N, out vec4 history)
{
    history = vec4(0.0);
    vec2 f = prevUV * size - 0.5;
    if (!(all(greaterThan(f, vec2(-2.0))) && all(lessThan(f, size + 1.0)))) {
        return false; // far off screen, or not a number
    }
    ivec2 base = ivec2(floor(f));
    vec2 t = fract(f);
    float bilinear[4] = float[](
        (1.0 - t.x) * (1.0 - t.y), t.x * (1.0 - t.y), (1.0 - t.x) * t.y, t.x * t.y);
    float tolerance = length(frame.eye - P) * 0.0025;
    float weight = 0.0;
    for (int k = 0; k < 4; ++k) {
        ivec2 q = base + ivec2(k % 2, k / 2);
        if (any(lessThan(q, ivec2(0))) || any(greaterThanEqual(q, ivec2(size)))) {
            continue;
        }
        vec4 value = FetchTexel(pc.previous, q);
        if (!IsFiniteValue(value)) {
            continue;
        }
        vec4 clip = frame.prevViewProjInverse * vec4((vec2(q) + 0.5) / size * 2.0 - 1.0,
                                                     FetchTexel(pc.zbuffer_prev, q).r, 1.0);
        vec3 Q = clip.xyz / clip.w;
        float w = bilinear[k] * step(abs(dot(N, Q - P)), tolerance);
        history += value * w;
        weight += w;
    }
    if (weight > 0.0) {
        history /= weight;
        return true;
    }
    history = vec4(0.0);
    return false;
}

void main()
{
    ivec2 p;
    if (!OutputPixel(pc.output_, p)) {
        return;
    }
    FrameUniforms frame = pc.frameUniforms;
    vec2 size = vec2(OutputSize(pc.output_));
    vec2 uv = (vec2(p) + 0.5) / size;
    vec3 P = WorldPositionFromDepth(frame, uv, FetchTexel(pc.zbuffer, p).r);
    vec3 N = ShadingNormal(FetchTexel(pc.rt1, p));
    vec4 current = FetchTexel(pc.current, p);
    bool currentValid = IsFiniteValue(current);

    vec2 prevUV;
    if (pc.useVP != 0) {
        vec3 Pv = P + normalize(P - frame.eye) * (currentValid ? current.a : 0.0);
        vec4 clip = frame.prevViewProj * vec4(Pv, 1.0);
        prevUV = clip.xy / clip.w * 0.5 + 0.5;
    } else {
        prevUV = uv - FetchTexel(pc.motionVectors, p).xy;
    }
    vec4 history;
    bool valid = ReprojectHistory(frame, prevUV, size, P, N, history);

    float roughness = FetchTexel(pc.rt2, p).w;
    float maxLength = pc.useVP != 0 ? 10.0 + 10.0 * clamp(4.0 * roughness * roughness, 0.0, 1.0) : 16.5;
    if (!currentValid) {
        // A sample that is not a number never enters the history: the history carries on.
        current = history;
    }
    if (valid) {
        current.rgb = min(current.rgb, 2.0 + history.rgb);
    }
    float len = (pc.reset != 0 || !valid) ? 0.0 : min(maxLength, history.a + 1.0);
    float alpha = 1.0 / (1.0 + len);
    imageStore(storageTextures[nonuniformEXT(pc.output_)], p, vec4(mix(history.rgb, current.rgb, alpha), len));
}

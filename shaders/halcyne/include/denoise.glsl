// What the indirect-lighting denoiser's compute passes share: image reads by bindless slot,
// the per-pixel rotation of the Poisson kernels and the geometry-aware blur.
#ifndef HALCYNE_DENOISE_GLSL
#define HALCYNE_DENOISE_GLSL

#include "lighting.glsl"

// Every slot these passes read comes from push constants, the same for all invocations, so
// the reads need no non-uniform indexing.
vec4 FetchTexel(uint slot, ivec2 p)
{
    return texelFetch(textures[slot], p, 0);
}

bool IsFiniteValue(vec4 v)
{
    return !any(isnan(v)) && !any(isinf(v));
}

// Roughness of the pixel, or 1 when the chain blurs without it (diffuse).
float BlurRoughness(uint rt2, ivec2 p)
{
    return rt2 == kNone ? 1.0 : FetchTexel(rt2, p).w;
}

float KernelAngle(vec2 p, vec2 size, uint frameIndex)
{
    return 6.28 * fract(sin(dot(p / size + float(frameIndex) * 0.0167, vec2(12.9898, 78.233))) * 43758.547);
}

vec2 Rotate(vec2 o, float a)
{
    float c = cos(a);
    float s = sin(a);
    return vec2(o.x * c - o.y * s, o.x * s + o.y * c);
}

// The centre of a blur: its surface, the plane tolerance and the running weighted sum. The
// matrix is read from the frame's uniforms once, not once per tap.
struct Blur {
    mat4 viewProjInverse;
    uint rt1;
    uint zbuffer;
    uint input_;
    vec2 size;
    vec3 P;
    vec3 N;
    float tolerance;
    vec4 sum;
    float weight;
};

// The centre contributes with weight 1; a non-finite centre contributes nothing, so a NaN
// never spreads (and never reaches a history). `depth`, `normal` and `centre` are the centre
// pixel's "zbuffer" value, shading normal and input.
Blur BeginBlurWith(FrameUniforms frame, uint rt1, uint zbuffer, uint input_, ivec2 p, vec2 size, float depth,
                   vec3 normal, vec4 centre)
{
    Blur b;
    b.viewProjInverse = frame.viewProjInverse;
    b.rt1 = rt1;
    b.zbuffer = zbuffer;
    b.input_ = input_;
    b.size = size;
    vec2 uv = (vec2(p) + 0.5) / size;
    b.P = WorldPositionFromDepth(b.viewProjInverse, uv, depth);
    b.N = normal;
    b.tolerance = 1.28 / (1.0 + length(frame.eye - b.P));
    bool finite = IsFiniteValue(centre);
    b.sum = finite ? centre : vec4(0.0);
    b.weight = finite ? 1.0 : 0.0;
    return b;
}

Blur BeginBlur(FrameUniforms frame, uint rt1, uint zbuffer, uint input_, ivec2 p, vec2 size)
{
    return BeginBlurWith(frame, rt1, zbuffer, input_, p, size, FetchTexel(zbuffer, p).r,
                         ShadingNormal(FetchTexel(rt1, p)), FetchTexel(input_, p));
}

// Whether a tap's texture coordinate lies on the image; written so that a NaN is off it.
bool TapOnImage(vec2 uv)
{
    return all(greaterThanEqual(uv, vec2(0.0))) && all(lessThanEqual(uv, vec2(1.0)));
}

// A tap with a finite input value and the depth and normal filtered at its position: weight 1
// within the centre's tangent-plane tolerance and normal cone, else 0. Filtered, the depth of a
// plane is the plane's own at the tap (depth is affine across the screen on a plane), so a tap
// between texel centres is judged where it lies; the depth of the nearest texel would put it
// off the plane by up to half a pixel's footprint, which on distant or grazing surfaces
// exceeds the tolerance and rejects taps of the very plane being blurred.
void AccumulateTap(inout Blur b, vec2 uv, vec4 value, float depth, vec3 normal)
{
    vec3 Pt = WorldPositionFromDepth(b.viewProjInverse, uv, depth);
    float w = step(abs(dot(b.N, Pt - b.P)), b.tolerance) * step(0.99, dot(b.N, normal));
    b.sum += value * w;
    b.weight += w;
}

// A "zbuffer" texel as the blurs filter it: the depth, and 1 on background (depth 1).
vec2 DepthTexel(uint zbuffer, ivec2 q)
{
    float depth = FetchTexel(zbuffer, q).r;
    return vec2(depth, depth == 1.0 ? 1.0 : 0.0);
}

// The depth filtered at `uv` as a linear sampler filters it (clamped to the edge) in x, and in
// y the weight the filter gives background texels. Read texel by texel: lavapipe 25 answers a
// gather of a depth image with the filtered depth in three components and 1 in the fourth.
vec2 FilteredDepth(uint zbuffer, vec2 uv, vec2 size)
{
    vec2 s = uv * size - 0.5;
    vec2 f = floor(s);
    vec2 w = s - f;
    ivec2 last = ivec2(size) - 1;
    ivec2 a = clamp(ivec2(f), ivec2(0), last);
    ivec2 c = clamp(ivec2(f) + 1, ivec2(0), last);
    return mix(mix(DepthTexel(zbuffer, a), DepthTexel(zbuffer, ivec2(c.x, a.y)), w.x),
               mix(DepthTexel(zbuffer, ivec2(a.x, c.y)), DepthTexel(zbuffer, c), w.x), w.y);
}

// One tap at pixel position t (not rounded): skipped off the image, where its footprint
// touches background, or on a non-finite value. A footprint that gives background weight
// blends the background's value, depth and normal with the surface's: by a grazing surface's
// horizon the blended depth still lies within the centre's plane tolerance while the value is
// partly the background's, so such a tap is no sample of the surface.
void AddTap(inout Blur b, vec2 t)
{
    vec2 uv = (t + 0.5) / b.size;
    if (!TapOnImage(uv)) {
        return;
    }
    vec2 depth = FilteredDepth(b.zbuffer, uv, b.size);
    if (depth.y > 0.0) {
        return;
    }
    vec4 value = textureLod(textures[b.input_], uv, 0.0);
    if (!IsFiniteValue(value)) {
        return;
    }
    AccumulateTap(b, uv, value, depth.x, ShadingNormal(textureLod(textures[b.rt1], uv, 0.0)));
}

vec4 EndBlur(Blur b)
{
    return b.sum / max(1e-4, b.weight);
}

#endif

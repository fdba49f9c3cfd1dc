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
// never spreads (and never reaches a history).
Blur BeginBlur(FrameUniforms frame, uint rt1, uint zbuffer, uint input_, ivec2 p, vec2 size)
{
    Blur b;
    b.viewProjInverse = frame.viewProjInverse;
    b.rt1 = rt1;
    b.zbuffer = zbuffer;
    b.input_ = input_;
    b.size = size;
    vec2 uv = (vec2(p) + 0.5) / size;
    b.P = WorldPositionFromDepth(b.viewProjInverse, uv, FetchTexel(zbuffer, p).r);
    b.N = ShadingNormal(FetchTexel(rt1, p));
    b.tolerance = 1.28 / (1.0 + length(frame.eye - b.P));
    vec4 centre = FetchTexel(input_, p);
    bool finite = IsFiniteValue(centre);
    b.sum = finite ? centre : vec4(0.0);
    b.weight = finite ? 1.0 : 0.0;
    return b;
}

// One tap at pixel position t (not rounded): skipped off the image or on a non-finite value;
// weight 1 within the centre's tangent-plane tolerance and normal cone, else 0.
void AddTap(inout Blur b, vec2 t)
{
    vec2 uv = (t + 0.5) / b.size;
    // Written so that a NaN position is skipped too.
    if (!(all(greaterThanEqual(uv, vec2(0.0))) && all(lessThanEqual(uv, vec2(1.0))))) {
        return;
    }
    vec4 value = textureLod(textures[b.input_], uv, 0.0);
    if (!IsFiniteValue(value)) {
        return;
    }
    ivec2 texel = clamp(ivec2(floor(uv * b.size)), ivec2(0), ivec2(b.size) - 1);
    vec3 Pt = WorldPositionFromDepth(b.viewProjInverse, uv, FetchTexel(b.zbuffer, texel).r);
    vec3 Nt = ShadingNormal(FetchTexel(b.rt1, texel));
    float w = step(abs(dot(b.N, Pt - b.P)), b.tolerance) * step(0.99, dot(b.N, Nt));
    b.sum += value * w;
    b.weight += w;
}

vec4 EndBlur(Blur b)
{
    return b.sum / max(1e-4, b.weight);
}

#endif

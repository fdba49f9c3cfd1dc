#version 460
// Depth of field: thin-lens circles of confusion split the image into a near and a far field,
// the near radius spreads outwards, each field gets a separable complex disc blur, and both
// are laid over the sharp input. One entry per pass kind.
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
#include "postfx.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(push_constant, scalar) uniform PushConstants
{
    uint64_t frameUniforms;
    float focalLength;
    float fNumber;
    float focusDistance;
    float sensorHeight;
    float nearCoCFactor;
    float farCoCFactor;
    uint input_;
    uint zbuffer;
    uint nearfield;
    uint farfield;
    uint coc;
    uint intermR;
    uint intermI;
    uint output_;
} pc;

// Radii beyond this many pixels (and non-finite ones, from a lens whose formula divides by
// zero) are held here, so every pixel gets a defined blur.
const float kMaxRadius = 1080.0;

// The complex kernel's taps -8..8 and its collapse weights.
const int kTaps = 8;
const float kA = 0.767583;
const float kB = 1.862321;

vec2 KernelWeight(int i)
{
    float i2 = float(i * i);
    return vec2(cos(0.025388047 * i2), sin(0.025388047 * i2)) * exp(-0.013473828 * i2);
}

vec4 Fetch(uint slot, ivec2 p)
{
    return texelFetch(textures[slot], p, 0);
}

vec4 SampleAt(uint slot, vec2 uv)
{
    return textureLod(textures[slot], uv, 0.0);
}

bool Inside(vec2 uv)
{
    return all(greaterThanEqual(uv, vec2(0.0))) && all(lessThanEqual(uv, vec2(1.0)));
}

float HeldRadius(float r)
{
    return (isnan(r) || r <= 0.0) ? 0.0 : min(r, kMaxRadius);
}

// The depth image may be smaller than the output (a 1x1 stand-in without a renderer): it is
// read at the pixel's position scaled to its own size.
float Depth(ivec2 p, vec2 size)
{
    ivec2 depthSize = textureSize(textures[pc.zbuffer], 0);
    ivec2 q = ivec2((vec2(p) + 0.5) / size * vec2(depthSize));
    return Fetch(pc.zbuffer, clamp(q, ivec2(0), depthSize - 1)).x;
}

void WriteCoC(ivec2 p, vec2 size)
{
    float z = 10.0 / (1000.0 - 999.99 * Depth(p, size));
    float f = pc.focalLength;
    float s = pc.focusDistance;
    float c = (0.000001 * f * f * (z - s)) / (pc.fNumber * z * (s - 0.001 * f)) / pc.sensorHeight;
    float nearRadius = HeldRadius(-c * 1080000.0);
    float farRadius = HeldRadius(c * 1080000.0);
    float nearMask = nearRadius >= 0.0001 ? 1.0 : 0.0;
    float farMask = farRadius >= 0.0001 ? 1.0 : 0.0;
    vec3 colour = Fetch(pc.input_, p).rgb;
    imageStore(storageTextures[pc.nearfield], p, vec4(colour * nearMask, nearMask));
    imageStore(storageTextures[pc.farfield], p, vec4(colour * farMask, farMask));
    imageStore(storageTextures[pc.coc], p, vec4(nearRadius, farRadius, 0.0, 0.0));
}

void ExpandNearCoC(ivec2 p, vec2 size)
{
    vec2 base = Fetch(pc.coc, p).xy;
    ivec2 bounds = ivec2(size);
    for (int y = -8; y <= 8; ++y) {
        for (int x = -8; x <= 8; ++x) {
            ivec2 q = p + ivec2(x, y);
            if (any(lessThan(q, ivec2(0))) || any(greaterThanEqual(q, bounds)))
                continue;
            float t = Fetch(pc.coc, q).x;
            if (length(vec2(x, y)) < t)
                base.x = max(base.x, t);
        }
    }
    imageStore(storageTextures[pc.output_], p, vec4(base, 0.0, 0.0));
}

float OwnRadius(ivec2 p)
{
    vec2 k = Fetch(pc.coc, p).xy;
    return k.x * pc.nearCoCFactor + k.y * pc.farCoCFactor;
}

void BlurHorizontal(ivec2 p, vec2 size)
{
    float r = OwnRadius(p);
    vec2 uv = (vec2(p) + 0.5) / size;
    vec4 sumR = vec4(0.0);
    vec4 sumI = vec4(0.0);
    for (int i = -kTaps; i <= kTaps; ++i) {
        vec2 tap = uv + vec2(float(i) * 0.125 * r / size.x, 0.0);
        if (!Inside(tap))
            continue;
        vec4 s = SampleAt(pc.input_, tap);
        vec2 w = KernelWeight(i);
        sumR += s * w.x;
        sumI += s * w.y;
    }
    imageStore(storageTextures[pc.intermR], p, sumR);
    imageStore(storageTextures[pc.intermI], p, sumI);
}

void BlurVerticalAndCollapse(ivec2 p, vec2 size)
{
    float r = OwnRadius(p);
    vec2 uv = (vec2(p) + 0.5) / size;
    vec4 outR = vec4(0.0);
    vec4 outI = vec4(0.0);
    float sr = 0.0;
    float si = 0.0;
    for (int i = -kTaps; i <= kTaps; ++i) {
        vec2 w = KernelWeight(i);
        sr += w.x;
        si += w.y;
        vec2 tap = uv + vec2(0.0, float(i) * 0.125 * r / size.y);
        if (!Inside(tap))
            continue;
        vec4 re = SampleAt(pc.intermR, tap);
        vec4 im = SampleAt(pc.intermI, tap);
        outR += re * w.x - im * w.y;
        outI += re * w.y + im * w.x;
    }
    float n = max(kA * (sr * sr - si * si) + kB * (2.0 * sr * si), 0.000001);
    vec4 res = (kA * outR + kB * outI) / n;
    imageStore(storageTextures[pc.output_], p, vec4(res.rgb / max(0.0001, res.a), clamp(res.a, 0.0, 1.0)));
}

void WriteComposite(ivec2 p)
{
    vec3 c = Fetch(pc.input_, p).rgb;
    vec4 n = Fetch(pc.nearfield, p);
    vec4 f = Fetch(pc.farfield, p);
    vec3 rgb = mix(c, f.rgb, clamp(f.a, 0.0, 1.0));
    rgb = mix(rgb, n.rgb, clamp(n.a, 0.0, 1.0));
    imageStore(storageTextures[pc.output_], p, vec4(rgb, 1.0));
}

void main()
{
#if defined(ORV_ENTRY_ComputeCoC)
    uint written = pc.coc;
#elif defined(ORV_ENTRY_ComplexBlur_H)
    uint written = pc.intermR;
#else
    uint written = pc.output_;
#endif
    ivec2 p;
    if (!OutputPixel(written, p))
        return;
    vec2 size = vec2(OutputSize(written));
#if defined(ORV_ENTRY_ComputeCoC)
    WriteCoC(p, size);
#elif defined(ORV_ENTRY_ExpandCoC)
    ExpandNearCoC(p, size);
#elif defined(ORV_ENTRY_ComplexBlur_H)
    BlurHorizontal(p, size);
#elif defined(ORV_ENTRY_ComplexBlur_VAndCollapse)
    BlurVerticalAndCollapse(p, size);
#else
    WriteComposite(p);
#endif
}

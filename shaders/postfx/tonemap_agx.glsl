#version 460
// AgX tone mapping: wide-gamut inset, log encoding, the contrast curve, a slope/offset/power
// look with saturation, outset and back to display primaries. Keeps the input's alpha.
#extension GL_GOOGLE_include_directive : require
#include "postfx.glsl"

layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(push_constant, scalar) uniform PushConstants
{
    vec4 slopeExposure;
    vec4 offsetSaturation;
    vec4 power;
    uint input_;
    uint output_;
} pc;

// Each matrix lists its rows; GLSL reads them as columns, so a vector is multiplied from the
// left (v * M applies the matrix as written).
const mat3 kToWide = mat3(0.6274, 0.3293, 0.0433,
                                    0.0691, 0.9195, 0.0113,
                                    0.0164, 0.088, 0.8956);
const mat3 kInset = mat3(0.85662717, 0.09512124, 0.048251607,
                                   0.13731897, 0.761242, 0.10143904,
                                   0.11189821, 0.076799415, 0.81130236);
const mat3 kOutset = mat3(1.1271006, -0.11060664, -0.016493939,
                                    -0.14132977, 1.1578237, -0.016493939,
                                    -0.14132977, -0.11060664, 1.2519364);
const mat3 kToDisplay = mat3(1.6605, -0.5876, -0.0728,
                                       -0.1246, 1.1329, -0.0083,
                                       -0.0182, -0.1006, 1.1187);

vec3 ContrastCurve(vec3 x)
{
    vec3 x2 = x * x;
    vec3 x4 = x2 * x2;
    return 15.5 * x4 * x2 - 40.14 * x4 * x + 31.96 * x4 - 6.868 * x2 * x + 0.4298 * x2 + 0.1191 * x - 0.00232;
}

void main()
{
    ivec2 p;
    if (!OutputPixel(pc.output_, p))
        return;
    vec4 c = InputTexel(pc.input_, p);
    vec3 x = c.rgb * exp2(pc.slopeExposure.w);
    x = (x * kToWide) * kInset;
    x = clamp(log2(max(x, vec3(1e-10))), vec3(-12.47393), vec3(4.026069));
    x = clamp((x + 12.47393) * 0.060606062, vec3(0.0), vec3(1.0));
    vec3 y = ContrastCurve(x);
    // The curve dips below zero at the black point: a power of a negative base is undefined,
    // so the base is clamped to zero first.
    y = pow(max(y * pc.slopeExposure.xyz + pc.offsetSaturation.xyz, vec3(0.0)), pc.power.xyz);
    float l = dot(y, vec3(0.2126, 0.7152, 0.0722));
    y = l + (y - l) * pc.offsetSaturation.w;
    y = y * kOutset;
    y = pow(max(y, vec3(0.0)), vec3(2.2));
    y = y * kToDisplay;
    imageStore(storageTextures[pc.output_], p, vec4(clamp(y, vec3(0.0), vec3(1.0)), c.a));
}

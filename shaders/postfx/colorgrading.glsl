#version 460
// Colour grading: exposure, white balance, contrast and saturation in Oklab, then lift, gamma
// and gain in linear RGB. Alpha 1.
#extension GL_GOOGLE_include_directive : require
#include "postfx.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(push_constant, scalar) uniform PushConstants
{
    vec4 lift;
    vec4 gamma;
    vec4 gain;
    uint input_;
    uint output_;
    float exposure;
    float temperature;
    float tint;
    float contrastPivot;
    float contrastStrength;
    float saturation;
} pc;

// Oklab's linear-sRGB matrices, row by row; GLSL reads them as columns, so a vector is
// multiplied from the left (v * M applies the matrix as written).
const mat3 kM1 = mat3(0.4122214708, 0.5363325363, 0.0514459929,
                                0.2119034982, 0.6806995451, 0.1073969566,
                                0.0883024619, 0.2817188376, 0.6299787005);
const mat3 kM2 = mat3(0.2104542553, 0.7936177850, -0.0040720468,
                                1.9779984951, -2.4285922050, 0.4505937099,
                                0.0259040371, 0.7827717662, -0.8086757660);
const mat3 kM2Inverse = mat3(1.0, 0.3963377774, 0.2158037573,
                                       1.0, -0.1055613458, -0.0638541728,
                                       1.0, -0.0894841775, -1.2914855480);
const mat3 kM1Inverse = mat3(4.0767416621, -3.3077115913, 0.2309699292,
                                       -1.2684380046, 2.6097574011, -0.3413193965,
                                       -0.0041960863, -0.7034186147, 1.7076147010);

// Light beyond the half-float range of the frame's images, and lightness beyond this bound
// (a contrast exponent near infinity sends any lightness more than one from the pivot there),
// are held, so the way back from Oklab never meets an infinity (whose differences are NaN).
const float kMaxLight = 65504.0;
const float kMaxLightness = 1000.0;

vec3 SignedPow(vec3 x, float e)
{
    return sign(x) * pow(abs(x), vec3(e));
}

void main()
{
    ivec2 p;
    if (!OutputPixel(pc.output_, p))
        return;
    vec3 x = clamp(InputTexel(pc.input_, p).rgb * exp2(pc.exposure), vec3(0.0), vec3(kMaxLight));

    vec3 lab = SignedPow(x * kM1, 1.0 / 3.0) * kM2;
    lab.z += pc.temperature * 0.05;
    lab.y += pc.tint * 0.05;
    float d = lab.x - pc.contrastPivot;
    lab.x = clamp(sign(d) * pow(abs(d), 1.0 / pc.contrastStrength) + pc.contrastPivot, 0.0, kMaxLightness);
    lab.yz *= pc.saturation;

    vec3 lms = lab * kM2Inverse;
    vec3 rgb = (lms * lms * lms) * kM1Inverse;
    rgb = pow(max(vec3(0.0), rgb * pc.gain.xyz + pc.lift.xyz), 1.0 / max(pc.gamma.xyz, vec3(0.00001)));
    imageStore(storageTextures[pc.output_], p, vec4(rgb, 1.0));
}

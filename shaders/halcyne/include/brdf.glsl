// The microfacet terms the lighting passes share: Schlick's Fresnel, the GGX distribution and
// Smith's shadowing with k = (a + 1)^2 / 8, each taking the roughness parameter `a` it is
// given (the resolve passes the roughness itself, the tracers its square).
#ifndef HALCYNE_BRDF_GLSL
#define HALCYNE_BRDF_GLSL

#include "frame.glsl"

vec3 FresnelSchlick(vec3 F0, float cosine)
{
    return F0 + (1.0 - F0) * pow(clamp(1.0 - cosine, 0.0, 1.0), 5.0);
}

float GgxDistribution(float NH, float a)
{
    float a4 = a * a * a * a;
    float q = NH * NH * (a4 - 1.0) + 1.0;
    return a4 / (kPi * max(1e-7, q * q));
}

float SmithG1(float x, float k)
{
    return x / (x * (1.0 - k) + k);
}

float SmithG(float NV, float NL, float a)
{
    float k = (a + 1.0) * (a + 1.0) / 8.0;
    return SmithG1(NV, k) * SmithG1(NL, k);
}

// The tracers' BRDF: Lambert diffuse for the dielectric part and GGX specular with the squared
// roughness; 0 below the surface on either side.
vec3 TracerBrdf(vec3 n, vec3 V, vec3 L, vec3 base, float metalness, float roughness)
{
    float NL = dot(n, L);
    float NV = dot(n, V);
    if (NL <= 0.0 || NV <= 0.0) {
        return vec3(0.0);
    }
    vec3 H = normalize(L + V);
    float NH = max(dot(n, H), 0.0);
    vec3 F0 = mix(vec3(0.04), base, metalness);
    vec3 F = FresnelSchlick(F0, max(dot(V, H), 0.0));
    float a = roughness * roughness;
    float D = GgxDistribution(NH, a);
    float G = SmithG(NV, NL, a);
    return (1.0 - F) * (1.0 - metalness) * base / kPi + F * D * G / max(4.0 * NV * NL, 1e-4);
}

#endif

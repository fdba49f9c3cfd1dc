// The atmosphere's medium and the lookups its entry points share: the density profile, the
// transmittance and multiple-scattering tables, the planet's shadow, the phase functions, the
// sky-view mapping and the light loop over the suns. Expects the push block `pc` of
// atmospheric_scattering_hil20.glsl.
#ifndef HALCYNE_ATMOSPHERE_GLSL
#define HALCYNE_ATMOSPHERE_GLSL

#include "frame.glsl"

vec3 PlanetCentre()
{
    return pc.geometryParams0.xyz;
}

float BottomRadius()
{
    return pc.geometryParams0.w;
}

float AtmosphereHeight()
{
    return pc.geometryParams1.w;
}

float TopRadius()
{
    return BottomRadius() + AtmosphereHeight();
}

// Density multiplier relative to an Earth-sized planet.
float DensityMultiplier()
{
    return 6.431e6 / BottomRadius() * pc.densityScale;
}

struct Medium {
    vec3 rayleigh;       // scattering
    float mieScattering;
    float mieExtinction;
    vec3 ozone;          // absorption
};

Medium MediumAt(float h)
{
    Medium m;
    m.rayleigh = pc.rayleighParams.xyz * exp(-h / pc.rayleighParams.w);
    float mie = exp(-h / pc.mieParams.y);
    m.mieScattering = pc.mieParams.x * mie;
    m.mieExtinction = pc.mieParams.z * mie;
    m.ozone = pc.ozoneParams.xyz * max(0.0, 1.0 - abs(h - pc.ozoneParams.w) / (0.6 * pc.ozoneParams.w));
    return m;
}

vec3 Extinction(Medium m)
{
    return DensityMultiplier() * (m.rayleigh + m.mieExtinction + m.ozone);
}

// The sky marches leave the ozone out of the density multiplier.
vec3 SkyExtinction(Medium m)
{
    return DensityMultiplier() * (m.rayleigh + m.mieExtinction) + m.ozone;
}

float HeightAt(vec3 x)
{
    return max(length(x - PlanetCentre()) - BottomRadius(), 0.0);
}

// Both distances along d (not necessarily unit) from o to the sphere, near first; (-1, -1)
// when the line misses it. |o - c|^2 - R^2 is formed as a product so that a point near a
// planet-sized sphere keeps its precision.
vec2 RaySphere(vec3 o, vec3 d, vec3 c, float R)
{
    vec3 oc = o - c;
    float a = dot(d, d);
    float b = dot(oc, d);
    float l = length(oc);
    float D = 4.0 * b * b - 4.0 * a * ((l - R) * (l + R));
    if (D < 0.0) {
        return vec2(-1.0);
    }
    float s = sqrt(D);
    return vec2((-2.0 * b - s) / (2.0 * a), (-2.0 * b + s) / (2.0 * a));
}

// Transmittance from radius r along a direction of cosine mu to the top of the atmosphere.
vec3 TransmittanceTo(float r, float mu)
{
    float Rb = BottomRadius();
    float Rt = TopRadius();
    float Hh = sqrt(max(0.0, (Rt - Rb) * (Rt + Rb)));
    float rho = sqrt(max(0.0, (r - Rb) * (r + Rb)));
    float d = max(0.0, -r * mu + sqrt(max(0.0, (Rt - r) * (Rt + r) + r * r * mu * mu)));
    float dMin = Rt - r;
    float dMax = rho + Hh;
    vec2 uv = vec2((d - dMin) / (dMax - dMin), rho / Hh);
    return textureLod(textures[pc.transmittanceLutId], uv, 0.0).rgb;
}

vec3 MultipleScattering(float r, float cosS)
{
    vec2 uv = vec2(0.5 + 0.5 * cosS, clamp((r - BottomRadius()) / AtmosphereHeight(), 0.0, 1.0));
    return textureLod(textures[pc.multiscatterLutId], uv, 0.0).rgb;
}

// The planet's shadow on the sun seen from radius r.
float PlanetShadow(float r, float cosS)
{
    float ratio = BottomRadius() / max(r, 1e-3);
    float edge = 0.00465 * ratio;
    return smoothstep(-edge, edge, cosS + sqrt(max(0.0, 1.0 - ratio * ratio)));
}

float RayleighPhase(float cosV)
{
    return 0.059683103 * (1.0 + cosV * cosV);
}

float MiePhase(float cosV)
{
    float g = pc.mieParams.w;
    float g2 = g * g;
    return 0.119366206 * (1.0 - g2) * (1.0 + cosV * cosV) /
           ((2.0 + g2) * pow(max(1.0 + g2 - 2.0 * g * cosV, 1e-7), 1.5));
}

// The sky-view table's frame at the eye: up away from the planet's centre.
struct SkyFrame {
    vec3 up;
    vec3 right;
    vec3 forward;
};

SkyFrame SkyFrameAt(vec3 eye)
{
    SkyFrame f;
    vec3 rel = eye - PlanetCentre();
    f.up = dot(rel, rel) > 0.0 ? normalize(rel) : vec3(0.0, 1.0, 0.0);
    vec3 reference = abs(f.up.z) >= 0.999 ? vec3(1.0, 0.0, 0.0) : vec3(0.0, 0.0, 1.0);
    f.right = normalize(cross(reference, f.up));
    f.forward = normalize(cross(f.up, f.right));
    return f;
}

// Table coordinates in [-1, 1]: azimuth along x, elevation (denser near the horizon) along y.
vec3 SkyViewDirection(SkyFrame f, vec2 t)
{
    float e = sign(t.y) * 1.5707964 * t.y * t.y;
    float a = t.x * kPi;
    return (f.forward * cos(a) + f.right * sin(a)) * cos(e) + f.up * sin(e);
}

vec2 SkyViewUV(SkyFrame f, vec3 dir)
{
    float s = clamp(dot(dir, f.up), -1.0, 1.0);
    float e = asin(s);
    vec3 horizontal = dir - f.up * s;
    // Straight up or down has no azimuth: any column holds the same value.
    float u = dot(horizontal, horizontal) > 1e-12
                  ? atan(dot(horizontal, f.right), dot(horizontal, f.forward)) / kPi
                  : 0.0;
    float v = sign(e) * sqrt(abs(e) * 0.63661975);
    return vec2(u, v) * 0.5 + 0.5;
}

vec3 SkyView(SkyFrame f, vec3 dir)
{
    return textureLod(textures[pc.skyviewLutId], SkyViewUV(f, dir), 0.0).rgb;
}

// Direction towards a directional light (a sun).
vec3 SunDirection(Light light)
{
    return -normalize(light.direction);
}

// In-scattered light and throughput along dir from the eye between tStart and tEnd, in 32
// steps: single scattering of every sun with the phase functions, multiple scattering from
// the table, throughput with the sky extinction.
vec3 MarchSky(FrameUniforms frame, vec3 eye, vec3 dir, float tStart, float tEnd, out vec3 T)
{
    float m = DensityMultiplier();
    float dt = (tEnd - tStart) / 32.0;
    vec3 L = vec3(0.0);
    T = vec3(1.0);
    for (int i = 0; i < 32; ++i) {
        vec3 X = eye + dir * (tStart + (float(i) + 0.5) * dt);
        vec3 rel = X - PlanetCentre();
        float r = length(rel);
        Medium md = MediumAt(max(r - BottomRadius(), 0.0));
        vec3 up = r > 0.0 ? rel / r : vec3(0.0, 1.0, 0.0);
        vec3 single = vec3(0.0);
        vec3 multiple = vec3(0.0);
        for (uint l = 0u; l < frame.lightCount; ++l) {
            Light light = LightAt(frame, l);
            if (light.type != 0) {
                continue;
            }
            vec3 s = SunDirection(light);
            float cosS = clamp(dot(up, s), -1.0, 1.0);
            float cosV = clamp(dot(dir, s), -1.0, 1.0);
            vec3 radiance = light.color * light.intensity;
            single += (md.rayleigh * RayleighPhase(cosV) + md.mieScattering * MiePhase(cosV)) *
                      TransmittanceTo(r, cosS) * PlanetShadow(r, cosS) * radiance * dt * m;
            multiple += (md.rayleigh + md.mieScattering) * MultipleScattering(r, cosS) * radiance * dt * m;
        }
        L += T * (single + multiple);
        T *= exp(-SkyExtinction(md) * dt);
    }
    return L;
}

// The suns' discs seen along dir from radius r (up: away from the planet at the eye).
vec3 SunDiscs(FrameUniforms frame, vec3 dir, float r, vec3 up)
{
    vec3 sum = vec3(0.0);
    for (uint l = 0u; l < frame.lightCount; ++l) {
        Light light = LightAt(frame, l);
        if (light.type != 0) {
            continue;
        }
        vec3 s = SunDirection(light);
        float c = dot(dir, s);
        if (c < cos(light.radius)) {
            continue;
        }
        float cosUp = dot(up, s);
        float sine = sqrt(max(0.0, 1.0 - c * c));
        sum += light.color * 10.0 * light.intensity * TransmittanceTo(r, cosUp) * PlanetShadow(r, cosUp) *
               sqrt(max(0.0, 1.0 - sine * sine));
    }
    return sum;
}

// The user's environment map seen along dir through the atmosphere; 0 without one.
vec3 EnvironmentThrough(FrameUniforms frame, vec3 dir, float r, vec3 up)
{
    if (frame.environmentMapId == kNone) {
        return vec3(0.0);
    }
    vec3 env = textureLod(textures[frame.environmentMapId], EquirectangularUV(dir), 0.0).rgb;
    return env * frame.environmentIntensity * TransmittanceTo(r, dot(dir, up));
}

#endif

#version 460
// The physically based atmosphere: four look-up tables (transmittance, multiple scattering,
// sky-view, aerial-perspective volume) and the three images made from them (the equirectangular
// environment seen from the eye, and the screen's atmosphere over the scene, from the volume
// when the eye is inside the atmosphere or marched per pixel when it is outside). One entry
// point per pass; every entry declares the same push block. Every image index comes from the
// push block or the frame uniforms, the same for all invocations.
#extension GL_GOOGLE_include_directive : require
#include "bindless.glsl"
#include "include/frame.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(push_constant, scalar) uniform PushConstants
{
    vec4 geometryParams0; // planet centre, planet radius
    vec4 geometryParams1; // ground albedo, atmosphere height
    vec4 rayleighParams;  // scattering, scale height
    vec4 mieParams;       // scattering, scale height, extinction, anisotropy
    vec4 ozoneParams;     // absorption, height of the layer's centre
    FrameUniforms frameUniforms;
    uint multiscatterLutId;
    uint transmittanceLutId;
    uint skyviewLutId;
    uint aerialPerspectiveLutId;
    uint aerialPerspectiveSliceIndex;
    float densityScale;
    float distanceScale;
    uint zBufferId;
    uint atmosphereOutId;
    uint envmapOutId;
} pc;

#include "include/atmosphere.glsl"
#include "include/lighting.glsl"

// Distance along dir from o (outside the planet) to where the ray first meets the ground;
// -1 when it never does. The near root is formed as the product of the roots over the far one,
// so that it is as precise as the height of o above a planet-sized sphere.
float GroundDistance(vec3 o, vec3 dir)
{
    vec3 oc = o - PlanetCentre();
    float l = length(oc);
    float R = BottomRadius();
    float C = (l - R) * (l + R);
    float b = dot(oc, dir);
    float D = b * b - dot(dir, dir) * C;
    if (C <= 0.0 || b >= 0.0 || D < 0.0) {
        return -1.0;
    }
    return C / (sqrt(D) - b);
}

// A march towards the planet stops at its surface: there is no air beyond it.
float EndAtGround(vec3 o, vec3 dir, float tEnd)
{
    float tGround = GroundDistance(o, dir);
    return tGround > 0.0 ? min(tEnd, tGround) : tEnd;
}

bool TexelOf(uint slot, out ivec2 p, out vec2 uv)
{
    p = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(storageTextures[slot]);
    uv = (vec2(p) + 0.5) / vec2(size);
    return p.x < size.x && p.y < size.y;
}

#if defined(ORV_ENTRY_transmittance_lut_main)

void main()
{
    ivec2 p;
    vec2 uv;
    if (!TexelOf(pc.transmittanceLutId, p, uv)) {
        return;
    }
    float Rb = BottomRadius();
    float Rt = TopRadius();
    float Hh = sqrt(max(0.0, (Rt - Rb) * (Rt + Rb)));
    float rho = Hh * uv.y;
    float r = sqrt(rho * rho + Rb * Rb);
    float dMin = Rt - r;
    float dMax = rho + Hh;
    float d = dMin + uv.x * (dMax - dMin);
    float mu = d == 0.0 ? 1.0 : ((Hh - rho) * (Hh + rho) - d * d) / (2.0 * r * d);
    mu = clamp(mu, -1.0, 1.0);
    float t = RaySphere(vec3(0.0, r, 0.0), vec3(sqrt(1.0 - mu * mu), mu, 0.0), vec3(0.0), Rt).y;
    float dt = t * 0.025;
    vec3 sum = vec3(0.0);
    for (int i = 0; i <= 40; ++i) {
        float s = float(i) * dt;
        float h = max(0.0, sqrt(r * r + s * s + 2.0 * r * mu * s) - Rb);
        float weight = (i == 0 || i == 40) ? 0.5 : 1.0;
        sum += Extinction(MediumAt(h)) * weight * dt;
    }
    imageStore(storageTextures[pc.transmittanceLutId], p, vec4(exp(-sum), 1.0));
}

#elif defined(ORV_ENTRY_multiscatter_lut_main)

void main()
{
    ivec2 p;
    vec2 uv;
    if (!TexelOf(pc.multiscatterLutId, p, uv)) {
        return;
    }
    float Rb = BottomRadius();
    float Rt = TopRadius();
    vec3 c = PlanetCentre();
    float m = DensityMultiplier();
    float cosS = 2.0 * uv.x - 1.0;
    vec3 s = vec3(sqrt(max(0.0, 1.0 - cosS * cosS)), cosS, 0.0);
    vec3 P = c + vec3(0.0, Rb + uv.y * AtmosphereHeight(), 0.0);
    vec3 L2 = vec3(0.0);
    vec3 fms = vec3(0.0);
    for (int i = 0; i < 40; ++i) {
        float theta = acos(1.0 - (float(i) + 0.5) * 0.05);
        float phi = float(i) * 3.8832223;
        vec3 dir = vec3(sin(theta) * cos(phi), cos(theta), sin(theta) * sin(phi));
        float tTop = RaySphere(P, dir, c, Rt).y;
        float tGround = RaySphere(P, dir, c, Rb).x;
        float tMax = (tGround > 0.0 && tGround < tTop) ? tGround : tTop;
        float dt = max(tMax, 0.0) * 0.05;

        vec3 L = vec3(0.0);
        vec3 T = vec3(1.0);
        for (int j = 0; j < 20; ++j) {
            vec3 X = P + dir * (float(j) + 0.5) * dt;
            float r = length(X - c);
            if (r - Rb < 0.0) {
                break;
            }
            Medium md = MediumAt(r - Rb);
            float cosX = dot(normalize(X - c), s);
            L += T * (md.rayleigh + md.mieScattering) * TransmittanceTo(r, cosX) * PlanetShadow(r, cosX) * m * dt;
            T *= exp(-Extinction(md) * dt);
        }
        if (tGround > 0.0) {
            vec3 G = P + dir * tGround;
            float rG = length(G - c);
            float cosG = dot(normalize(G - c), s);
            L += pc.geometryParams1.xyz * 0.31830987 * max(0.0, cosG) * TransmittanceTo(rG, cosG) *
                 PlanetShadow(rG, cosG) * T;
        }
        L2 += L * 0.31415927;

        vec3 F = vec3(0.0);
        vec3 T2 = vec3(1.0);
        for (int j = 0; j < 20; ++j) {
            vec3 X = P + dir * (float(j) + 0.5) * dt;
            Medium md = MediumAt(HeightAt(X));
            vec3 sigmaT = Extinction(md);
            vec3 E = exp(-sigmaT * dt);
            F += T2 * m * (md.rayleigh + md.mieScattering) * (1.0 - E) / max(sigmaT, vec3(1e-7));
            T2 *= E;
        }
        fms += F * 0.31415927;
    }
    L2 *= 0.07957747;
    fms *= 0.07957747;
    // fms stays below 1 for any medium; the floor keeps a purely scattering, very dense one
    // finite.
    imageStore(storageTextures[pc.multiscatterLutId], p,
               vec4(L2 / max(1.0 - fms, vec3(1e-6)), 1.0));
}

#elif defined(ORV_ENTRY_skyview_lut_main)

void main()
{
    ivec2 p;
    vec2 uv;
    if (!TexelOf(pc.skyviewLutId, p, uv)) {
        return;
    }
    FrameUniforms frame = pc.frameUniforms;
    vec3 eye = frame.eye;
    vec3 dir = SkyViewDirection(SkyFrameAt(eye), uv * 2.0 - 1.0);
    vec2 roots = RaySphere(eye, dir, PlanetCentre(), TopRadius());
    vec3 L = vec3(0.0);
    float tStart = roots.x >= 0.0 ? roots.x : 0.0;
    float tEnd = EndAtGround(eye, dir, min(roots.y, 1e27));
    if (roots.y >= 0.0 && tEnd > tStart) {
        vec3 T;
        L = MarchSky(frame, eye, dir, tStart, tEnd, T);
    }
    imageStore(storageTextures[pc.skyviewLutId], p, vec4(L, 1.0));
}

#elif defined(ORV_ENTRY_aerial_perspective_lut_main)

void main()
{
    ivec3 size = imageSize(storageVolumeTextures[pc.aerialPerspectiveLutId]);
    int k = int(pc.aerialPerspectiveSliceIndex);
    ivec3 cell = ivec3(gl_GlobalInvocationID.xy, k);
    if (cell.x >= size.x || cell.y >= size.y || k >= size.z) {
        return;
    }
    FrameUniforms frame = pc.frameUniforms;
    vec3 eye = frame.eye;
    vec3 c = PlanetCentre();
    vec2 uv = (vec2(cell.xy) + 0.5) / vec2(size.xy);
    vec4 q = frame.viewProjInverse * vec4(uv * 2.0 - 1.0, 1.0, 1.0);
    vec3 dir = normalize(q.xyz / q.w - eye);

    vec2 roots = RaySphere(eye, dir, c, TopRadius());
    if (roots.y < 0.0) {
        imageStore(storageVolumeTextures[pc.aerialPerspectiveLutId], cell, vec4(0.0, 0.0, 0.0, 1.0));
        return;
    }
    float kf = float(k);
    float tPrev = k == 0 ? 0.0 : kf * kf * 32.0 * pc.distanceScale;
    float tNext = (kf + 1.0) * (kf + 1.0) * 32.0 * pc.distanceScale;
    float tStart = max(tPrev, max(roots.x, 0.0));
    float tEnd = min(tNext, roots.y);

    vec3 T = vec3(1.0);
    vec3 I = vec3(0.0);
    // A segment beyond the atmosphere's exit adds nothing and lets everything through.
    if (tEnd > tStart) {
        float dt = (tEnd - tStart) * 0.25;
        for (int i = 0; i < 4; ++i) {
            vec3 X = eye + dir * (tStart + (float(i) + 0.5) * dt);
            float r = length(X - c);
            Medium md = MediumAt(max(r - BottomRadius(), 0.0));
            vec3 sigmaT = Extinction(md);
            vec3 E = exp(-sigmaT * dt);
            vec3 J = vec3(0.0);
            for (uint l = 0u; l < frame.lightCount; ++l) {
                Light light = LightAt(frame, l);
                if (light.type != 0) {
                    continue;
                }
                float cosS = dot(normalize(X - c), SunDirection(light));
                J += (md.rayleigh + md.mieScattering) *
                     (TransmittanceTo(r, cosS) * PlanetShadow(r, cosS) + MultipleScattering(r, cosS)) * light.color *
                     light.intensity;
            }
            I += J * (1.0 - E) / max(sigmaT, vec3(1e-7)) * T.r;
            T *= E;
        }
    }
    float tr = (T.r + T.g + T.b) / 3.0;
    if (k > 0) {
        vec4 before = imageLoad(storageVolumeTextures[pc.aerialPerspectiveLutId], cell - ivec3(0, 0, 1));
        I += before.rgb;
        tr *= before.a;
    }
    I = min(I, SkyView(SkyFrameAt(eye), dir));
    imageStore(storageVolumeTextures[pc.aerialPerspectiveLutId], cell, vec4(I, tr));
}

#elif defined(ORV_ENTRY_generate_environment)

void main()
{
    ivec2 p;
    vec2 uv;
    if (!TexelOf(pc.envmapOutId, p, uv)) {
        return;
    }
    FrameUniforms frame = pc.frameUniforms;
    float phi = (uv.x - 0.5) * 2.0 * kPi;
    float theta = uv.y * kPi;
    vec3 dir = vec3(sin(theta) * cos(phi), cos(theta), sin(theta) * sin(phi));
    SkyFrame f = SkyFrameAt(frame.eye);
    float r = max(length(frame.eye - PlanetCentre()), BottomRadius() + 1.0);
    vec3 sky = SkyView(f, dir) + SunDiscs(frame, dir, r, f.up) + EnvironmentThrough(frame, dir, r, f.up);
    imageStore(storageTextures[pc.envmapOutId], p, vec4(sky, 1.0));
}

#elif defined(ORV_ENTRY_atmosphere_main)

void main()
{
    ivec2 p;
    vec2 uv;
    if (!TexelOf(pc.atmosphereOutId, p, uv)) {
        return;
    }
    FrameUniforms frame = pc.frameUniforms;
    float z = texelFetch(textures[pc.zBufferId], p, 0).r;
    vec3 V = WorldPositionFromDepth(frame, uv, z) - frame.eye;
    vec4 result;
    if (z >= 1.0) {
        vec3 dir = normalize(V);
        SkyFrame f = SkyFrameAt(frame.eye);
        float r = min(max(length(frame.eye - PlanetCentre()), BottomRadius() + 1.0), TopRadius());
        vec3 sky = SkyView(f, dir) + SunDiscs(frame, dir, r, f.up) + EnvironmentThrough(frame, dir, r, f.up);
        result = vec4(sky, 0.0);
    } else {
        vec4 a = textureLod(volumeTextures[pc.aerialPerspectiveLutId],
                            vec3(uv, sqrt(length(V) / 32768.0)), 0.0);
        result = vec4(a.rgb, clamp(a.a, 0.0, 1.0));
    }
    imageStore(storageTextures[pc.atmosphereOutId], p, result);
}

#else // atmosphere_screenspace_main

void main()
{
    ivec2 p;
    vec2 uv;
    if (!TexelOf(pc.atmosphereOutId, p, uv)) {
        return;
    }
    FrameUniforms frame = pc.frameUniforms;
    float z = texelFetch(textures[pc.zBufferId], p, 0).r;
    vec3 V = WorldPositionFromDepth(frame, uv, z) - frame.eye;
    vec3 dir = normalize(V);
    vec3 rel = frame.eye - PlanetCentre();
    float r = max(length(rel), BottomRadius() + 1.0);
    vec2 roots = RaySphere(frame.eye, dir, PlanetCentre(), TopRadius());
    float tStart = roots.x >= 0.0 ? roots.x : 0.0;
    float tEnd = min(roots.y, length(V));
    // Only the sky: the air in front of a surface is there even where the surface lies below
    // the planet's sphere.
    if (z >= 1.0) {
        tEnd = EndAtGround(frame.eye, dir, tEnd);
    }
    vec3 L = vec3(0.0);
    vec3 T = vec3(1.0);
    if (roots.y >= 0.0 && tEnd > tStart) {
        L = MarchSky(frame, frame.eye, dir, tStart, tEnd, T);
    }
    vec3 up = dot(rel, rel) > 0.0 ? normalize(rel) : vec3(0.0, 1.0, 0.0);
    L += SunDiscs(frame, dir, r, up);
    float opacity = clamp((T.r + T.g + T.b) / 3.0 * pc.distanceScale, 0.0, 1.0);
    imageStore(storageTextures[pc.atmosphereOutId], p, vec4(L, opacity));
}

#endif

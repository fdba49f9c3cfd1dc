#version 460
// Resolve lighting: direct light from the frame's lights (GGX specular with a representative
// point for area lights, Lambert diffuse), emission, indirect light and the background, with
// the atmosphere over everything, into the output image.
#extension GL_GOOGLE_include_directive : require
#include "bindless.glsl"
#include "include/brdf.glsl"

layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(push_constant, scalar) uniform PushConstants
{
    FrameUniforms frameUniforms;
    uint _pad0;
    uint _pad1;
    uvec4 gbuffer; // rt0, rt1, rt2, zbuffer
    uint shadowMask; // kNone: every ranked light unshadowed
    uint indirectSpecular; // kNone: none
    uint indirectDiffuse;  // kNone: none
    uint atmosphere;       // kNone: none
    uint output_;
} pc;

vec4 Fetch(uint slot, ivec2 p)
{
    return texelFetch(textures[nonuniformEXT(slot)], p, 0);
}

vec4 FetchOr(uint slot, ivec2 p, vec4 fallback)
{
    return slot == kNone ? fallback : Fetch(slot, p);
}

struct Surface {
    vec3 P;
    vec3 V;
    vec3 N;
    vec3 albedo;
    float metalness;
    float roughness;
    vec3 F0;
};

// The ray-traced shadow of light `index`: the mask's channels of the slots it was ranked in.
float Shadow(FrameUniforms frame, vec4 mask, uint index)
{
    float shadow = 0.0;
    for (int k = 0; k < 4; ++k) {
        if (frame.mostImportantLightIndices[k] == index) {
            shadow += mask[k];
        }
    }
    return shadow;
}

// A spot light's cone at x, the cosine between its axis and the direction to the surface: 1
// inside the inner cone, 0 outside the outer one, smooth between. Cones of one angle (a hard
// edge) are a step: full light up to the edge, none past it.
float SpotFactor(float x, float inner, float outer)
{
    if (!(inner > outer)) {
        return x >= inner ? 1.0 : 0.0;
    }
    float t = clamp((x - inner) / (outer - inner), 0.0, 1.0);
    return 1.0 - t * t * (3.0 - 2.0 * t);
}

vec3 DirectLight(Light light, Surface s, float shadow)
{
    vec3 L;
    vec3 D = vec3(0.0);
    float d = 0.0;
    if (light.type == 0) {
        L = -normalize(light.direction);
    } else {
        D = light.position - s.P;
        d = length(D);
        L = D / d;
    }
    if (dot(s.N, L) < 0.0) {
        return vec3(0.0);
    }
    vec3 R = reflect(-s.V, s.N);
    vec3 Ls = L;
    if (light.type != 0) {
        vec3 c = R * dot(D, R) - D;
        Ls = normalize(D + c * clamp(light.radius / max(1e-6, length(c)), 0.0, 1.0));
    }
    vec3 H = normalize(Ls + s.V);
    float NL = max(0.0, dot(s.N, Ls));
    float NV = max(0.0, dot(s.N, s.V));
    float NH = max(0.0, dot(s.N, H));
    float VH = max(0.0, dot(s.V, H));
    vec3 F = FresnelSchlick(s.F0, VH);
    float Dggx = GgxDistribution(NH, s.roughness);
    float G = SmithG(NV, NL, s.roughness);
    vec3 specular = F * Dggx * G / max(0.001, 4.0 * NV * NL) * NL;
    vec3 diffuse = (1.0 - F) * (1.0 - s.metalness) * s.albedo / kPi * max(0.0, dot(s.N, L));
    float attenuation = light.type == 0 ? 1.0 : 1.0 / pow(max(d - light.radius, 0.01), 2.0);
    float spot =
        light.type == 2 ? SpotFactor(dot(L, -light.direction), light.spotInnerAngle, light.spotOuterAngle) : 1.0;
    return (diffuse + specular) * light.color * light.intensity * attenuation * shadow * spot;
}

vec3 Background(FrameUniforms frame, vec3 V)
{
    if (frame.environmentMapId == kNone) {
        return vec3(0.0);
    }
    vec2 uv = EquirectangularUV(-V);
    return textureLod(textures[nonuniformEXT(frame.environmentMapId)], uv, 0.0).rgb * frame.environmentIntensity;
}

void main()
{
    ivec2 p;
    if (!OutputPixel(pc.output_, p)) {
        return;
    }
    FrameUniforms frame = pc.frameUniforms;
    vec2 size = vec2(OutputSize(pc.output_));
    vec4 rt0 = Fetch(pc.gbuffer.x, p);
    vec4 rt1 = Fetch(pc.gbuffer.y, p);
    vec4 rt2 = Fetch(pc.gbuffer.z, p);
    float z = Fetch(pc.gbuffer.w, p).r;
    vec4 world = frame.viewProjInverse * vec4(vec2(p) / size * 2.0 - 1.0, z, 1.0);

    Surface s;
    s.P = world.xyz / world.w;
    s.V = normalize(frame.eye - s.P);
    s.N = DecodeOctahedral(rt1.xy);
    s.albedo = LinearBaseColor(rt0.rgb);
    s.metalness = rt0.a;
    s.roughness = rt2.a;
    s.F0 = mix(vec3(0.04), s.albedo, s.metalness);

    vec3 result;
    if (z < 1.0) {
        vec4 mask = FetchOr(pc.shadowMask, p, vec4(1.0));
        vec3 direct = vec3(0.0);
        for (uint i = 0u; i < frame.lightCount; ++i) {
            direct += DirectLight(LightAt(frame, i), s, Shadow(frame, mask, i));
        }
        vec3 Fi = FresnelSchlick(s.F0, max(0.0, dot(s.N, s.V)));
        vec3 diffuseIn = FetchOr(pc.indirectDiffuse, p, vec4(0.0)).rgb;
        vec3 specularIn = FetchOr(pc.indirectSpecular, p, vec4(0.0)).rgb;
        vec3 indirect = (1.0 - Fi) * (1.0 - s.metalness) * s.albedo * diffuseIn + Fi * specularIn;
        result = direct + rt2.rgb + indirect;
    } else {
        result = Background(frame, s.V);
    }
    if (pc.atmosphere != kNone) {
        vec4 a = Fetch(pc.atmosphere, p);
        result = mix(result, a.rgb, 1.0 - a.a);
    }
    imageStore(storageTextures[nonuniformEXT(pc.output_)], p, vec4(result, 1.0));
}

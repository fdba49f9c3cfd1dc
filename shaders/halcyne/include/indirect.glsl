// What the indirect-lighting tracers share: the hit record their closest-hit entries fill
// (triangles through the mesh table, signed-distance-field shapes through their evaluator),
// the surface's material, next-event estimation towards one random light, the environment
// along a ray, cosine-weighted and GGX visible-normal sampling, and the random pairs.
#ifndef HALCYNE_INDIRECT_GLSL
#define HALCYNE_INDIRECT_GLSL

#if defined(ORV_STAGE_RGEN) || defined(ORV_STAGE_RCHIT) || defined(ORV_STAGE_RINT) || defined(ORV_STAGE_RMISS)
#extension GL_EXT_ray_tracing : require
#extension GL_EXT_ray_query : require
#endif

#include "brdf.glsl"
#include "lighting.glsl"
#include "sdf.glsl"

// What a traced ray found; `valid` is false on a miss. `normal` shades the hit; `faceNormal`
// is the surface's own, on the side the ray came from.
struct HitInfo {
    bool valid;
    float hitDistance;
    vec3 position;
    vec3 normal;
    vec3 faceNormal;
    vec3 baseColor;
    float metalness;
    float roughness;
    vec3 emissive;
};

// ---- random numbers ------------------------------------------------------------------

// (r1, r2) of one salt: r1 = pcg(s0 + salt), r2 = pcg(r1), as uniform numbers.
vec2 RandomPair(uint s0, uint salt)
{
    uint r1 = Pcg(s0 + salt);
    return vec2(UniformFrom(r1), UniformFrom(Pcg(r1)));
}

// ---- sampling ------------------------------------------------------------------------

// Whether a sampled direction leaves the surface: above both its shading and its own
// (geometric) normal. One that does not would run into the surface it starts from and bring
// back that surface's own light, so it carries nothing.
bool LeavesSurface(vec3 dir, vec3 shading, vec3 geometric)
{
    return dot(dir, shading) > 0.0 && dot(dir, geometric) > 0.0;
}

vec3 CosineDirection(vec3 n, vec2 u)
{
    vec3 b1;
    vec3 b2;
    TangentFrame(n, b1, b2);
    float r = sqrt(u.x);
    float phi = 2.0 * kPi * u.y;
    return normalize(b1 * r * cos(phi) + b2 * r * sin(phi) + n * sqrt(max(0.0, 1.0 - u.x)));
}

// A micro-normal around n from the GGX distribution of visible normals for the view V
// (towards the viewer) and roughness parameter alpha.
vec3 SampleVisibleNormal(vec3 n, float alpha, vec3 V, vec2 u)
{
    vec3 b1;
    vec3 b2;
    TangentFrame(n, b1, b2);
    vec3 Vt = vec3(dot(V, b1), dot(V, b2), dot(V, n));
    if (Vt.z < 0.0) {
        Vt = -Vt;
    }
    vec3 Vh = normalize(vec3(alpha * Vt.x, alpha * Vt.y, Vt.z));
    float len2 = Vh.x * Vh.x + Vh.y * Vh.y;
    vec3 T1 = len2 > 0.0 ? vec3(-Vh.y, Vh.x, 0.0) / sqrt(len2) : vec3(1.0, 0.0, 0.0);
    vec3 T2 = cross(Vh, T1);
    float r = sqrt(u.x);
    float phi = 2.0 * kPi * u.y;
    float t1 = r * cos(phi);
    float t2 = r * sin(phi);
    float s = 0.5 * (1.0 + Vh.z);
    t2 = (1.0 - s) * sqrt(max(0.0, 1.0 - t1 * t1)) + s * t2;
    vec3 Nh = t1 * T1 + t2 * T2 + sqrt(max(0.0, 1.0 - t1 * t1 - t2 * t2)) * Vh;
    vec3 Ne = normalize(vec3(alpha * Nh.x, alpha * Nh.y, max(0.0, Nh.z)));
    return normalize(b1 * Ne.x + b2 * Ne.y + n * Ne.z);
}

// ---- environment and materials -------------------------------------------------------

// The light arriving along direction d from outside the scene: the atmosphere's environment
// map when there is one this frame, else the user environment map, else nothing.
vec3 EnvironmentRadiance(FrameUniforms frame, uint atmosphereMap, vec3 d)
{
    vec2 uv = EquirectangularUV(d);
    if (atmosphereMap != kNone) {
        return textureLod(textures[nonuniformEXT(atmosphereMap)], uv, 0.0).rgb;
    }
    if (frame.environmentMapId != kNone) {
        return textureLod(textures[nonuniformEXT(frame.environmentMapId)], uv, 0.0).rgb * frame.environmentIntensity;
    }
    return vec3(0.0);
}

vec4 SampleChannel(MaterialChannel channel, vec2 uv)
{
    return textureLod(textures[nonuniformEXT(channel.texture.x)], uv, 0.0);
}

// Base colour, metalness, roughness and emission of material `id` at uv; `fallback*` when
// there is no material or no table.
void ShadeMaterial(FrameUniforms frame, uint id, vec2 uv, vec3 fallbackBase, vec3 fallbackMetalRough,
                   inout HitInfo hit)
{
    if (id == kNone || frame.materials == 0ul) {
        hit.baseColor = fallbackBase;
        hit.metalness = fallbackMetalRough.z;
        hit.roughness = fallbackMetalRough.y;
        hit.emissive = vec3(0.0);
        return;
    }
    Material m = MaterialAt(frame, id);
    vec3 stored = m.baseColor.value.rgb;
    if (m.baseColor.texture.x != kNone) {
        stored *= SampleChannel(m.baseColor, uv).rgb;
    }
    hit.baseColor = LinearBaseColor(stored);
    vec2 mr = MetalRoughness(m.metalRough.texture.x != kNone ? SampleChannel(m.metalRough, uv).rgb
                                                             : m.metalRough.value.rgb);
    hit.metalness = mr.x;
    hit.roughness = mr.y;
    hit.emissive = (m.emissive.texture.x != kNone ? SampleChannel(m.emissive, uv).rgb : m.emissive.value.rgb) * 10.0;
}

// ---- reservoirs ----------------------------------------------------------------------

// One pixel's reservoir: the sample point and the kept sample's weight, the normal there and
// the sum of the candidates' weights, the radiance leaving the point and the candidate count.
struct Reservoir {
    vec4 x1_w;
    vec4 n1_wSum;
    vec4 Lo_M;
};

layout(buffer_reference, scalar, buffer_reference_align = 16) buffer Reservoirs
{
    Reservoir r[];
};

// The solid-angle change of reusing sample s (seen from Q) at the point P; 0 when it cannot
// be reused.
float ReconnectionJacobian(vec3 P, vec3 Q, Reservoir s)
{
    vec3 n1 = s.n1_wSum.xyz;
    vec3 vc = P - s.x1_w.xyz;
    vec3 vq = Q - s.x1_w.xyz;
    float vc2 = dot(vc, vc);
    float vq2 = dot(vq, vq);
    if (vc2 < 1e-6 || vq2 < 1e-12) {
        return 0.0;
    }
    float cq = abs(dot(n1, vq)) * inversesqrt(vq2);
    if (!(cq >= 1e-6)) {
        return 0.0;
    }
    float cc = abs(dot(n1, vc)) * inversesqrt(vc2);
    return clamp(cc * vq2 / max(cq * vc2, 1e-6), 0.1, 10.0);
}

#if defined(ORV_STAGE_RGEN)
// ---- next-event estimation -----------------------------------------------------------

// Direct light at X (normal n, view V towards the viewer) from one light picked with r2 of
// `salt`, shadow-tested with an inline query against triangles (the shapes' boxes need a
// confirmation the query never gives, so they cast no shadow here). Scaled by the light count.
vec3 NextEventEstimation(FrameUniforms frame, uint64_t tlas, HitInfo hit, vec3 V, uint s0,
                         uint salt)
{
    if (frame.lightCount == 0u) {
        return vec3(0.0);
    }
    float u = UniformFrom(Pcg(Pcg(s0 + salt)));
    uint index = min(uint(u * float(frame.lightCount)), frame.lightCount - 1u);
    Light light = LightAt(frame, index);
    vec3 X = hit.position;
    vec3 n = hit.normal;
    vec3 L;
    vec3 E = light.color * light.intensity;
    float tMax = 1000.0;
    if (light.type == 0) {
        L = -normalize(light.direction);
    } else {
        vec3 D = light.position - X;
        float d = length(D);
        L = D / max(d, 1e-6);
        float attenuation = 1.0 / max(d * d, light.radius * light.radius);
        if (light.type == 2) {
            attenuation *= clamp((dot(-L, normalize(light.direction)) - light.spotOuterAngle) /
                                     max(light.spotInnerAngle - light.spotOuterAngle, 1e-4),
                                 0.0, 1.0);
        }
        E *= attenuation;
        // Occluders count only between the surface and the light, not beyond it.
        tMax = d;
    }
    float NL = dot(n, L);
    if (NL <= 0.0) {
        return vec3(0.0);
    }
    vec3 f = TracerBrdf(n, V, L, hit.baseColor, hit.metalness, hit.roughness);
    if (all(lessThanEqual(f, vec3(0.0)))) {
        return vec3(0.0);
    }
    rayQueryEXT query;
    rayQueryInitializeEXT(query, accelerationStructureEXT(tlas), gl_RayFlagsTerminateOnFirstHitEXT | gl_RayFlagsOpaqueEXT, 0xFF,
                          X + n * 0.01, 0.001, L, tMax);
    while (rayQueryProceedEXT(query)) {
    }
    if (rayQueryGetIntersectionTypeEXT(query, true) != gl_RayQueryCommittedIntersectionNoneEXT) {
        return vec3(0.0);
    }
    return f * NL * E * float(frame.lightCount);
}
#endif

#if defined(ORV_STAGE_RCHIT)
// ---- hit shading ---------------------------------------------------------------------

struct MeshTableEntry {
    uint64_t indices;
    uint64_t positions;
    uint64_t normals;
    uint64_t uvs;
    uint64_t tangents;
    uint64_t localTransform;
    uint materialId;
    uint _pad0;
    uint _pad1;
    uint _pad2;
};

layout(buffer_reference, scalar, buffer_reference_align = 16) readonly buffer MeshTable
{
    MeshTableEntry entries[];
};
layout(buffer_reference, scalar, buffer_reference_align = 4) readonly buffer IndexStream
{
    uint v[];
};
layout(buffer_reference, scalar, buffer_reference_align = 4) readonly buffer Vec3Stream
{
    vec3 v[];
};
layout(buffer_reference, scalar, buffer_reference_align = 4) readonly buffer Vec2Stream
{
    vec2 v[];
};
layout(buffer_reference, scalar, buffer_reference_align = 4) readonly buffer SdfHeaderWords
{
    uint numInstructions;
    uint materialId;
};

// An object-space normal in world space: through the inverse transpose of the
// object-to-world matrix, which is the transpose of world-to-object.
vec3 NormalToWorld(vec3 n)
{
    return normalize(n * mat3(gl_WorldToObjectEXT));
}

vec3 HitPosition()
{
    return gl_WorldRayOriginEXT + gl_WorldRayDirectionEXT * gl_HitTEXT;
}

// A triangle of the mesh-table entry at the instance's custom index, at barycentrics `bary`.
HitInfo ShadeTriangle(FrameUniforms frame, vec2 bary)
{
    HitInfo hit;
    hit.valid = true;
    hit.hitDistance = gl_HitTEXT;
    hit.position = HitPosition();
    MeshTableEntry e = MeshTable(frame.meshTable).entries[gl_InstanceCustomIndexEXT];
    IndexStream indices = IndexStream(e.indices);
    uint base = 3u * uint(gl_PrimitiveID);
    uvec3 tri = uvec3(indices.v[base], indices.v[base + 1u], indices.v[base + 2u]);
    vec3 w = vec3(1.0 - bary.x - bary.y, bary.x, bary.y);
    // The face's own normal, turned towards the ray's origin (a face without area: the way
    // back along the ray).
    Vec3Stream positions = Vec3Stream(e.positions);
    vec3 p0 = positions.v[tri.x];
    vec3 across = cross(positions.v[tri.y] - p0, positions.v[tri.z] - p0);
    vec3 face = dot(across, across) > 0.0 ? NormalToWorld(across) : -normalize(gl_WorldRayDirectionEXT);
    hit.faceNormal = dot(face, gl_WorldRayDirectionEXT) > 0.0 ? -face : face;
    vec3 normal = vec3(0.0);
    if (e.normals != 0ul) {
        Vec3Stream normals = Vec3Stream(e.normals);
        normal = normals.v[tri.x] * w.x + normals.v[tri.y] * w.y + normals.v[tri.z] * w.z;
    }
    // Without a normal stream the face shades itself.
    hit.normal = dot(normal, normal) > 1e-20 ? NormalToWorld(normal) : hit.faceNormal;
    vec2 uv = vec2(0.0);
    if (e.uvs != 0ul) {
        Vec2Stream uvs = Vec2Stream(e.uvs);
        uv = uvs.v[tri.x] * w.x + uvs.v[tri.y] * w.y + uvs.v[tri.z] * w.z;
    }
    ShadeMaterial(frame, e.materialId, uv, vec3(1.0), vec3(0.0, 0.2, 0.0), hit);
    return hit;
}

// A signed-distance-field shape at the instance's custom index (its header offset): the
// normal from central differences of the distance at the object-space hit point.
HitInfo ShadeSdf(FrameUniforms frame, uint64_t shapes)
{
    HitInfo hit;
    hit.valid = true;
    hit.hitDistance = gl_HitTEXT;
    hit.position = HitPosition();
    uint offset = uint(gl_InstanceCustomIndexEXT);
    vec3 p = gl_ObjectRayOriginEXT + gl_ObjectRayDirectionEXT * gl_HitTEXT;
    const float e = 0.001;
    vec3 gradient = vec3(SdfEvaluate(shapes, offset, p + vec3(e, 0, 0)) - SdfEvaluate(shapes, offset, p - vec3(e, 0, 0)),
                         SdfEvaluate(shapes, offset, p + vec3(0, e, 0)) - SdfEvaluate(shapes, offset, p - vec3(0, e, 0)),
                         SdfEvaluate(shapes, offset, p + vec3(0, 0, e)) - SdfEvaluate(shapes, offset, p - vec3(0, 0, e)));
    hit.normal = dot(gradient, gradient) > 0.0 ? NormalToWorld(gradient) : -normalize(gl_WorldRayDirectionEXT);
    hit.faceNormal = hit.normal;
    uint material = shapes != 0ul ? SdfHeaderWords(shapes + uint64_t(offset)).materialId : kNone;
    ShadeMaterial(frame, material, vec2(0.0), vec3(0.8), vec3(1.0, 0.15, 0.0), hit);
    return hit;
}
#endif

#if defined(ORV_STAGE_RINT)
// Reports the shape's surface inside its box (the instance's custom index is its header
// offset); hits closer than 0.01 past the box entry are ignored.
void IntersectSdf(uint64_t shapes)
{
    if (shapes == 0ul) {
        return;
    }
    float tHit;
    if (SdfIntersect(shapes, uint(gl_InstanceCustomIndexEXT), gl_ObjectRayOriginEXT, gl_ObjectRayDirectionEXT,
                     gl_RayTmaxEXT, 0.0001, 0.01, tHit)) {
        reportIntersectionEXT(tHit, 0u);
    }
}
#endif

#endif

// What every pass of the 3D renderer shares: the per-frame block, the light, material and
// sub-mesh records reached through device addresses, and the octahedral normal encoding.
#ifndef HALCYNE_FRAME_GLSL
#define HALCYNE_FRAME_GLSL

#extension GL_EXT_buffer_reference : require
#extension GL_EXT_scalar_block_layout : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require

const uint kNone = 0xFFFFFFFFu;
const float kPi = 3.14159265;

// One light, 68 bytes; the host writes it member by member through reflection.
layout(buffer_reference, scalar, buffer_reference_align = 4) readonly buffer Light
{
    int type; // 0 directional, 1 point, 2 spot
    vec3 position;
    float _pad0;
    vec3 direction;
    float _pad1;
    vec3 color;
    float _pad2;
    float intensity;
    float spotInnerAngle; // cosines, inner >= outer
    float spotOuterAngle;
    float radius;
};
const uint64_t kLightStride = 68ul;

// 344 bytes, filled by the host every rendered frame.
layout(buffer_reference, scalar, buffer_reference_align = 16) readonly buffer FrameUniforms
{
    mat4 viewProj;
    mat4 viewProjInverse;
    mat4 prevViewProj;
    mat4 prevViewProjInverse;
    vec3 eye;
    float _pad0;
    uvec4 mostImportantLightIndices; // kNone where unused
    Light lights;
    uint lightCount;
    uint _pad1;
    uint64_t meshTable;
    uint meshTableCount;
    uint _pad2;
    uint64_t materials;
    uint frameIndex;
    uint environmentMapId;
    float environmentIntensity;
    uint _pad3;
};

Light LightAt(FrameUniforms frame, uint index)
{
    return Light(uint64_t(frame.lights) + uint64_t(index) * kLightStride);
}

// A sub-mesh's placement within its mesh, and the matrix for its normals and tangents.
layout(buffer_reference, scalar, buffer_reference_align = 16) readonly buffer SubmeshData
{
    mat4 local;
    mat4 normal;
};

// One input of a material: a value and a bindless texture (x only; kNone for none).
struct MaterialChannel {
    vec4 value;
    uvec4 texture;
};

// One entry of the material table, 128 bytes.
layout(buffer_reference, scalar, buffer_reference_align = 16) readonly buffer Material
{
    MaterialChannel baseColor;
    MaterialChannel metalRough; // y roughness, z metalness
    MaterialChannel normal;
    MaterialChannel emissive;
};
const uint64_t kMaterialStride = 128ul;

Material MaterialAt(FrameUniforms frame, uint index)
{
    return Material(frame.materials + uint64_t(index) * kMaterialStride);
}

// The colour a surface reflects, from its base colour as the material holds it (value times
// texture): raised to the power 2.2. Every pass that lights a material's colour, seen directly
// or along a ray, converts it here and nowhere else.
vec3 LinearBaseColor(vec3 stored)
{
    return pow(max(stored, vec3(0.0)), vec3(2.2));
}

// Metalness (x) and roughness (y) of a metal/rough channel (y roughness, z metalness), each
// held to [0, 1] whatever the material says, in every pass alike.
vec2 MetalRoughness(vec3 metalRough)
{
    return clamp(metalRough.zy, 0.0, 1.0);
}

// -1 or +1, never 0: a zero component keeps its side of the octahedron.
vec2 SignNotZero(vec2 v)
{
    return vec2(v.x >= 0.0 ? 1.0 : -1.0, v.y >= 0.0 ? 1.0 : -1.0);
}

// Octahedral encoding of a unit vector, each component in [-1, 1]; the zero vector encodes
// as +Z.
vec2 EncodeOctahedral(vec3 n)
{
    vec2 p = n.xy / max(abs(n.x) + abs(n.y) + abs(n.z), 1e-20);
    if (n.z < 0.0) {
        p = (1.0 - abs(p.yx)) * SignNotZero(p);
    }
    return p;
}

vec3 DecodeOctahedral(vec2 p)
{
    vec3 n = vec3(p, 1.0 - abs(p.x) - abs(p.y));
    float t = max(-n.z, 0.0);
    n.xy -= SignNotZero(n.xy) * t;
    return normalize(n);
}

// Texture coordinate of a direction in an equirectangular map.
vec2 EquirectangularUV(vec3 d)
{
    return vec2(atan(d.z, d.x) * 0.15915494 + 0.5, acos(clamp(d.y, -1.0, 1.0)) * 0.31830987);
}

float Luminance(vec3 c)
{
    return dot(c, vec3(0.2126, 0.7152, 0.0722));
}

#endif

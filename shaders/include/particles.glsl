// The GPU records of a particle system (reached by device address), the integer hashes the
// particle programs draw random numbers and noise from, and the ordered keys of the bounds.
#ifndef ORV_PARTICLES_GLSL
#define ORV_PARTICLES_GLSL

#extension GL_EXT_scalar_block_layout : require
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require

struct Particle
{
    vec4 position; // xyz
    vec4 velocity; // xyz, per second
    float age;
    float lifetime;
    float unused0;
    float unused1;
};

struct EmitterData
{
    uint type; // 0 point, 1 primitive
    float rate;
    float maxAge;
    float maxAgeRandomness;
    vec4 data0;
    vec4 data1;
    vec4 data2;
};

struct AffectorData
{
    uint type; // 0 constant force, 1 curl noise, 2 dampen
    float _pad0;
    float _pad1;
    float _pad2;
    vec4 data0;
    vec4 data1;
    vec4 data2;
};

layout(buffer_reference, scalar, buffer_reference_align = 16) buffer ParticleBuffer
{
    Particle items[];
};

layout(buffer_reference, scalar, buffer_reference_align = 4) buffer IdBuffer
{
    uint ids[];
};

layout(buffer_reference, scalar, buffer_reference_align = 4) buffer SystemCounters
{
    uint curLiveCount;
    uint nextLiveCount;
    uint deadCount;
};

layout(buffer_reference, scalar, buffer_reference_align = 4) buffer DispatchArgs
{
    uint x;
    uint y;
    uint z;
};

layout(buffer_reference, scalar, buffer_reference_align = 4) buffer IndirectDrawCall
{
    uint vertexCount;
    uint instanceCount;
    uint firstVertex;
    uint firstInstance;
};

// Bounds as ordered keys; w is not used.
layout(buffer_reference, scalar, buffer_reference_align = 16) buffer AABB
{
    uint m_min[4];
    uint m_max[4];
};

layout(buffer_reference, scalar, buffer_reference_align = 16) buffer EmitterArray
{
    EmitterData items[];
};

layout(buffer_reference, scalar, buffer_reference_align = 16) buffer AffectorArray
{
    AffectorData items[];
};

layout(buffer_reference, scalar, buffer_reference_align = 4) buffer FloatArray
{
    float values[];
};

// pcg3d: each update uses the components already updated.
uvec3 Hash3(uvec3 v)
{
    v = v * 1664525u + 1013904223u;
    v.x += v.y * v.z;
    v.y += v.z * v.x;
    v.z += v.x * v.y;
    v ^= v >> 16u;
    v.x += v.y * v.z;
    v.y += v.z * v.x;
    v.z += v.x * v.y;
    return v;
}

// A PCG step with the RXS-M-XS output function.
uint Hash1(uint s)
{
    uint t = s * 747796405u + 2891336453u;
    uint w = ((t >> ((t >> 28u) + 4u)) ^ t) * 277803737u;
    return (w >> 22u) ^ w;
}

// [0, 1) from the low 24 bits.
float UnitFloat(uint h)
{
    return float(h & 0xFFFFFFu) * (1.0 / 16777216.0);
}

// Unsigned order of the keys is the float order.
uint OrderedKey(float f)
{
    uint b = floatBitsToUint(f);
    return (b & 0x80000000u) != 0u ? ~b : (b | 0x80000000u);
}

void WidenBounds(AABB aabb, vec3 p)
{
    for (int k = 0; k < 3; ++k) {
        uint key = OrderedKey(p[k]);
        atomicMin(aabb.m_min[k], key);
        atomicMax(aabb.m_max[k], key);
    }
}

#endif

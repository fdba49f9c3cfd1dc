#version 460
// Simulate: one invocation per entry of the current live list. Ages the particle, returns the
// dead (and, when the system was not registered this frame, every particle) to the dead stack,
// applies the affectors to the velocity, integrates the position and appends the survivor to
// the next live list, widening the bounds.
#extension GL_GOOGLE_include_directive : require
#include "particles.glsl"

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(push_constant, scalar) uniform PushConstants
{
    ParticleBuffer particles;
    IdBuffer curLiveIds;
    IdBuffer nextLiveIds;
    IdBuffer deadIds;
    SystemCounters counters;
    DispatchArgs indirect;
    AffectorArray affectors;
    AABB aabb;
    uint frameIndex;
    float dt;
    int forceKill;
    uint numAffectors;
} pc;

// Value noise on the integer grid: hashed corners blended with smoothstep weights.
float ValueNoise(vec3 q)
{
    vec3 c = floor(q);
    vec3 f = q - c;
    vec3 w = f * f * (3.0 - 2.0 * f);
    // Through int: a negative coordinate converted straight to uint is undefined (0 here).
    uvec3 base = uvec3(ivec3(c));
    float v[8];
    for (uint k = 0u; k < 8u; ++k) {
        uvec3 h = Hash3(base + uvec3(k & 1u, (k >> 1u) & 1u, (k >> 2u) & 1u));
        v[k] = UnitFloat(h.x ^ h.y ^ h.z);
    }
    float x00 = mix(v[0], v[1], w.x);
    float x10 = mix(v[2], v[3], w.x);
    float x01 = mix(v[4], v[5], w.x);
    float x11 = mix(v[6], v[7], w.x);
    return mix(mix(x00, x10, w.y), mix(x01, x11, w.y), w.z);
}

vec3 Potential(vec3 q)
{
    return vec3(ValueNoise(q), ValueNoise(q + vec3(31.416, 17.321, 4.669)), ValueNoise(q + vec3(7.853, 43.261, 23.131)));
}

// Curl of the potential by central differences (step 0.01, so the scale 1 / 0.02 = 50).
vec3 Curl(vec3 q)
{
    const float e = 0.01;
    vec3 dx = (Potential(q + vec3(e, 0.0, 0.0)) - Potential(q - vec3(e, 0.0, 0.0))) * 50.0;
    vec3 dy = (Potential(q + vec3(0.0, e, 0.0)) - Potential(q - vec3(0.0, e, 0.0))) * 50.0;
    vec3 dz = (Potential(q + vec3(0.0, 0.0, e)) - Potential(q - vec3(0.0, 0.0, e))) * 50.0;
    return vec3(dy.z - dz.y, dz.x - dx.z, dx.y - dy.x);
}

void PushDead(uint idx)
{
    pc.deadIds.ids[atomicAdd(pc.counters.deadCount, 1u)] = idx;
}

void main()
{
    uint i = gl_GlobalInvocationID.x;
    if (i >= pc.counters.curLiveCount) {
        return;
    }
    uint idx = pc.curLiveIds.ids[i];
    if (pc.forceKill != 0) {
        PushDead(idx);
        return;
    }
    Particle p = pc.particles.items[idx];
    p.age += pc.dt;
    if (p.age >= p.lifetime) {
        PushDead(idx);
        return;
    }

    vec3 velocity = p.velocity.xyz;
    uint count = min(256u, pc.numAffectors);
    for (uint j = 0u; j < count; ++j) {
        AffectorData a = pc.affectors.items[j];
        if (a.type == 0u) {
            velocity += a.data0.xyz * pc.dt;
        } else if (a.type == 1u) {
            velocity += Curl(p.position.xyz * a.data1.x + a.data0.xyz) * a.data1.y * pc.dt;
        } else if (a.type == 2u) {
            velocity *= 1.0 - a.data0.x * pc.dt;
        }
    }
    p.velocity.xyz = velocity;
    p.position += p.velocity * pc.dt;

    pc.nextLiveIds.ids[atomicAdd(pc.counters.nextLiveCount, 1u)] = idx;
    pc.particles.items[idx] = p;
    WidenBounds(pc.aabb, p.position.xyz);
}

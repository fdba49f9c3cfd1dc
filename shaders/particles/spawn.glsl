#version 460
// Spawn: one invocation per emitter. Emits rate + the carried-over fraction particles, each
// into an index popped from the dead stack and appended to the next live list; what the pool
// had no room for stays in the emitter's accumulator for the next frame.
#extension GL_GOOGLE_include_directive : require
#include "particles.glsl"

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(push_constant, scalar) uniform PushConstants
{
    ParticleBuffer particles;
    IdBuffer nextLiveIds;
    IdBuffer deadIds;
    SystemCounters counters;
    DispatchArgs indirect;
    EmitterArray emitters;
    FloatArray emitterStates;
    AABB aabb;
    float dt;
    uint numEmitters;
    uint frameIndex;
    float _pad0;
} pc;

const float kTwoPi = 6.28318530718;

// One random stream per invocation: scalar draws advance one word, vector draws all three.
float ScalarDraw(inout uvec3 s, int k)
{
    s[k] = Hash1(s[k]);
    return UnitFloat(s[k]);
}

vec3 VectorDraw(inout uvec3 s)
{
    s = Hash3(s);
    return vec3(UnitFloat(s.x), UnitFloat(s.y), UnitFloat(s.z));
}

vec3 Lerp(vec3 a, vec3 b, float t)
{
    return a + (b - a) * t;
}

vec3 CirclePoint(inout uvec3 s, float radius, bool onSurface)
{
    float a = kTwoPi * ScalarDraw(s, 0);
    float rho = onSurface ? 1.0 : sqrt(ScalarDraw(s, 0));
    return vec3(cos(a), 0.0, sin(a)) * rho * radius;
}

vec3 SpherePoint(inout uvec3 s, float radius, bool onSurface)
{
    vec3 g;
    for (int k = 0; k < 3; ++k) {
        float u1 = ScalarDraw(s, k);
        float u2 = ScalarDraw(s, k);
        g[k] = sqrt(-2.0 * log(max(u1, 0.000001))) * cos(kTwoPi * u2);
    }
    vec3 direction = dot(g, g) > 0.0 ? normalize(g) : vec3(0.0, 1.0, 0.0);
    float rho = onSurface ? 1.0 : pow(ScalarDraw(s, 0), 1.0 / 3.0);
    return direction * rho * radius;
}

// Uniform in the box of half extents h, or on its surface with a face chosen in proportion to
// its area.
vec3 BoxPoint(inout uvec3 s, vec3 h, bool onSurface)
{
    h = abs(h);
    vec3 area = vec3(h.y * h.z, h.x * h.z, h.x * h.y);
    float total = area.x + area.y + area.z;
    if (!onSurface || total <= 0.0) {
        return (2.0 * VectorDraw(s) - 1.0) * h;
    }
    float t = ScalarDraw(s, 0) * total;
    int axis = t < area.x ? 0 : (t < area.x + area.y ? 1 : 2);
    vec3 r = VectorDraw(s);
    vec3 p = (2.0 * r - 1.0) * h;
    p[axis] = r[axis] < 0.5 ? -h[axis] : h[axis];
    return p;
}

Particle Emit(EmitterData e, inout uvec3 s)
{
    Particle p;
    p.age = 0.0;
    p.lifetime = e.maxAge + (ScalarDraw(s, 0) - 0.5) * e.maxAgeRandomness;
    p.unused0 = 0.0;
    p.unused1 = 0.0;
    if (e.type == 0u) {
        p.position = vec4(e.data0.xyz, 0.0);
        p.velocity = vec4(Lerp(e.data1.xyz, 2.0 * VectorDraw(s) - 1.0, e.data1.w), 0.0);
        return p;
    }
    int shape = floatBitsToInt(e.data0.w);
    bool onSurface = floatBitsToInt(e.data1.w) != 0;
    vec3 offset = vec3(0.0); // unknown shapes emit from the centre
    if (shape == 0) {
        offset = CirclePoint(s, e.data1.x, onSurface);
    } else if (shape == 1) {
        offset = SpherePoint(s, e.data1.x, onSurface);
    } else if (shape == 2) {
        offset = BoxPoint(s, e.data1.xyz, onSurface);
    }
    // The offset is relative to the centre: the direction away from it.
    vec3 direction = dot(offset, offset) > 0.0 ? normalize(offset) : vec3(0.0);
    p.position = vec4(e.data0.xyz + offset, 0.0);
    p.velocity = vec4(Lerp(direction, 2.0 * VectorDraw(s) - 1.0, e.data2.y) * e.data2.x, 0.0);
    return p;
}

// An index from the top of the dead stack; false when the stack is empty.
bool PopDead(out uint idx)
{
    uint d = pc.counters.deadCount;
    while (d > 0u) {
        uint found = atomicCompSwap(pc.counters.deadCount, d, d - 1u);
        if (found == d) {
            idx = pc.deadIds.ids[d - 1u];
            return true;
        }
        d = found;
    }
    idx = 0u;
    return false;
}

void main()
{
    uint i = gl_GlobalInvocationID.x;
    if (i >= pc.numEmitters) {
        return;
    }
    EmitterData e = pc.emitters.items[i];
    if (e.type > 1u) {
        return; // no such emitter kind
    }
    float budget = e.rate + pc.emitterStates.values[i];
    uvec3 s = Hash3(uvec3(pc.frameIndex, i, 0u));
    while (budget >= 1.0) {
        budget -= 1.0;
        uint idx;
        if (!PopDead(idx)) {
            break;
        }
        pc.nextLiveIds.ids[atomicAdd(pc.counters.nextLiveCount, 1u)] = idx;
        Particle p = Emit(e, s);
        pc.particles.items[idx] = p;
        WidenBounds(pc.aabb, p.position.xyz);
    }
    pc.emitterStates.values[i] = budget;
}

/*
 * Reimplements on the CPU the particle programs' hashing, emission shapes and curl noise, so tests
 * can predict what the GPU writes. EmitReference seeds one Stream from Hash3 of (frameIndex,
 * index, 0) and calls Emit once for each whole unit of rate plus carry. Emit draws the lifetime
 * first, then either a point velocity or a shape offset from Circle, Sphere or Box, then a
 * randomised direction. Every later value depends on the order of these draws, so reordering any
 * call changes all following particles. CurlReference takes central differences of three
 * ValueNoiseReference channels.
 */
#include "render/ParticleReference.h"

#include <glm/geometric.hpp>

#include <bit>
#include <cmath>

namespace orv::render::test {

namespace {

constexpr float kTwoPi = 6.28318530718f;

// Three 32-bit states: Scalar(k) rehashes only component k with Hash1, while Vector rehashes all
// three together with Hash3, so mixing the two calls advances one shared state.
struct Stream {
    glm::uvec3 s;

    float Scalar(int k)
    {
        s[k] = Hash1(s[k]);
        return UnitFloat(s[k]);
    }
    glm::vec3 Vector()
    {
        s = Hash3(s);
        return {UnitFloat(s.x), UnitFloat(s.y), UnitFloat(s.z)};
    }
};

glm::vec3 Lerp(const glm::vec3& a, const glm::vec3& b, float t)
{
    return a + (b - a) * t;
}

// Samples a circle in the xz plane, drawing the angle and then the radius from component 0; the
// square root of a uniform value spreads points evenly over the disc's area, and a surface draw
// skips that second draw entirely.
glm::vec3 Circle(Stream& r, float radius, bool surface)
{
    const float a = kTwoPi * r.Scalar(0);
    const float rho = surface ? 1.0f : std::sqrt(r.Scalar(0));
    return glm::vec3(std::cos(a), 0.0f, std::sin(a)) * rho * radius;
}

// Normalising three Box-Muller gaussians (two draws per axis from component k) gives an even
// direction, and the cube root of a uniform value fills the ball evenly by volume; u1 is clamped
// so log never sees zero.
glm::vec3 Sphere(Stream& r, float radius, bool surface)
{
    glm::vec3 g;
    for (int k = 0; k < 3; ++k) {
        const float u1 = r.Scalar(k);
        const float u2 = r.Scalar(k);
        g[k] = std::sqrt(-2.0f * std::log(std::max(u1, 0.000001f))) * std::cos(kTwoPi * u2);
    }
    const float rho = surface ? 1.0f : std::pow(r.Scalar(0), 1.0f / 3.0f);
    return glm::normalize(g) * rho * radius;
}

// For a surface draw, a face pair is picked with weight equal to its area: half sizes (1, 2, 3)
// give areas (6, 3, 2) and total 11, so t below 6 chooses the x faces. A flat box (total 0) falls
// back to a volume draw.
glm::vec3 Box(Stream& r, glm::vec3 h, bool surface)
{
    h = glm::abs(h);
    const glm::vec3 area(h.y * h.z, h.x * h.z, h.x * h.y);
    const float total = area.x + area.y + area.z;
    if (!surface || total <= 0.0f) {
        return (2.0f * r.Vector() - 1.0f) * h;
    }
    const float t = r.Scalar(0) * total;
    const int axis = t < area.x ? 0 : (t < area.x + area.y ? 1 : 2);
    const glm::vec3 u = r.Vector();
    glm::vec3 p = (2.0f * u - 1.0f) * h;
    p[axis] = u[axis] < 0.5f ? -h[axis] : h[axis];
    return p;
}

particles::Particle Emit(const particles::EmitterData& e, Stream& r)
{
    particles::Particle p{};
    p.lifetime = e.maxAge + (r.Scalar(0) - 0.5f) * e.maxAgeRandomness;
    const glm::vec3 centre(e.data0);
    if (e.type == 0) {
        p.position = glm::vec4(centre, 0.0f);
        p.velocity = glm::vec4(Lerp(glm::vec3(e.data1), 2.0f * r.Vector() - 1.0f, e.data1.w), 0.0f);
        return p;
    }
    // The shape and surface flag are integers stored in the float bits of the w components; a
    // shape other than 0, 1 or 2 leaves the offset at zero.
    const int shape = std::bit_cast<std::int32_t>(e.data0.w);
    const bool surface = std::bit_cast<std::int32_t>(e.data1.w) != 0;
    glm::vec3 offset(0.0f);
    if (shape == 0) {
        offset = Circle(r, e.data1.x, surface);
    } else if (shape == 1) {
        offset = Sphere(r, e.data1.x, surface);
    } else if (shape == 2) {
        offset = Box(r, glm::vec3(e.data1), surface);
    }
    // A zero offset (radius 0, or an unknown shape) gives a zero direction instead of normalising
    // a zero vector; the blend toward a random vector is then scaled by data2.x.
    const glm::vec3 direction = glm::dot(offset, offset) > 0.0f ? glm::normalize(offset) : glm::vec3(0.0f);
    p.position = glm::vec4(centre + offset, 0.0f);
    p.velocity = glm::vec4(Lerp(direction, 2.0f * r.Vector() - 1.0f, e.data2.y) * e.data2.x, 0.0f);
    return p;
}

// Three channels of the same noise field, each read at a different fixed offset, so the components
// are not copies of one another.
glm::vec3 Potential(const glm::vec3& q)
{
    return {ValueNoiseReference(q), ValueNoiseReference(q + glm::vec3(31.416f, 17.321f, 4.669f)),
            ValueNoiseReference(q + glm::vec3(7.853f, 43.261f, 23.131f))};
}

float Mix(float a, float b, float t)
{
    return a * (1.0f - t) + b * t;
}

} // namespace

// All arithmetic is unsigned and wraps modulo 2^32; each component is mixed with the other two,
// both before and after the xor-shift.
glm::uvec3 Hash3(glm::uvec3 v)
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

// The shift amount depends on the top four bits of t, so it ranges from 4 to 19.
std::uint32_t Hash1(std::uint32_t s)
{
    const std::uint32_t t = s * 747796405u + 2891336453u;
    const std::uint32_t w = ((t >> ((t >> 28u) + 4u)) ^ t) * 277803737u;
    return (w >> 22u) ^ w;
}

// Keeps the low 24 bits, which a float holds exactly, giving [0, 1) in steps of 2^-24; 0xFFFFFF
// maps to 16777215/16777216, just below 1.
float UnitFloat(std::uint32_t h)
{
    return static_cast<float>(h & 0xFFFFFFu) * (1.0f / 16777216.0f);
}

// The loop spends whole units of rate + carried: 2.5 + 0.5 gives 3 particles, while 0.25 + 0 gives
// none. The leftover fraction is not returned.
std::vector<particles::Particle> EmitReference(const particles::EmitterData& emitter, std::uint32_t index,
                                               std::uint32_t frameIndex, float carried)
{
    Stream stream{Hash3(glm::uvec3(frameIndex, index, 0u))};
    std::vector<particles::Particle> out;
    for (float budget = emitter.rate + carried; budget >= 1.0f; budget -= 1.0f) {
        out.push_back(Emit(emitter, stream));
    }
    return out;
}

float ValueNoiseReference(const glm::vec3& q)
{
    const glm::vec3 c = glm::floor(q);
    const glm::vec3 f = q - c;
    // Smoothstep weights: f = 0.25 gives 0.15625 and f = 0.5 gives 0.5, with zero slope at both
    // cell edges.
    const glm::vec3 w = f * f * (3.0f - 2.0f * f);
    // Negative cell coordinates pass through ivec3 and wrap to large unsigned values, so cells on
    // both sides of zero still hash to distinct corners.
    const glm::uvec3 base{glm::ivec3(c)};
    float v[8];
    // Bit 0 of k selects x + 1, bit 1 selects y + 1 and bit 2 selects z + 1, so v[0..3] lie on the
    // lower z face and v[4..7] on the upper one.
    for (std::uint32_t k = 0; k < 8; ++k) {
        const glm::uvec3 h = Hash3(base + glm::uvec3(k & 1u, (k >> 1u) & 1u, (k >> 2u) & 1u));
        v[k] = UnitFloat(h.x ^ h.y ^ h.z);
    }
    const float y0 = Mix(Mix(v[0], v[1], w.x), Mix(v[2], v[3], w.x), w.y);
    const float y1 = Mix(Mix(v[4], v[5], w.x), Mix(v[6], v[7], w.x), w.y);
    return Mix(y0, y1, w.z);
}

// Central differences with step e: dividing by 2e = 0.02 is the multiplication by 50. The result
// is (dPz/dy - dPy/dz, dPx/dz - dPz/dx, dPy/dx - dPx/dy).
glm::vec3 CurlReference(const glm::vec3& q)
{
    const float e = 0.01f;
    const glm::vec3 dx = (Potential(q + glm::vec3(e, 0, 0)) - Potential(q - glm::vec3(e, 0, 0))) * 50.0f;
    const glm::vec3 dy = (Potential(q + glm::vec3(0, e, 0)) - Potential(q - glm::vec3(0, e, 0))) * 50.0f;
    const glm::vec3 dz = (Potential(q + glm::vec3(0, 0, e)) - Potential(q - glm::vec3(0, 0, e))) * 50.0f;
    return {dy.z - dz.y, dz.x - dx.z, dx.y - dy.x};
}

} // namespace orv::render::test

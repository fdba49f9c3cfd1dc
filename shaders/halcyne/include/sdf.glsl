// Signed-distance-field shapes on the GPU: the evaluator of a shape's instruction list and
// the ray march against its bounding box, shared by the SDF G-buffer pass and the
// intersection entries of the ray-tracing modules.
//
// The shape buffer is reached by its device address; a shape by the byte offset of its
// header, its instructions following the header. The list is in stack order: every operator
// after the records of both its operands (the renderer reorders the scene's lists so).
// Everything here is measured in the shape's object space.
#ifndef HALCYNE_SDF_GLSL
#define HALCYNE_SDF_GLSL

#extension GL_EXT_buffer_reference : require
#extension GL_EXT_scalar_block_layout : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require

// 48 bytes; the records follow.
layout(buffer_reference, scalar, buffer_reference_align = 16) readonly buffer SdfHeader
{
    uint numInstructions;
    uint materialId; // 0xFFFFFFFF: none
    uint _pad0;
    uint _pad1;
    vec4 aabbMin;
    vec4 aabbMax;
};

// 64 bytes: x the code, y the variant; then the operands of the code.
layout(buffer_reference, scalar, buffer_reference_align = 16) readonly buffer SdfInstruction
{
    uvec4 opcode;
    vec4 data0;
    vec4 data1;
    vec4 data2;
};

const uint kSdfSphere = 0x1011u;
const uint kSdfBox = 0x1012u;
const uint kSdfUnion = 0x1801u;
const uint kSdfIntersection = 0x1802u;
const uint kSdfDifference = 0x1803u;

const float kSdfFar = 1e38;            // an empty stack, an unknown code
const int kSdfStackSize = 16;          // values pushed past it are dropped
const uint kSdfMaxInstructions = 128u; // later records are ignored
const int kSdfMaxSteps = 256;
const float kSdfSqrtHalf = 0.70710677;
const float kSdfSqrtTwo = 1.4142135;

// Truncated remainder: takes the sign of x.
float SdfRem(float x, float y)
{
    return x - y * trunc(x / y);
}

vec2 SdfRotate45(vec2 p)
{
    return vec2(p.x + p.y, p.y - p.x) * kSdfSqrtHalf;
}

float SdfColumnRadius(float r, float n)
{
    return r * kSdfSqrtTwo / ((n - 1.0) * 2.0 + kSdfSqrtTwo);
}

// b the earlier operand, a the later one.
float SdfUnionOf(uint variant, float b, float a, float r, float n)
{
    if (variant == 1u) {
        return max(r, min(b, a)) - length(max(vec2(r - b, r - a), vec2(0.0)));
    }
    if (variant == 2u) {
        return min(min(b, a), (b - r + a) * kSdfSqrtHalf);
    }
    if (variant == 3u) {
        if (b < r && a < r) {
            float c = SdfColumnRadius(r, n);
            vec2 p = SdfRotate45(vec2(b, a));
            p.x = p.x - kSdfSqrtHalf * r + c * kSdfSqrtTwo;
            if (SdfRem(n, 2.0) == 1.0) {
                p.y += c;
            }
            p.y = SdfRem(p.y + c, 2.0 * c) - c;
            return min(min(min(length(p) - c, p.x), b), a);
        }
        return min(b, a);
    }
    if (variant == 4u) {
        float s = r / n;
        float u = a - r;
        return min(min(b, a), 0.5 * (u + b + abs(SdfRem(u - b + s, 2.0 * s) - s)));
    }
    return min(b, a);
}

// Intersection max(b, a) and difference max(b, -a) share their forms: m2 is -a or a.
float SdfCutOf(uint variant, float b, float m2, float r, float n)
{
    if (variant == 1u) {
        return min(-r, max(b, -m2)) + length(max(vec2(r + b, r - m2), vec2(0.0)));
    }
    if (variant == 2u) {
        return max(max(b, -m2), (b + r - m2) * kSdfSqrtHalf);
    }
    float m1 = -b;
    if (variant == 3u) {
        if (m1 < r && m2 < r) {
            float c = SdfColumnRadius(r, n);
            vec2 p = SdfRotate45(vec2(m1, m2));
            p.y += c;
            p.x = p.x - kSdfSqrtHalf * r - c * kSdfSqrtHalf;
            if (SdfRem(n, 2.0) == 1.0) {
                p.y += c;
            }
            p.y = SdfRem(p.y + c, 2.0 * c) - c;
            return -min(min(max(c - length(p), p.x), m1), m2);
        }
        return -min(m1, m2);
    }
    if (variant == 4u) {
        float s = r / n;
        float u = m2 - r;
        return -min(min(m1, m2), 0.5 * (u - b + abs(SdfRem(u + b + s, 2.0 * s) - s)));
    }
    return max(b, -m2);
}

// The signed distance of the shape at byte `offset` of the buffer at `shapes`, at the
// object-space point p: the value at the bottom of the evaluator's stack, far when the list
// leaves nothing there.
float SdfEvaluate(uint64_t shapes, uint offset, vec3 p)
{
    uint64_t at = shapes + uint64_t(offset);
    uint count = min(SdfHeader(at).numInstructions, kSdfMaxInstructions);
    float stack[kSdfStackSize];
    stack[0] = kSdfFar;
    int sp = 0;
    for (uint k = 0u; k < count; ++k) {
        SdfInstruction record = SdfInstruction(at + 48ul + 64ul * uint64_t(k));
        uvec2 code = record.opcode.xy;
        vec4 data0 = record.data0;
        float value = kSdfFar;
        bool push = true;
        if (code.x == kSdfSphere) {
            value = length(p - data0.xyz) - data0.w;
        } else if (code.x == kSdfBox) {
            vec3 q = abs(p - data0.xyz) - record.data1.xyz;
            value = length(max(q, vec3(0.0))) + min(max(q.x, max(q.y, q.z)), 0.0);
        } else if (code.x == kSdfUnion || code.x == kSdfIntersection || code.x == kSdfDifference) {
            float a = sp > 0 ? stack[--sp] : kSdfFar;
            float b = sp > 0 ? stack[--sp] : kSdfFar;
            float r = data0.x;
            float n = data0.y;
            push = code.y <= 4u;
            if (code.x == kSdfUnion) {
                value = SdfUnionOf(code.y, b, a, r, n);
            } else {
                value = SdfCutOf(code.y, b, code.x == kSdfIntersection ? -a : a, r, n);
            }
        }
        if (push && sp < kSdfStackSize) {
            stack[sp++] = value;
        }
    }
    return stack[0];
}

// The gradient direction of the shape at p (central differences of 0.001), not normalised.
vec3 SdfGradient(uint64_t shapes, uint offset, vec3 p)
{
    const float e = 0.001;
    float px = SdfEvaluate(shapes, offset, p + vec3(e, 0.0, 0.0));
    float nx = SdfEvaluate(shapes, offset, p - vec3(e, 0.0, 0.0));
    float py = SdfEvaluate(shapes, offset, p + vec3(0.0, e, 0.0));
    float ny = SdfEvaluate(shapes, offset, p - vec3(0.0, e, 0.0));
    float pz = SdfEvaluate(shapes, offset, p + vec3(0.0, 0.0, e));
    float nz = SdfEvaluate(shapes, offset, p - vec3(0.0, 0.0, e));
    return vec3(px - nx, py - ny, pz - nz);
}

// Entry and exit distances of the ray o + d t (d of unit length) through the shape's box;
// the entry is clamped at 0 (an origin inside the box starts there).
void SdfBoxSpan(uint64_t shapes, uint offset, vec3 o, vec3 d, out float tNear, out float tFar)
{
    SdfHeader header = SdfHeader(shapes + uint64_t(offset));
    vec3 inv = 1.0 / d;
    vec3 t1 = inv * (header.aabbMin.xyz - o);
    vec3 t2 = inv * (header.aabbMax.xyz - o);
    vec3 lo = min(t1, t2);
    vec3 hi = max(t1, t2);
    tNear = max(max(lo.x, max(lo.y, lo.z)), 0.0);
    tFar = min(hi.x, min(hi.y, hi.z));
}

// Sphere-traces from the box entry tNear along the unit direction d; true with the distance
// marched past tNear in `t` once the field is below `threshold` before reaching tEnd.
bool SdfMarch(uint64_t shapes, uint offset, vec3 o, vec3 d, float tNear, float tEnd, float threshold, out float t)
{
    t = 0.0;
    for (int step = 0; step < kSdfMaxSteps; ++step) {
        float dist = SdfEvaluate(shapes, offset, o + d * tNear + d * t);
        if (dist < threshold) {
            return true;
        }
        t += dist;
        if (t >= tEnd - tNear) {
            return false;
        }
    }
    return false;
}

// Marches the ray o + d t (object space, d not necessarily unit) against the shape; true with
// the distance along the ray in `tHit` when the shape is hit before `tMax`. `threshold` is the
// hit distance, `minHit` the distance from the ray's origin below which hits are ignored (a
// ray leaving a surface must not hit it again). It counts from the origin, not from the box
// entry: a shape that touches its box (a box primitive filling it) stays visible to rays
// from outside. tMax and tHit are in the ray's own parameter (what reportIntersectionEXT
// takes); threshold and minHit are object-space lengths, like the field itself. A minHit of
// 0 or less ignores nothing.
bool SdfIntersect(uint64_t shapes, uint offset, vec3 o, vec3 d, float tMax, float threshold, float minHit,
                  out float tHit)
{
    tHit = 0.0;
    float len = length(d);
    if (!(len > 0.0)) {
        return false;
    }
    vec3 u = d / len;
    float tNear;
    float tFar;
    SdfBoxSpan(shapes, offset, o, u, tNear, tFar);
    float tEnd = min(tFar, tMax * len);
    float t;
    if (!(tNear < tEnd) || !SdfMarch(shapes, offset, o, u, tNear, tEnd, threshold, t)) {
        return false;
    }
    if (minHit > 0.0 && tNear + t <= minHit) {
        return false;
    }
    tHit = (tNear + t) / len;
    return true;
}

#endif

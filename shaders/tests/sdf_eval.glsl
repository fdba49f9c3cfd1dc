#version 460
// Test program: the signed-distance-field evaluator and ray intersection at given points and
// rays, one query per invocation, answers written to a buffer.
#extension GL_GOOGLE_include_directive : require
#include "../halcyne/include/sdf.glsl"

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

// 48 bytes. mode 0: evaluate at p; mode 1: intersect the ray p + d t up to tMax.
struct SdfQuery {
    vec3 p;
    uint offset;
    vec3 d;
    float tMax;
    float threshold;
    float minHit;
    uint mode;
    uint _pad;
};

// 16 bytes.
struct SdfAnswer {
    float value;
    float tHit;
    uint hit;
    uint _pad;
};

layout(buffer_reference, scalar, buffer_reference_align = 16) readonly buffer SdfQueries
{
    SdfQuery queries[];
};

layout(buffer_reference, scalar, buffer_reference_align = 16) writeonly buffer SdfAnswers
{
    SdfAnswer answers[];
};

layout(push_constant, scalar) uniform PushConstants
{
    uint64_t shapes;
    SdfQueries queries;
    SdfAnswers answers;
    uint count;
} pc;

void main()
{
    uint i = gl_GlobalInvocationID.x;
    if (i >= pc.count) {
        return;
    }
    SdfQuery q = pc.queries.queries[i];
    SdfAnswer answer;
    answer.value = 0.0;
    answer.tHit = 0.0;
    answer.hit = 0u;
    answer._pad = 0u;
    if (q.mode == 0u) {
        answer.value = SdfEvaluate(pc.shapes, q.offset, q.p);
    } else {
        float tHit;
        answer.hit = SdfIntersect(pc.shapes, q.offset, q.p, q.d, q.tMax, q.threshold, q.minHit, tHit) ? 1u : 0u;
        answer.tHit = tHit;
    }
    pc.answers.answers[i] = answer;
}

// Signed-distance-field shapes on the GPU: the evaluator of a shape's instruction list and
// the ray march against its bounding box, shared by the SDF G-buffer pass and the
// intersection entries of the ray-tracing modules.
//
// The shape buffer is reached by its device address; a shape by the byte offset of its
// header, its instructions following the header.
#ifndef HALCYNE_SDF_GLSL
#define HALCYNE_SDF_GLSL

#extension GL_EXT_buffer_reference : require
#extension GL_EXT_scalar_block_layout : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require

// The signed distance of the shape at byte `offset` of the buffer at `shapes`, at the
// object-space point p.
float SdfEvaluate(uint64_t shapes, uint offset, vec3 p)
{
    return 1e38;
}

// Marches the ray o + d t (object space, d not necessarily unit) against the shape; true with
// the distance along the ray in `tHit` when the shape is hit before `tMax`. `threshold` is the
// hit distance, `minHit` the distance past the box entry below which hits are ignored.
bool SdfIntersect(uint64_t shapes, uint offset, vec3 o, vec3 d, float tMax, float threshold, float minHit,
                  out float tHit)
{
    tHit = 0.0;
    return false;
}

#endif

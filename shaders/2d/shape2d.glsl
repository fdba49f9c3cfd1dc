#version 460
// The 2D layer: every shape of the list evaluated at every pixel of the output and blended
// over it in order. Shapes are unit boxes and discs under an affine transform to a
// 1920 x 1080 canvas stretched over the output; images are spread over the unit shape, glyph
// atlases read as multi-channel signed distance fields.
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
#include "bindless.glsl"

layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

const uint kNoImage = 0xFFFFFFFFu;
const vec2 kCanvas = vec2(1920.0, 1080.0);

struct Shape {
    uint type;
    uint image;
    uint imageIsMsdf;
    float msdfScale;
    vec4 transform[3]; // rows
    vec4 color;
    vec2 uvOffset;
    vec2 uvScale;
};

layout(buffer_reference, scalar, buffer_reference_align = 16) readonly buffer ShapeList
{
    Shape items[];
};

layout(push_constant, scalar) uniform PushConstants
{
    ShapeList shapes;
    uint shapeCount;
    uint output_;
} pc;

// The inverse of the affine map whose rows are given, by cofactors.
mat3 InverseOf(vec4 row0, vec4 row1, vec4 row2)
{
    mat3 m = transpose(mat3(row0.xyz, row1.xyz, row2.xyz));
    return inverse(m);
}

float Median(vec3 t)
{
    return min(max(t.g, t.b), max(t.r, min(t.g, t.b)));
}

// The shape's colour at local point p with the given coverage, before blending.
vec4 ShapeColor(Shape shape, vec2 p, float unitSize)
{
    vec4 src = shape.color;
    if (shape.image == kNoImage) {
        return src;
    }
    vec2 half_ = 0.5 / vec2(textureSize(textures[nonuniformEXT(shape.image)], 0));
    vec2 uv = clamp((p + 0.5) * shape.uvScale + shape.uvOffset, shape.uvOffset + half_,
                    shape.uvOffset + shape.uvScale - half_);
    vec4 t = textureLod(textures[nonuniformEXT(shape.image)], uv, 0.0);
    if (shape.imageIsMsdf == 0u) {
        return src * t;
    }
    src.a *= clamp((Median(t.rgb) - 0.55) / unitSize + 0.55, 0.0, 1.0);
    return src;
}

void main()
{
    ivec2 pixel;
    if (!OutputPixel(pc.output_, pixel)) {
        return;
    }
    vec2 size = vec2(OutputSize(pc.output_));
    vec4 dst = imageLoad(storageTextures[pc.output_], pixel);
    vec2 q = (vec2(pixel) + 0.5) / size * kCanvas;
    for (uint i = 0u; i < pc.shapeCount; ++i) {
        Shape shape = pc.shapes.items[i];
        mat3 inv = InverseOf(shape.transform[0], shape.transform[1], shape.transform[2]);
        vec2 p = (inv * vec3(q, 1.0)).xy;
        float d;
        if (shape.type == 0u) {
            vec2 a = abs(p) - vec2(0.5);
            d = length(max(a, 0.0)) + min(max(a.x, a.y), 0.0);
        } else {
            d = length(p) - 0.5;
        }
        // One canvas unit in local units: the mean length of the inverse's first two rows.
        float unitSize = (length(vec2(inv[0][0], inv[1][0])) + length(vec2(inv[0][1], inv[1][1]))) * 0.5;
        float coverage = clamp(0.5 - d / unitSize, 0.0, 1.0);
        vec4 src = vec4(0.0);
        if (coverage > 0.0) {
            src = ShapeColor(shape, p, unitSize);
            src.a *= coverage;
        }
        float a = src.a + dst.a * (1.0 - src.a);
        if (a < 0.000001) {
            dst = vec4(0.0);
        } else {
            dst = vec4((src.rgb * src.a + dst.rgb * dst.a * (1.0 - src.a)) / a, a);
        }
    }
    imageStore(storageTextures[pc.output_], pixel, dst);
}

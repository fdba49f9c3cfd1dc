// What the raster G-buffer programs share: unit vectors that may be missing, the face normal
// from screen-space derivatives, and the fragment's writes to the colour targets.
#ifndef HALCYNE_GBUFFER_SURFACE_GLSL
#define HALCYNE_GBUFFER_SURFACE_GLSL

#include "frame.glsl"

// A unit vector, or zero for a vector without length (a missing stream reads as zeros).
vec3 NormalizeOrZero(vec3 v)
{
    float len = length(v);
    return len > 1e-20 ? v / len : vec3(0.0);
}

#ifdef ORV_STAGE_FRAG
layout(location = 0) out vec4 outRT0;
layout(location = 1) out vec4 outRT1;
layout(location = 2) out vec4 outRT2;
layout(location = 3) out vec2 outMotion;

// The unit normal of the rasterised face at this fragment, turned to the side of `normal`, or
// towards the eye when `normal` is zero or lies in the face. A face seen exactly edge on has no derivative normal:
// it gets the direction towards the eye, so the result is never zero.
vec3 FaceNormal(vec3 world, vec3 normal, vec3 eye)
{
    vec3 toEye = NormalizeOrZero(eye - world);
    vec3 face = NormalizeOrZero(cross(dFdx(world), dFdy(world)));
    if (face == vec3(0.0)) {
        face = toEye != vec3(0.0) ? toEye : vec3(0.0, 0.0, 1.0);
    }
    // A normal in the face's plane (a height-image normal without height, say) says nothing
    // of its side: the eye's side then.
    float facing = dot(face, normal);
    if (abs(facing) < 1e-4) {
        facing = dot(face, toEye);
    }
    return facing < 0.0 ? -face : face;
}

// The interpolated normal made unit, and the face's normal on its side. Without a normal (no
// normal stream, or normals without length) both are the face's.
void SurfaceNormals(vec3 interpolated, vec3 world, vec3 eye, out vec3 normal, out vec3 geometric)
{
    normal = NormalizeOrZero(interpolated);
    geometric = FaceNormal(world, normal, eye);
    if (normal == vec3(0.0)) {
        normal = geometric;
    }
}

// One fragment of the four colour targets; the motion is (current NDC xy - previous NDC xy)
// x 0.5, in texture-coordinate units.
void WriteGBuffer(vec3 baseColor, float metalness, vec3 normal, vec3 geometric, vec3 emissive, float roughness,
                  vec4 curClip, vec4 prevClip)
{
    outRT0 = vec4(baseColor, metalness);
    outRT1 = vec4(EncodeOctahedral(normal), EncodeOctahedral(geometric));
    outRT2 = vec4(emissive * 10.0, roughness);
    outMotion = (curClip.xy / curClip.w - prevClip.xy / prevClip.w) * 0.5;
}
#endif

#endif

// Helpers every lighting pass of the 3D renderer shares: world position from depth, the
// G-buffer's two normals, the tangent frame around a normal and the PCG random numbers.
#ifndef HALCYNE_LIGHTING_GLSL
#define HALCYNE_LIGHTING_GLSL

#include "frame.glsl"

// World position of a pixel centre: (u, v) = (pixel + 0.5) / size, z the "zbuffer" value
// (1 = background).
vec3 WorldPositionFromDepth(mat4 viewProjInverse, vec2 uv, float z)
{
    vec4 p = viewProjInverse * vec4(uv * 2.0 - 1.0, z, 1.0);
    return p.xyz / p.w;
}

vec3 WorldPositionFromDepth(FrameUniforms frame, vec2 uv, float z)
{
    return WorldPositionFromDepth(frame.viewProjInverse, uv, z);
}

// "gbuffer_rt1" holds the shading normal in xy and the geometric normal in zw.
vec3 ShadingNormal(vec4 rt1)
{
    return DecodeOctahedral(rt1.xy);
}

vec3 GeometricNormal(vec4 rt1)
{
    return DecodeOctahedral(rt1.zw);
}

// An orthonormal frame (b1, b2, n) around the unit normal n.
void TangentFrame(vec3 n, out vec3 b1, out vec3 b2)
{
    if (n.z < -0.99998057) {
        b1 = vec3(0.0, -1.0, 0.0);
        b2 = vec3(-1.0, 0.0, 0.0);
        return;
    }
    float a = 1.0 / (1.0 + n.z);
    float c = -n.x * n.y * a;
    b1 = vec3(1.0 - n.x * n.x * a, c, -n.x);
    b2 = vec3(c, 1.0 - n.y * n.y * a, -n.y);
}

uint Pcg(uint x)
{
    uint state = x * 747796405u + 2891336453u;
    uint word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
    return (word >> 22u) ^ word;
}

// A pixel's seed for one use; `salt` is fixed per use.
uint PixelSeed(uvec2 p, uint frameIndex, uint salt)
{
    return p.x * 1973u + p.y * 9277u + frameIndex * 26699u + salt;
}

// A uniform number in [0, 1) from a hash value.
float UniformFrom(uint r)
{
    return float(r) * 2.3283064e-10;
}

#endif

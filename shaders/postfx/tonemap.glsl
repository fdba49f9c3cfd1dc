#version 460
// Reinhard tone mapping per channel, keeps alpha.
#extension GL_GOOGLE_include_directive : require
#include "bindless.glsl"

layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(push_constant, scalar) uniform PushConstants
{
    uint input_;
    uint output_;
} pc;

void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(storageTextures[pc.output_]);
    if (p.x >= size.x || p.y >= size.y)
        return;
    vec4 c = texelFetch(textures[pc.input_], p, 0);
    imageStore(storageTextures[pc.output_], p, vec4(c.rgb / (c.rgb + 1.0), c.a));
}

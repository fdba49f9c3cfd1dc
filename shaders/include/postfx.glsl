// Shared frame of the single-pass post effects: one invocation per output pixel, images
// reached through the bindless table.
#ifndef ORV_POSTFX_GLSL
#define ORV_POSTFX_GLSL

#include "bindless.glsl"

// The input texel an output pixel reads. An output larger than the input repeats the
// input's last row and column: a fetch outside the image is undefined without robust access.
vec4 InputTexel(uint inputSlot, ivec2 p)
{
    return texelFetch(textures[inputSlot], min(p, textureSize(textures[inputSlot], 0) - 1), 0);
}

// Push constants of the effects that read one image and write another ("input", "output").
#define ORV_INPUT_OUTPUT_PUSH_CONSTANTS                     \
    layout(push_constant, scalar) uniform PushConstants     \
    {                                                       \
        uint input_;                                        \
        uint output_;                                       \
    } pc;

#endif

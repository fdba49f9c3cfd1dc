// Shared frame of the single-pass post effects: one invocation per output pixel, images
// reached through the bindless table.
#ifndef ORV_POSTFX_GLSL
#define ORV_POSTFX_GLSL

#include "bindless.glsl"

// The size of the image in the storage slot.
ivec2 OutputSize(uint outputSlot)
{
    return imageSize(storageTextures[outputSlot]);
}

// This invocation's pixel; false when it lies outside the output image.
bool OutputPixel(uint outputSlot, out ivec2 p)
{
    p = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = OutputSize(outputSlot);
    return p.x < size.x && p.y < size.y;
}

// Push constants of the effects that read one image and write another ("input", "output").
#define ORV_INPUT_OUTPUT_PUSH_CONSTANTS                     \
    layout(push_constant, scalar) uniform PushConstants     \
    {                                                       \
        uint input_;                                        \
        uint output_;                                       \
    } pc;

#endif

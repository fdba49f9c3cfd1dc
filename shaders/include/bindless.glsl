// The bindless table: every sampled image by slot at binding 0, every storage image by
// the same slot at binding 1 (formatless, so one declaration serves every format). 3D images
// are reached through the volume arrays, which alias the same two bindings: a slot is read
// through the array whose dimension matches its image.
#ifndef ORV_BINDLESS_GLSL
#define ORV_BINDLESS_GLSL

#extension GL_EXT_nonuniform_qualifier : require
#extension GL_EXT_scalar_block_layout : require
#extension GL_EXT_shader_image_load_formatted : require

layout(set = 0, binding = 0) uniform sampler2D textures[];
layout(set = 0, binding = 1) uniform image2D storageTextures[];
layout(set = 0, binding = 0) uniform sampler3D volumeTextures[];
layout(set = 0, binding = 1) uniform image3D storageVolumeTextures[];

#ifdef ORV_STAGE_COMP
// The size of the image in the storage slot.
ivec2 OutputSize(uint outputSlot)
{
    return imageSize(storageTextures[nonuniformEXT(outputSlot)]);
}

// This invocation's pixel; false when it lies outside the output image.
bool OutputPixel(uint outputSlot, out ivec2 p)
{
    p = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = OutputSize(outputSlot);
    return p.x < size.x && p.y < size.y;
}
#endif

#endif

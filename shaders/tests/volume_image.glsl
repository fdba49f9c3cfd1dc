#version 460
// Test program for 3D images in the bindless table. Mode 0 writes every texel p of the volume
// with (p, p.x + 10 p.y + 100 p.z); mode 1 loads the volume as a storage image and mode 2
// samples it at texel centres, both copying texel p to (p.x, p.y + height * p.z) of the 2D
// output.
#extension GL_GOOGLE_include_directive : require
#include "bindless.glsl"

layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

layout(push_constant, scalar) uniform PushConstants
{
    uint mode;
    uint volume;
    uint output_;
} pc;

void main()
{
    ivec3 p = ivec3(gl_GlobalInvocationID);
    ivec3 size;
    if (pc.mode == 2)
        size = textureSize(volumeTextures[nonuniformEXT(pc.volume)], 0);
    else
        size = imageSize(storageVolumeTextures[nonuniformEXT(pc.volume)]);
    if (any(greaterThanEqual(p, size)))
        return;
    if (pc.mode == 0) {
        imageStore(storageVolumeTextures[nonuniformEXT(pc.volume)], p, vec4(p, p.x + 10 * p.y + 100 * p.z));
        return;
    }
    vec4 value;
    if (pc.mode == 1)
        value = imageLoad(storageVolumeTextures[nonuniformEXT(pc.volume)], p);
    else
        value = textureLod(volumeTextures[nonuniformEXT(pc.volume)], (vec3(p) + 0.5) / vec3(size), 0.0);
    imageStore(storageTextures[nonuniformEXT(pc.output_)], ivec2(p.x, p.y + size.y * p.z), value);
}

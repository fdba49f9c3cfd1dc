// The terrain's patch records and height-image texels, for the programs that draw the terrain.
#ifndef ORV_TERRAIN_GLSL
#define ORV_TERRAIN_GLSL

#extension GL_EXT_scalar_block_layout : require

// One refined patch (40 bytes), written each frame by the host.
struct TerrainPatch
{
    vec2 worldOrigin;   // minimum x and z corner in world units
    vec2 worldSize;
    vec2 uvOffset;      // where the patch starts in its tile's height image
    vec2 uvScale;
    uint heightImageId; // bindless slot of the tile's height image
    uint _pad0;
};

// The unit normal of a height-image texel that stores its x and z in green and blue. Texels
// whose x and z reach past the unit circle (8-bit rounding, filtering between texels) get a
// y of 0 rather than the square root of a negative number.
vec3 TerrainNormal(float nx, float nz)
{
    return vec3(nx, sqrt(max(0.0, 1.0 - nx * nx - nz * nz)), nz);
}

#endif

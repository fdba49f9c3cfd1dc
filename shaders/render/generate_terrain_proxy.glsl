#version 460
// Terrain proxy mesh: one invocation per proxy vertex. The vertex lies on a regular grid over
// the terrain; its height is the red channel of the tile image under it.
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
#include "bindless.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(buffer_reference, scalar, buffer_reference_align = 4) readonly buffer TileSlots
{
    uint slots[];
};

layout(buffer_reference, scalar, buffer_reference_align = 4) writeonly buffer ProxyVertices
{
    vec3 positions[];
};

layout(push_constant, scalar) uniform PushConstants
{
    uint64_t heightmapIds; // bindless slot of every tile image, row-major
    uint64_t vertexBuffer;
    uvec2 vertexCount;
    uvec2 tileCount;
    vec2 terrainOrigin;
    vec2 terrainSize;
} pc;

void main()
{
    uvec2 v = gl_GlobalInvocationID.xy;
    if (v.x >= pc.vertexCount.x || v.y >= pc.vertexCount.y)
        return;

    // The vertex's place in tile units is v * tileCount / cells. Kept as an exact fraction so
    // that grids whose cells do not divide evenly among the tiles still sample each tile at
    // the vertex's own position (the host keeps v * tileCount within 32 bits).
    uvec2 cells = pc.vertexCount - 1u;
    uvec2 scaled = v * pc.tileCount;
    uvec2 tileId = min(scaled / cells, pc.tileCount - 1u);
    vec2 tileUv = vec2(scaled - tileId * cells) / vec2(cells);

    vec2 world = pc.terrainOrigin + vec2(v) / vec2(cells) * pc.terrainSize;
    uint slot = TileSlots(pc.heightmapIds).slots[tileId.y * pc.tileCount.x + tileId.x];
    float height = textureLod(textures[nonuniformEXT(slot)], tileUv, 0.0).r;
    ProxyVertices(pc.vertexBuffer).positions[v.y * pc.vertexCount.x + v.x] = vec3(world.x, height, world.y);
}

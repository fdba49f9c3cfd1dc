#version 460
// Test program for reflection: scalar-layout push constants with pointer members, stored
// matrices, a self-referential record, plain matrices, arrays and layout suffixes, and two
// storage buffers sharing one record type. It computes nothing of interest.
#extension GL_EXT_scalar_block_layout : require
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
layout(local_size_x = 1) in;

struct _MatrixStorage_float4x4_ColMajornatural
{
    vec4 data[4];
};

struct _Array_natural_MatrixStorage8
{
    _MatrixStorage_float4x4_ColMajornatural data[8];
};

struct Settings_std140_natural
{
    float exposure;
    uint flags;
};

layout(buffer_reference, scalar) buffer Light_natural
{
    vec3 position;        // 0
    uint type;            // 12
    vec3 direction;       // 16
    float spotInnerAngle; // 28
    float spotOuterAngle; // 32
    vec3 color;           // 36
    float intensity;      // 48
    vec3 _pad0;           // 52
    float radius;         // 64
};

layout(buffer_reference) buffer Node_natural;
layout(buffer_reference, scalar) buffer Node_natural
{
    uint value;
    Node_natural next;
};

layout(buffer_reference, scalar) buffer FrameUniforms_natural
{
    _MatrixStorage_float4x4_ColMajornatural viewProj; // 0
    _Array_natural_MatrixStorage8 cascades;           // 64
    Light_natural lights;                             // 576
    uint lightCount;                                  // 584
    mat4 plainMatrix;                                 // 588
    mat3x4 wideMatrix;                                // 652: three columns of four rows
    Settings_std140_natural settings;                 // 700
};

struct Particle_natural
{
    vec3 position;
    float age;
};

layout(set = 0, binding = 3, scalar) buffer ParticlesB
{
    Particle_natural items[];
} particlesB;

layout(set = 0, binding = 2, scalar) buffer ParticlesA_std430
{
    uint countA;
    Particle_natural items[];
} particlesA;

layout(push_constant, scalar) uniform PushConstants_std430
{
    FrameUniforms_natural frame; // 0
    Node_natural list;           // 8
    uint64_t rawAddress;         // 16
    vec3 tint;                   // 24
    uint output_;                // 36, "output" after the build's rename
    ivec2 cell;                  // 40
    float weights[3];            // 48
} pc;

void main()
{
    FrameUniforms_natural frame = pc.frame;
    float sum = frame.viewProj.data[0].x + frame.cascades.data[7].data[3].w + frame.plainMatrix[1][2] +
                frame.wideMatrix[2][3] + frame.settings.exposure + float(frame.settings.flags) +
                frame.lights.radius + frame.lights.intensity + float(frame.lightCount);
    uint n = pc.list.value + pc.list.next.value + uint(pc.rawAddress) + pc.output_ + uint(pc.cell.x);
    sum += pc.tint.x + pc.weights[2];
    particlesA.items[particlesA.countA].age = sum + float(n);
    particlesB.items[0].position = particlesA.items[0].position;
}

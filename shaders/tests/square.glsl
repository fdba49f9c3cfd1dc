#version 460
// Test program: squares the index of every invocation into a storage buffer. The buffer
// sits in set 1 so that set 0 stays free for the bindless table.
layout(local_size_x = 64) in;

layout(set = 1, binding = 0, std430) buffer Results
{
    uint values[];
} results;

layout(push_constant, std430) uniform PushConstants
{
    uint count;
} pc;

void main()
{
    uint i = gl_GlobalInvocationID.x;
    if (i < pc.count)
        results.values[i] = i * i;
}

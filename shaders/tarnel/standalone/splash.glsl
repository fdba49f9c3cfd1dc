#version 460
// The splash picture stretched over the whole framebuffer; alpha is dropped.
#extension GL_GOOGLE_include_directive : require
#include "bindless.glsl"

layout(push_constant, scalar) uniform PushConstants
{
    uint textureId;
} pc;

#ifdef ORV_STAGE_VERT
layout(location = 0) in vec2 inPosition;
layout(location = 1) in vec2 inTexCoord;
layout(location = 0) out vec2 outTexCoord;

void main()
{
    gl_Position = vec4(inPosition, 0.0, 1.0);
    outTexCoord = inTexCoord;
}
#endif

#ifdef ORV_STAGE_FRAG
layout(location = 0) in vec2 texCoord;
layout(location = 0) out vec4 outColor;

void main()
{
    vec3 c = texture(textures[pc.textureId], texCoord).rgb;
    outColor = vec4(pow(max(c, vec3(0.0)), vec3(2.2)), 1.0);
}
#endif

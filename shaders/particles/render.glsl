#version 460
// The particle draw of weighted blended transparency: every live particle of one system as a
// camera-facing sprite (six vertices per instance), tested against the scene depth without
// writing it, softened where it meets the scene, and accumulated into two targets: weighted
// colour and weight, and revealage (product of 1 - alpha) with the additive share.
//
// Every division by a user setting is guarded (fade-in and fade-out lengths, lifetime, sprite
// sheet size, feathering, half size): a zero there must not turn a weight into NaN, which
// additive blending would spread over the whole accumulation.
#extension GL_GOOGLE_include_directive : require
#include "bindless.glsl"
#include "particles.glsl"

const uint kNoTexture = 0xFFFFFFFFu;

// 272 bytes, written by the particle registry once per frame and system.
layout(buffer_reference, scalar, buffer_reference_align = 16) readonly buffer ParticleRenderData
{
    mat4 view;
    mat4 proj;
    mat4 model;
    vec4 factor; // tint rgb, alpha factor
    vec4 alphaCurve; // fade-in length, fade-out length, fade-in exponent, fade-out exponent
    float size;
    uint textureId;
    uvec2 spritesheetSize;
    float spritesheetStartFrameRandomization;
    float spritesheetAnimationSpeed;
    float rotation;
    float rotationRandomization;
    float angularVelocity;
    float angularVelocityRandomization;
    float oitFeatherStart;
    int emissiveOnly;
};

layout(push_constant, scalar) uniform PushConstants
{
    ParticleBuffer particles;
    IdBuffer particleIndices;
    ParticleRenderData renderData;
    uint zbuffer; // "zbuffer_r32"
} pc;

// Columns and rows of the sheet; less than one counts as one.
uvec2 SheetSize(ParticleRenderData rd)
{
    return max(rd.spritesheetSize, uvec2(1u));
}

#if defined(ORV_ENTRY_vs_main)
layout(location = 0) out vec2 outUV;
layout(location = 1) out float outAge;
layout(location = 2) out float outT;
layout(location = 3) out float outViewZ;

const vec2 kCorners[6] = vec2[](vec2(-1.0, -1.0), vec2(-1.0, 1.0), vec2(1.0, 1.0), vec2(-1.0, -1.0), vec2(1.0, 1.0),
                                vec2(1.0, -1.0));

void main()
{
    ParticleRenderData rd = pc.renderData;
    uint id = pc.particleIndices.ids[gl_InstanceIndex - gl_BaseInstance];
    Particle p = pc.particles.items[id];
    vec2 corner = kCorners[(gl_VertexIndex - gl_BaseVertex) % 6];

    uint h1 = Hash1(id);
    uint h2 = Hash1(h1);
    float angle = rd.rotation + float(h2 & 0xFFFFFFu) * 5.9604645e-8 * rd.rotationRandomization +
                  (rd.angularVelocity + (float(h1 & 0xFFFFFFu) * 5.9604645e-8 * 2.0 - 1.0) *
                                            rd.angularVelocityRandomization) * p.age;

    vec4 viewPos = rd.view * rd.model * vec4(p.position.xyz, 1.0);
    vec2 spriteSize = vec2(rd.size);
    if (rd.textureId != kNoTexture) {
        vec2 cell = vec2(textureSize(textures[nonuniformEXT(rd.textureId)], 0)) / vec2(SheetSize(rd));
        float ratio = cell.x / max(cell.y, 1e-6);
        if (ratio < 1.0) {
            spriteSize.x *= ratio;
        } else {
            spriteSize.y /= ratio;
        }
    }
    vec2 o = corner * spriteSize;
    float c = cos(angle);
    float s = sin(angle);
    viewPos.xy += vec2(o.x * c - o.y * s, o.x * s + o.y * c);
    gl_Position = rd.proj * viewPos;

    outUV = vec2(corner.x, -corner.y) * 0.5 + 0.5;
    outAge = p.age;
    // No lifetime: the particle is at its end.
    outT = p.lifetime > 0.0 ? p.age / p.lifetime : 1.0;
    outViewZ = viewPos.z;
}
#endif

#if defined(ORV_ENTRY_fs_main)
layout(location = 0) in vec2 inUV;
layout(location = 1) in float inAge;
layout(location = 2) in float inT;
layout(location = 3) in float inViewZ;

layout(location = 0) out vec4 outAccumulation;
layout(location = 1) out vec4 outRevealage;

// clamp(base, 0, 1) raised to e; 0 to a power of 0 or less (undefined for pow) is 1.
float UnitPow(float base, float e)
{
    base = clamp(base, 0.0, 1.0);
    if (base <= 0.0) {
        return e > 0.0 ? 0.0 : 1.0;
    }
    return pow(base, e);
}

// min(fade-in, fade-out) of the normalised age t. A length of 0 or less means no fade on that
// side: fully visible from birth, and until the end of life.
float LifeCurve(vec4 curve, float t)
{
    float fadeIn = curve.x > 0.0 ? UnitPow(t / curve.x, curve.z) : 1.0;
    float fadeOut = curve.y > 0.0 ? UnitPow((1.0 - t) / curve.y, curve.w) : (t < 1.0 ? 1.0 : 0.0);
    return clamp(min(fadeIn, fadeOut), 0.0, 1.0);
}

vec2 SheetCell(float frame, vec2 sheet)
{
    return vec2(mod(frame, sheet.x), floor(frame / sheet.x));
}

// The sprite sheet at the particle's age: a blend of the current and the next cell, never
// past the last one.
vec4 SpriteTexel(ParticleRenderData rd)
{
    vec2 sheet = vec2(SheetSize(rd));
    float frame = max(min(inAge * rd.spritesheetAnimationSpeed, sheet.x * sheet.y - 1.001), 0.0);
    float f0 = floor(frame);
    float f1 = f0 + 1.0;
    vec4 a = texture(textures[nonuniformEXT(rd.textureId)], (SheetCell(f0, sheet) + inUV) / sheet);
    vec4 b = texture(textures[nonuniformEXT(rd.textureId)], (SheetCell(f1, sheet) + inUV) / sheet);
    vec4 tex = mix(a, b, clamp(frame - f0, 0.0, 1.0));
    tex.rgb = pow(max(tex.rgb, vec3(0.0)), vec3(2.2));
    return tex;
}

void main()
{
    ParticleRenderData rd = pc.renderData;
    bool emissiveOnly = rd.emissiveOnly != 0;
    vec4 tex = rd.textureId != kNoTexture ? SpriteTexel(rd) : vec4(1.0);
    vec4 colour = tex * vec4(pow(max(rd.factor.rgb, vec3(0.0)), vec3(2.2)), 1.0);
    float a = clamp(colour.a * (emissiveOnly ? 1.0 : rd.factor.a), 0.0, 1.0);
    a *= LifeCurve(rd.alphaCurve, inT);

    // Soft edge: fade out over half the sprite's size in front of the scene.
    float d = texelFetch(textures[nonuniformEXT(pc.zbuffer)], ivec2(gl_FragCoord.xy), 0).r;
    float sceneZ = rd.proj[3].z / (d * rd.proj[2].w - rd.proj[2].z);
    a *= clamp(abs((sceneZ - inViewZ) / max(rd.size * 0.5, 1e-4)), 0.0, 1.0);

    vec3 emission = emissiveOnly ? colour.rgb * rd.factor.a * a : vec3(0.0);
    vec3 diffuse = emissiveOnly ? vec3(0.0) : colour.rgb;

    float b = 1.0 - clamp(1.0016694 - 0.5008347 / inViewZ, 0.0, 1.0);
    float e = dot(emission, vec3(0.2126, 0.7152, 0.0722));
    float coverage = clamp(a * 3.0 + clamp(e, 0.0, 1.0) / max(rd.oitFeatherStart, 1e-4), 0.0, 1.0);
    float w = min(10000.0 * b * b * b + 5.0, 20.0) * coverage * coverage * coverage;

    outAccumulation = vec4(min(diffuse + emission, vec3(1000.0)) * w, w);
    outRevealage = vec4(emissiveOnly ? 0.0 : a, 0.0, 0.0, clamp(e * 10.0, 0.0, 1.0));
}
#endif

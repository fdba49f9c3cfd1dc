#version 460
// Fast approximate anti-aliasing, first (whitepaper) form. The outermost row and column on
// each side have too few neighbours: they get the input colour unchanged (alpha 1).
#extension GL_GOOGLE_include_directive : require
#include "postfx.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(push_constant, scalar) uniform PushConstants
{
    vec4 SourceSize;
    vec4 OutputSize;
    uint input_;
    uint output_;
} pc;

float Luma(vec3 rgb)
{
    return rgb.g * 1.9632108 + rgb.r;
}

vec3 Sample(vec2 uv)
{
    return textureLod(textures[pc.input_], uv, 0.0).rgb;
}

#define SAMPLE_AT(pos, offset) textureLodOffset(textures[pc.input_], pos, 0.0, offset).rgb

void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    ivec2 outSize = OutputSize(pc.output_);
    if (p.x >= outSize.x || p.y >= outSize.y)
        return;
    ivec2 inSize = textureSize(textures[pc.input_], 0);
    if (p.x + 1 >= inSize.x || p.x == 0 || p.y + 1 >= inSize.y || p.y == 0) {
        vec3 c = InputTexel(pc.input_, p).rgb;
        imageStore(storageTextures[pc.output_], p, vec4(c, 1.0));
        return;
    }

    vec2 rcpS = vec2(1.0) / vec2(inSize);
    vec2 pos = (vec2(p) + 0.5) / vec2(outSize);

    vec3 rgbN = SAMPLE_AT(pos, ivec2(0, -1));
    vec3 rgbW = SAMPLE_AT(pos, ivec2(-1, 0));
    vec3 rgbM = SAMPLE_AT(pos, ivec2(0, 0));
    vec3 rgbE = SAMPLE_AT(pos, ivec2(1, 0));
    vec3 rgbS = SAMPLE_AT(pos, ivec2(0, 1));
    float lumaN = Luma(rgbN);
    float lumaW = Luma(rgbW);
    float lumaM = Luma(rgbM);
    float lumaE = Luma(rgbE);
    float lumaS = Luma(rgbS);

    float rangeMin = min(lumaM, min(min(lumaN, lumaW), min(lumaS, lumaE)));
    float rangeMax = max(lumaM, max(max(lumaN, lumaW), max(lumaS, lumaE)));
    float range = rangeMax - rangeMin;
    if (range < max(1.0 / 24.0, rangeMax * (1.0 / 8.0))) {
        imageStore(storageTextures[pc.output_], p, vec4(rgbM, 1.0));
        return;
    }

    float lumaL = (lumaN + lumaW + lumaE + lumaS) * 0.25;
    float blendL = min(0.75, max(0.0, abs(lumaL - lumaM) / range - 0.25) * (4.0 / 3.0));

    vec3 rgbNW = SAMPLE_AT(pos, ivec2(-1, -1));
    vec3 rgbNE = SAMPLE_AT(pos, ivec2(1, -1));
    vec3 rgbSW = SAMPLE_AT(pos, ivec2(-1, 1));
    vec3 rgbSE = SAMPLE_AT(pos, ivec2(1, 1));
    vec3 rgbL = (rgbN + rgbW + rgbM + rgbE + rgbS + rgbNW + rgbNE + rgbSW + rgbSE) * (1.0 / 9.0);
    float lumaNW = Luma(rgbNW);
    float lumaNE = Luma(rgbNE);
    float lumaSW = Luma(rgbSW);
    float lumaSE = Luma(rgbSE);

    float edgeVert = abs(0.25 * lumaNW - 0.5 * lumaN + 0.25 * lumaNE) +
                     abs(0.5 * lumaW - lumaM + 0.5 * lumaE) +
                     abs(0.25 * lumaSW - 0.5 * lumaS + 0.25 * lumaSE);
    float edgeHorz = abs(0.25 * lumaNW - 0.5 * lumaW + 0.25 * lumaSW) +
                     abs(0.5 * lumaN - lumaM + 0.5 * lumaS) +
                     abs(0.25 * lumaNE - 0.5 * lumaE + 0.25 * lumaSE);
    bool horzSpan = edgeHorz >= edgeVert;

    float lengthSign = horzSpan ? -rcpS.y : -rcpS.x;
    float first = horzSpan ? lumaN : lumaW;
    float second = horzSpan ? lumaS : lumaE;
    float gradientN = abs(first - lumaM);
    float gradientS = abs(second - lumaM);
    float chosen = first;
    if (gradientN < gradientS) {
        chosen = second;
        lengthSign = -lengthSign;
        gradientN = gradientS;
    }
    float lumaEdge = (chosen + lumaM) * 0.5;
    gradientN *= 0.25;

    vec2 posN = pos;
    if (horzSpan)
        posN.y += lengthSign * 0.5;
    else
        posN.x += lengthSign * 0.5;
    vec2 offNP = horzSpan ? vec2(rcpS.x, 0.0) : vec2(0.0, rcpS.y);
    vec2 posP = posN + offNP;
    posN -= offNP;

    float lumaEndN = lumaEdge;
    float lumaEndP = lumaEdge;
    bool doneN = false;
    bool doneP = false;
    for (int i = 0; i < 32; ++i) {
        if (!doneN)
            lumaEndN = Luma(Sample(posN));
        if (!doneP)
            lumaEndP = Luma(Sample(posP));
        doneN = doneN || abs(lumaEndN - lumaEdge) >= gradientN;
        doneP = doneP || abs(lumaEndP - lumaEdge) >= gradientN;
        if (doneN && doneP)
            break;
        if (!doneN)
            posN -= offNP;
        if (!doneP)
            posP += offNP;
    }

    float dstN = horzSpan ? pos.x - posN.x : pos.y - posN.y;
    float dstP = horzSpan ? posP.x - pos.x : posP.y - pos.y;
    bool directionN = dstN < dstP;
    float lumaEnd = directionN ? lumaEndN : lumaEndP;
    if (((lumaM - lumaEdge) < 0.0) == ((lumaEnd - lumaEdge) < 0.0))
        lengthSign = 0.0;

    float subPixelOffset = (0.5 - min(dstN, dstP) / (dstN + dstP)) * lengthSign;
    vec2 posF = pos;
    if (horzSpan)
        posF.y += subPixelOffset;
    else
        posF.x += subPixelOffset;
    vec3 rgbF = Sample(posF);
    imageStore(storageTextures[pc.output_], p, vec4(rgbF + (rgbL - rgbF) * blendL, 1.0));
}

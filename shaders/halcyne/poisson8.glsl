#version 460
// Denoiser pre-blur: eight rotated Poisson taps around each pixel, scaled by the square of the
// roughness (a radius of 30 pixels for diffuse light).
#extension GL_GOOGLE_include_directive : require
#include "bindless.glsl"
#include "include/denoise.glsl"

layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(push_constant, scalar) uniform PushConstants
{
    FrameUniforms frameUniforms;
    uint rt1;
    uint rt2; // kNone: roughness 1
    uint zbuffer;
    uint input_;
    uint output_;
} pc;

const vec2 kPoisson8[8] = vec2[](vec2(-0.4706069, -0.4427112), vec2(-0.9057375, 0.3003471),
                                 vec2(-0.3487388, 0.403788), vec2(0.1023042, 0.6439373), vec2(0.5699277, 0.351375),
                                 vec2(0.2939128, -0.1131226), vec2(0.7836658, -0.4208784), vec2(0.156412, -0.819899));

void main()
{
    ivec2 p;
    if (!OutputPixel(pc.output_, p)) {
        return;
    }
    FrameUniforms frame = pc.frameUniforms;
    vec2 size = vec2(OutputSize(pc.output_));
    float roughness = BlurRoughness(pc.rt2, p);
    float angle = KernelAngle(vec2(p), size, frame.frameIndex);
    Blur b = BeginBlur(frame, pc.rt1, pc.zbuffer, pc.input_, p, size);
    for (int i = 0; i < 8; ++i) {
        AddTap(b, vec2(p) + Rotate(kPoisson8[i] * roughness * roughness * 30.0, angle));
    }
    imageStore(storageTextures[nonuniformEXT(pc.output_)], p, EndBlur(b));
}

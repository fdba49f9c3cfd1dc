#version 460
// Denoiser recurrent blur and post-blur: 32 rotated Poisson taps whose radius shrinks with the
// history length and, given a comparator, with how little the previous blur changed the pixel.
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
    uint comparator; // kNone: none
    uint input_;
    uint output_;
} pc;

const vec2 kPoisson32[32] = vec2[](
    vec2(0.0909978, -0.2195708), vec2(0.7326759, 0.2964521), vec2(-0.3273667, 0.3164062),
    vec2(-0.0207727, 0.125641), vec2(-0.77583, 0.2664144), vec2(-0.2655385, -0.1434109), vec2(0.2472504, 0.9550595),
    vec2(-0.5436071, -0.7147064), vec2(-0.0118201, -0.8699148), vec2(-0.5983264, -0.0472716),
    vec2(-0.9120571, -0.2809271), vec2(0.5853291, -0.6277079), vec2(-0.0731035, 0.4813855),
    vec2(-0.4412894, 0.6239612), vec2(0.2393027, 0.2993877), vec2(0.7124642, -0.0099708), vec2(0.162178, -0.5763778),
    vec2(-0.5339023, -0.4089667), vec2(-0.0609316, 0.8015664), vec2(0.4085645, 0.6569987),
    vec2(0.9382107, -0.269127), vec2(-0.170835, -0.5527181), vec2(0.4705884, -0.2801042),
    vec2(0.3425482, -0.9052585), vec2(-0.8039529, -0.5619512), vec2(0.3398675, -0.0001004),
    vec2(-0.3194636, -0.9238159), vec2(0.7430417, 0.6115121), vec2(0.9931027, 0.0999297), vec2(-0.9906639, 0.054393),
    vec2(-0.376087, 0.9144212), vec2(-0.759174, 0.5685792));

void main()
{
    ivec2 p;
    if (!OutputPixel(pc.output_, p)) {
        return;
    }
    FrameUniforms frame = pc.frameUniforms;
    vec2 size = vec2(OutputSize(pc.output_));
    vec4 centre = FetchTexel(pc.input_, p);
    float delta = 1.0;
    if (pc.comparator != kNone) {
        vec3 change = abs(centre.rgb - FetchTexel(pc.comparator, p).rgb);
        delta = max(change.r, max(change.g, change.b));
        delta = delta >= 0.0 ? min(delta, 1.0) : 1.0; // NaN: the full radius
    }
    float roughness = BlurRoughness(pc.rt2, p);
    float history = IsFiniteValue(centre) ? max(centre.a, 0.0) : 0.0;
    float radius = max(0.5, roughness * roughness * (1.0 / (1.0 + history)) * delta * 40.0);
    float angle = KernelAngle(vec2(p), size, frame.frameIndex);
    Blur b = BeginBlur(frame, pc.rt1, pc.zbuffer, pc.input_, p, size);
    for (int i = 0; i < 32; ++i) {
        AddTap(b, vec2(p) + Rotate(kPoisson32[i] * radius, angle));
    }
    imageStore(storageTextures[nonuniformEXT(pc.output_)], p, EndBlur(b));
}

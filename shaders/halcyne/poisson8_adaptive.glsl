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

// A work group whose radii are all at the minimum (0.5 pixel: converged pixels the previous blur
// hardly changed) reads the 3 x 3 neighbourhood of the input, the depth and the normals once
// per pixel instead of three textures per tap: a tap lies within 0.5 x 0.9981 (the longest
// offset) of p, so its bilinear footprint starts at p - 1 or p on each axis. The neighbours
// are clamped to the image as the clamp-to-edge sampler clamps them, and filtered as the
// sampler filters.
const float kNearRadius = 0.5;

shared uint s_GroupRadius; // bits of the largest radius: positive floats order as their bits

// Row-major, p + (-1, -1) first: the input, and the depth with the encoded normals.
struct Near {
    vec4 input_[9];
    vec4 geometry[9]; // "zbuffer" in x, "gbuffer_rt1" xy in yz, 1 in w on background
};

Near LoadNear(ivec2 p, ivec2 size)
{
    Near n;
    for (int i = 0; i < 9; ++i) {
        ivec2 q = clamp(p + ivec2(i % 3 - 1, i / 3 - 1), ivec2(0), size - 1);
        n.input_[i] = FetchTexel(pc.input_, q);
        float depth = FetchTexel(pc.zbuffer, q).r;
        n.geometry[i] = vec4(depth, FetchTexel(pc.rt1, q).xy, depth == 1.0 ? 1.0 : 0.0);
    }
    return n;
}

// Nine texels around p filtered at a tap's uv as the sampler filters: the two texels of each
// row across the footprint's columns (p - 1 and p when `left`, else p and p + 1) blended by
// w.x, then the two rows (p - 1 and p when `up`) by w.y. Chosen with selects: an array indexed
// per invocation would cost a memory gather.
vec4 NearBilinear(vec4 texels[9], bool up, bool left, vec2 w)
{
    vec4 rows[3];
    for (int r = 0; r < 3; ++r) {
        vec4 first = left ? texels[3 * r] : texels[3 * r + 1];
        vec4 second = left ? texels[3 * r + 1] : texels[3 * r + 2];
        rows[r] = mix(first, second, w.x);
    }
    return mix(up ? rows[0] : rows[1], up ? rows[1] : rows[2], w.y);
}

void AddNearTap(inout Blur b, Near n, ivec2 p, vec2 t)
{
    vec2 uv = (t + 0.5) / b.size;
    if (!TapOnImage(uv)) {
        return;
    }
    vec2 s = uv * b.size - 0.5;
    vec2 f = floor(s);
    bool up = f.y < float(p.y);
    bool left = f.x < float(p.x);
    // Filtered, w is the weight the footprint gives background (see AddTap).
    vec4 geometry = NearBilinear(n.geometry, up, left, s - f);
    if (geometry.w > 0.0) {
        return;
    }
    vec4 value = NearBilinear(n.input_, up, left, s - f);
    if (!IsFiniteValue(value)) {
        return;
    }
    AccumulateTap(b, uv, value, geometry.x, DecodeOctahedral(geometry.yz));
}

void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    ivec2 isize = OutputSize(pc.output_);
    bool inside = p.x < isize.x && p.y < isize.y;
    if (gl_LocalInvocationIndex == 0) {
        s_GroupRadius = 0u;
    }
    barrier();
    vec4 centre = vec4(0.0);
    float radius = 0.0;
    if (inside) {
        centre = FetchTexel(pc.input_, p);
        float delta = 1.0;
        if (pc.comparator != kNone) {
            vec3 change = abs(centre.rgb - FetchTexel(pc.comparator, p).rgb);
            delta = max(change.r, max(change.g, change.b));
            delta = delta >= 0.0 ? min(delta, 1.0) : 1.0; // NaN: the full radius
        }
        float roughness = BlurRoughness(pc.rt2, p);
        float history = IsFiniteValue(centre) ? max(centre.a, 0.0) : 0.0;
        radius = max(0.5, roughness * roughness * (1.0 / (1.0 + history)) * delta * 40.0);
        // A NaN radius has larger bits than any number and keeps the group on the textures.
        atomicMax(s_GroupRadius, floatBitsToUint(radius));
    }
    barrier();
    if (!inside) {
        return;
    }
    FrameUniforms frame = pc.frameUniforms;
    vec2 size = vec2(isize);
    float angle = KernelAngle(vec2(p), size, frame.frameIndex);
    Blur b = BeginBlurWith(frame, pc.rt1, pc.zbuffer, pc.input_, p, size, FetchTexel(pc.zbuffer, p).r,
                           ShadingNormal(FetchTexel(pc.rt1, p)), centre);
    if (s_GroupRadius <= floatBitsToUint(kNearRadius)) {
        Near n = LoadNear(p, isize);
        for (int i = 0; i < 32; ++i) {
            AddNearTap(b, n, p, vec2(p) + Rotate(kPoisson32[i] * radius, angle));
        }
    } else {
        for (int i = 0; i < 32; ++i) {
            AddTap(b, vec2(p) + Rotate(kPoisson32[i] * radius, angle));
        }
    }
    imageStore(storageTextures[pc.output_], p, EndBlur(b));
}

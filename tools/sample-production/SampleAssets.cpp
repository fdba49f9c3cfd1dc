#include "tools/sample-production/SampleAssets.h"

#include "tools/sample-production/GlbBuilder.h"

#include <fmt/format.h>
#include <glm/gtc/quaternion.hpp>
#include <stb_image_write.h>
#include <tinyexr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <stdexcept>

namespace tarnel::tools {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr int kSoundRate = 22050;

std::vector<std::byte> s_Bytes(const void* data, std::size_t size)
{
    std::vector<std::byte> bytes(size);
    std::memcpy(bytes.data(), data, size);
    return bytes;
}

std::vector<std::byte> s_Bytes(const std::string& text)
{
    return s_Bytes(text.data(), text.size());
}

// RGBA8 texels, rows from the top, as PNG.
std::vector<unsigned char> s_Png(int width, int height, const std::vector<std::uint8_t>& rgba)
{
    std::vector<unsigned char> png;
    const auto append = [](void* context, void* data, int size) {
        auto* out = static_cast<std::vector<unsigned char>*>(context);
        const auto* bytes = static_cast<const unsigned char*>(data);
        out->insert(out->end(), bytes, bytes + size);
    };
    if (stbi_write_png_to_func(append, &png, width, height, 4, rgba.data(), width * 4) == 0) {
        throw std::runtime_error("SampleProduction: PNG encoding failed");
    }
    return png;
}

template <typename Texel>
std::vector<std::uint8_t> s_Texels(int width, int height, Texel texel)
{
    std::vector<std::uint8_t> rgba;
    rgba.reserve(static_cast<std::size_t>(width * height * 4));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const glm::vec4 c = glm::clamp(texel(x, y), glm::vec4(0.0f), glm::vec4(1.0f));
            for (int i = 0; i < 4; ++i) {
                rgba.push_back(static_cast<std::uint8_t>(std::lround(c[i] * 255.0f)));
            }
        }
    }
    return rgba;
}

// A soft white dot on transparency: the particles' sprite.
std::vector<unsigned char> s_SparkPng()
{
    constexpr int size = 32;
    return s_Png(size, size, s_Texels(size, size, [](int x, int y) {
                     const glm::vec2 d = (glm::vec2(x, y) + 0.5f) / float(size) * 2.0f - 1.0f;
                     const float a = std::pow(std::max(0.0f, 1.0f - glm::length(d)), 1.5f);
                     return glm::vec4(1.0f, 0.9f, 0.6f, a);
                 }));
}

// A checker of two golds with a dark ring: the column's texture and the titles' badge.
std::vector<unsigned char> s_BadgePng()
{
    constexpr int size = 64;
    return s_Png(size, size, s_Texels(size, size, [](int x, int y) {
                     const bool odd = ((x / 8) + (y / 8)) % 2 == 1;
                     const float r = glm::length(glm::vec2(x, y) + 0.5f - float(size) / 2.0f) / (float(size) / 2.0f);
                     const glm::vec3 gold = odd ? glm::vec3(0.95f, 0.75f, 0.25f) : glm::vec3(0.8f, 0.55f, 0.1f);
                     const glm::vec3 c = r > 0.8f && r < 0.92f ? glm::vec3(0.2f, 0.1f, 0.05f) : gold;
                     return glm::vec4(c, 1.0f);
                 }));
}

// An equirectangular sky: light blue at the horizon deepening to dark blue overhead, so that
// the band above the hills is bright while the sky as a whole lights the shadows only dimly
// (a horizontal surface takes most of its sky light from high up); brown ground below.
std::vector<std::byte> s_SkyExr()
{
    constexpr int width = 64;
    constexpr int height = 32;
    std::vector<float> planes[4]; // A, B, G, R: the order EXR files keep channels in
    for (auto& plane : planes) {
        plane.resize(width * height);
    }
    for (int y = 0; y < height; ++y) {
        const float v = (float(y) + 0.5f) / float(height); // 0 top, 1 bottom
        const float up = std::cos(v * kPi);                // 1 overhead, -1 below
        const float t = glm::smoothstep(0.05f, 1.0f, up);
        glm::vec3 c = up > 0.0f ? glm::mix(glm::vec3(0.6f, 0.9f, 1.8f), glm::vec3(0.06f, 0.14f, 0.4f), t)
                                : glm::mix(glm::vec3(0.2f, 0.17f, 0.13f), glm::vec3(0.1f, 0.08f, 0.06f), -up);
        for (int x = 0; x < width; ++x) {
            const int i = y * width + x;
            planes[0][i] = 1.0f;
            planes[1][i] = c.b;
            planes[2][i] = c.g;
            planes[3][i] = c.r;
        }
    }
    EXRHeader header;
    InitEXRHeader(&header);
    EXRImage image;
    InitEXRImage(&image);
    EXRChannelInfo channels[4];
    int pixelTypes[4];
    int requested[4];
    const char* names[4] = {"A", "B", "G", "R"};
    float* pointers[4];
    for (int i = 0; i < 4; ++i) {
        std::memset(&channels[i], 0, sizeof(EXRChannelInfo));
        std::strncpy(channels[i].name, names[i], sizeof(channels[i].name) - 1);
        pixelTypes[i] = TINYEXR_PIXELTYPE_FLOAT;
        requested[i] = TINYEXR_PIXELTYPE_HALF;
        pointers[i] = planes[i].data();
    }
    header.num_channels = 4;
    header.channels = channels;
    header.pixel_types = pixelTypes;
    header.requested_pixel_types = requested;
    image.num_channels = 4;
    image.images = reinterpret_cast<unsigned char**>(pointers);
    image.width = width;
    image.height = height;
    unsigned char* memory = nullptr;
    const char* error = nullptr;
    const std::size_t size = SaveEXRImageToMemory(&image, &header, &memory, &error);
    if (size == 0) {
        const std::string reason = error != nullptr ? error : "unknown error";
        FreeEXRErrorMessage(error);
        throw std::runtime_error("SampleProduction: EXR encoding failed: " + reason);
    }
    std::vector<std::byte> bytes = s_Bytes(memory, size);
    std::free(memory);
    return bytes;
}

// ---- meshes ----

struct Vertex {
    glm::vec3 position;
    glm::vec3 normal;
    glm::vec2 uv;
};

struct Strip {
    std::vector<glm::vec3> positions;
    std::vector<glm::vec3> normals;
    std::vector<glm::vec2> uvs;
    std::vector<std::uint16_t> joints; // four per vertex
    std::vector<glm::vec4> weights;
    std::vector<std::uint32_t> indices;
};

// The column's joints: root at y 0, middle at y 1, top at y 2.
constexpr int kColumnJoints = 3;
constexpr int kColumnSides = 16;
constexpr float kColumnRadius = 0.35f;

// The skin weights of a height: a blend of the two nearest joints.
void s_Bind(Strip& strip, float y)
{
    const float t = std::clamp(y, 0.0f, float(kColumnJoints - 1));
    const int lower = std::min(int(t), kColumnJoints - 2);
    const float w = t - float(lower);
    strip.joints.insert(strip.joints.end(), {std::uint16_t(lower), std::uint16_t(lower + 1), 0, 0});
    strip.weights.emplace_back(1.0f - w, w, 0.0f, 0.0f);
}

// A ring-by-ring cylinder side from y0 to y1 (rings per unit height), with a cap on top when
// `cap`.
Strip s_ColumnPart(float y0, float y1, int rings, bool cap)
{
    Strip strip;
    for (int r = 0; r <= rings; ++r) {
        const float y = y0 + (y1 - y0) * float(r) / float(rings);
        for (int s = 0; s <= kColumnSides; ++s) {
            const float a = 2.0f * kPi * float(s) / float(kColumnSides);
            // A slight bulge makes the bend visible.
            const float radius = kColumnRadius * (1.0f + 0.15f * std::sin(y * kPi));
            strip.positions.emplace_back(std::cos(a) * radius, y, std::sin(a) * radius);
            strip.normals.emplace_back(std::cos(a), 0.0f, std::sin(a));
            strip.uvs.emplace_back(float(s) / float(kColumnSides), y / 2.0f);
            s_Bind(strip, y);
        }
    }
    const std::uint32_t row = kColumnSides + 1;
    for (int r = 0; r < rings; ++r) {
        for (int s = 0; s < kColumnSides; ++s) {
            const std::uint32_t a = std::uint32_t(r) * row + std::uint32_t(s);
            // Counter-clockwise seen from outside.
            strip.indices.insert(strip.indices.end(), {a, a + row, a + 1, a + 1, a + row, a + row + 1});
        }
    }
    if (cap) {
        const auto centre = std::uint32_t(strip.positions.size());
        strip.positions.emplace_back(0.0f, y1, 0.0f);
        strip.normals.emplace_back(0.0f, 1.0f, 0.0f);
        strip.uvs.emplace_back(0.5f, 0.5f);
        s_Bind(strip, y1);
        for (int s = 0; s <= kColumnSides; ++s) {
            const float a = 2.0f * kPi * float(s) / float(kColumnSides);
            strip.positions.emplace_back(std::cos(a) * kColumnRadius, y1, std::sin(a) * kColumnRadius);
            strip.normals.emplace_back(0.0f, 1.0f, 0.0f);
            strip.uvs.emplace_back(0.5f + 0.5f * std::cos(a), 0.5f + 0.5f * std::sin(a));
            s_Bind(strip, y1);
        }
        for (int s = 0; s < kColumnSides; ++s) {
            const std::uint32_t a = centre + 1 + std::uint32_t(s);
            strip.indices.insert(strip.indices.end(), {centre, a + 1, a});
        }
    }
    return strip;
}

tinygltf::Primitive s_Primitive(GlbBuilder& b, const Strip& strip, int material)
{
    tinygltf::Primitive primitive = b.Triangles(strip.positions, strip.indices, material);
    primitive.attributes["NORMAL"] = b.Accessor(strip.normals, TINYGLTF_TYPE_VEC3);
    primitive.attributes["TEXCOORD_0"] = b.Accessor(strip.uvs, TINYGLTF_TYPE_VEC2);
    if (!strip.joints.empty()) {
        primitive.attributes["JOINTS_0"] =
            b.Accessor(strip.joints, TINYGLTF_TYPE_VEC4, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT);
        primitive.attributes["WEIGHTS_0"] = b.Accessor(strip.weights, TINYGLTF_TYPE_VEC4);
    }
    return primitive;
}

int s_Material(GlbBuilder& b, const char* name, glm::vec3 colour, double roughness)
{
    const int material = b.Material(name, colour);
    auto& pbr = b.model.materials[std::size_t(material)].pbrMetallicRoughness;
    pbr.metallicFactor = 0.0;
    pbr.roughnessFactor = roughness;
    return material;
}

std::vector<glm::vec4> s_Quats(std::initializer_list<glm::quat> quats)
{
    std::vector<glm::vec4> values;
    for (const glm::quat& q : quats) {
        values.emplace_back(q.x, q.y, q.z, q.w);
    }
    return values;
}

// The column sways for two seconds: the root bobs (LINEAR translation), the middle leans
// (LINEAR rotation), the top snaps between two turns (STEP rotation) and swells (CUBICSPLINE
// scale).
void s_ColumnAnimation(GlbBuilder& b, int root, int middle, int top)
{
    tinygltf::Animation sway;
    sway.name = sample::kColumnAnimation;
    b.Channel(sway, root, "translation", "LINEAR", {0.0f, 1.0f, 2.0f},
              std::vector<glm::vec3>{{0, 0, 0}, {0, 0.15f, 0}, {0, 0, 0}});
    const glm::vec3 z(0, 0, 1);
    b.Channel(sway, middle, "rotation", "LINEAR", {0.0f, 1.0f, 2.0f},
              s_Quats({glm::angleAxis(glm::radians(-15.0f), z), glm::angleAxis(glm::radians(15.0f), z),
                       glm::angleAxis(glm::radians(-15.0f), z)}));
    const glm::vec3 y(0, 1, 0);
    b.Channel(sway, top, "rotation", "STEP", {0.0f, 1.0f},
              s_Quats({glm::angleAxis(0.0f, y), glm::angleAxis(glm::radians(45.0f), y)}));
    // In-tangent, value, out-tangent per key.
    b.Channel(sway, top, "scale", "CUBICSPLINE", {0.0f, 1.0f, 2.0f},
              std::vector<glm::vec3>{{0, 0, 0},
                                     {1, 1, 1},
                                     {0.5f, 0.5f, 0.5f},
                                     {0, 0, 0},
                                     {1.3f, 1, 1.3f},
                                     {0, 0, 0},
                                     {-0.5f, -0.5f, -0.5f},
                                     {1, 1, 1},
                                     {0, 0, 0}});
    b.model.animations.push_back(sway);
}

} // namespace

std::vector<std::byte> ColumnGlb()
{
    GlbBuilder b;
    const int stone = s_Material(b, sample::kStoneMaterial, {0.7f, 0.7f, 0.65f}, 0.8);
    const int gold = s_Material(b, sample::kGoldMaterial, {1.0f, 1.0f, 1.0f}, 0.35);
    b.model.materials[std::size_t(gold)].pbrMetallicRoughness.baseColorTexture.index =
        b.PngTexture("column gold texture", s_BadgePng());
    const int mesh = b.Mesh("column", {s_Primitive(b, s_ColumnPart(0.0f, 1.0f, 4, false), stone),
                                       s_Primitive(b, s_ColumnPart(1.0f, 2.0f, 4, true), gold)});

    b.Node("column", mesh);
    const int root = b.Node("root");
    const int middle = b.Node("middle", -1, false);
    const int top = b.Node("top", -1, false);
    b.model.nodes[std::size_t(root)].children = {middle};
    b.model.nodes[std::size_t(middle)].children = {top};
    b.model.nodes[std::size_t(middle)].translation = {0, 1, 0};
    b.model.nodes[std::size_t(top)].translation = {0, 1, 0};
    b.model.nodes[0].skin = 0;

    tinygltf::Skin skin;
    skin.name = "column";
    skin.joints = {root, middle, top};
    std::vector<glm::mat4> inverse;
    for (int j = 0; j < kColumnJoints; ++j) {
        inverse.push_back(glm::inverse(glm::translate(glm::mat4(1.0f), glm::vec3(0, float(j), 0))));
    }
    skin.inverseBindMatrices = b.Accessor(inverse, TINYGLTF_TYPE_MAT4);
    b.model.skins.push_back(skin);
    s_ColumnAnimation(b, root, middle, top);
    return b.Write();
}

std::vector<std::byte> CrateGlb()
{
    GlbBuilder b;
    const int material = s_Material(b, sample::kCrateMaterial, {0.9f, 0.12f, 0.08f}, 0.5);
    Strip cube;
    for (int face = 0; face < 6; ++face) {
        const int axis = face / 2;
        const float sign = face % 2 == 0 ? 1.0f : -1.0f;
        glm::vec3 n(0.0f);
        n[axis] = sign;
        const glm::vec3 u = axis == 1 ? glm::vec3(1, 0, 0) : glm::normalize(glm::cross(glm::vec3(0, 1, 0), n));
        const glm::vec3 v = glm::cross(n, u);
        const auto base = std::uint32_t(cube.positions.size());
        for (const glm::vec2 corner : {glm::vec2(-1, -1), glm::vec2(1, -1), glm::vec2(1, 1), glm::vec2(-1, 1)}) {
            cube.positions.push_back(0.5f * (n + corner.x * u + corner.y * v));
            cube.normals.push_back(n);
            cube.uvs.push_back(corner * 0.5f + 0.5f);
        }
        cube.indices.insert(cube.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
    b.Node("crate", b.Mesh("crate", {s_Primitive(b, cube, material)}));
    return b.Write();
}

// A hexagonal pillar in two groups: the base slab and the shaft.
std::string PillarObj()
{
    std::string obj = "# Sample production pillar\n";
    int vertices = 0;
    const auto prism = [&](const char* group, float r, float y0, float y1) {
        obj += fmt::format("g {}\n", group);
        const int first = vertices + 1;
        for (int i = 0; i < 6; ++i) {
            const float a = 2.0f * kPi * float(i) / 6.0f;
            obj += fmt::format("v {} {} {}\nv {} {} {}\n", std::cos(a) * r, y0, std::sin(a) * r, std::cos(a) * r, y1,
                               std::sin(a) * r);
            obj += fmt::format("vn {} 0 {}\nvn {} 0 {}\n", std::cos(a), std::sin(a), std::cos(a), std::sin(a));
        }
        vertices += 12;
        for (int i = 0; i < 6; ++i) {
            const int a = first + 2 * i;
            const int b = first + 2 * ((i + 1) % 6);
            obj += fmt::format("f {0}//{0} {1}//{1} {2}//{2} {3}//{3}\n", a, a + 1, b + 1, b);
        }
    };
    prism("base", 0.45f, 0.0f, 0.2f);
    prism("shaft", 0.25f, 0.2f, 1.6f);
    return obj;
}

std::vector<std::byte> WavFile(const std::vector<float>& samples, int rate)
{
    std::string wav;
    const auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            wav += char((v >> (8 * i)) & 0xFF);
        }
    };
    const auto u16 = [&](std::uint16_t v) {
        wav += char(v & 0xFF);
        wav += char(v >> 8);
    };
    const auto dataSize = std::uint32_t(samples.size() * 2);
    wav += "RIFF";
    u32(36 + dataSize);
    wav += "WAVEfmt ";
    u32(16);
    u16(1); // PCM
    u16(1); // mono
    u32(std::uint32_t(rate));
    u32(std::uint32_t(rate) * 2);
    u16(2);
    u16(16);
    wav += "data";
    u32(dataSize);
    for (float s : samples) {
        u16(std::uint16_t(std::int16_t(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f))));
    }
    return s_Bytes(wav);
}

std::vector<std::byte> SoundtrackWav()
{
    // A slow arpeggio of A minor over a soft drone, one note every half second.
    constexpr float notes[] = {220.0f, 261.63f, 329.63f, 440.0f, 329.63f, 261.63f};
    std::vector<float> samples(std::size_t(12 * kSoundRate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float t = float(i) / float(kSoundRate);
        const int step = int(t * 2.0f);
        const float local = t - float(step) * 0.5f;
        const float note = notes[step % 6];
        const float envelope = std::exp(-local * 5.0f);
        const float drone = 0.15f * std::sin(2.0f * kPi * 110.0f * t);
        samples[i] = 0.45f * envelope * std::sin(2.0f * kPi * note * t) + drone;
    }
    return WavFile(samples, kSoundRate);
}

namespace {

// A bright chime: a decaying tone of 0.6 seconds.
std::vector<std::byte> s_ChimeWav(float frequency)
{
    std::vector<float> chime(std::size_t(kSoundRate * 6 / 10));
    for (std::size_t i = 0; i < chime.size(); ++i) {
        const float t = float(i) / float(kSoundRate);
        chime[i] = 0.6f * std::exp(-t * 6.0f) * std::sin(2.0f * kPi * frequency * t);
    }
    return WavFile(chime, kSoundRate);
}

} // namespace

std::vector<std::byte> SecondChimeWav()
{
    return s_ChimeWav(660.0f);
}

std::vector<GeneratedFile> MakeSampleAssets()
{
    std::vector<GeneratedFile> files;
    const auto add = [&](const char* path, std::vector<std::byte> bytes) {
        files.push_back({std::string(path + 1), std::move(bytes)});
    };
    add(sample::kColumnGlb, ColumnGlb());
    add(sample::kCrateGlb, CrateGlb());
    add(sample::kPillarObj, s_Bytes(PillarObj()));
    const std::vector<unsigned char> spark = s_SparkPng();
    add(sample::kSparkPng, s_Bytes(spark.data(), spark.size()));
    const std::vector<unsigned char> badge = s_BadgePng();
    add(sample::kBadgePng, s_Bytes(badge.data(), badge.size()));
    add(sample::kSkyExr, s_SkyExr());
    for (GeneratedFile& file : MakeTerrainFiles()) {
        files.push_back(std::move(file));
    }
    add(sample::kChimeWav, s_ChimeWav(880.0f));
    return files;
}

} // namespace tarnel::tools

// The signed-distance-field evaluator and ray intersection of the shaders, run on lavapipe
// through a small test program: primitives, every operator and variant against values worked
// out by hand, the stack's guards (empty, overflowing, over-long lists) and the march along
// rays of any length.

#include "RendererTestSupport.h"

#include "engine/gpu/Buffer.h"
#include "engine/gpu/Pipeline.h"
#include "engine/gpu/ShaderCache.h"
#include "engine/gpu/ShaderModule.h"
#include "engine/platform/DiskProvider.h"
#include "engine/render/SdfShapeBuffer.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnel::common::test {
namespace {

using orv::render::SDFPrimitive;

// This is the far value the evaluator returns with nothing on its stack. Results are compared
// against it with a one per cent margin rather than exactly.
constexpr float kFar = 1e38f;

// data0 holds the centre in xyz and the radius in w.
SDFPrimitive Sphere(glm::vec3 centre, float radius)
{
    return {.opcode = orv::render::kSdfOpSphere, .data0 = glm::vec4(centre, radius)};
}

// A sphere at the origin whose distance at (1, 0, 0) is `value`.
SDFPrimitive ValueAtX1(float value)
{
    // (1, 0, 0) lies one unit from the origin, so a radius of 1 - value leaves exactly value
    // there. For example, 0.05 gives a radius of 0.95.
    return Sphere(glm::vec3(0.0f), 1.0f - value);
}

SDFPrimitive Box(glm::vec3 centre, glm::vec3 halfSize)
{
    // data1 holds the half extents of the box.
    return {.opcode = orv::render::kSdfOpBox, .data0 = glm::vec4(centre, 0.0f), .data1 = glm::vec4(halfSize, 0.0f)};
}

// An operator record: data0.x carries r and data0.y carries n. The defaults 0.1 and 4 are the
// values the equal-operand table is worked at.
SDFPrimitive Op(std::uint32_t opcode, std::uint32_t variant, float r = 0.1f, float n = 4.0f)
{
    return {.opcode = opcode, .variant = variant, .data0 = glm::vec4(r, n, 0.0f, 0.0f)};
}

// Matches the test program's records.
struct Query {
    glm::vec3 p{0.0f};
    std::uint32_t offset = 0;
    glm::vec3 d{0.0f};
    float tMax = 0.0f;
    float threshold = 0.0f;
    float minHit = 0.0f;
    std::uint32_t mode = 0; // 0 evaluate, 1 intersect
    std::uint32_t pad = 0;
};
// p and offset fill the first 16 bytes, d and tMax the next 16, and the last four 4-byte fields
// the final 16. The stride must match the test program's records.
static_assert(sizeof(Query) == 48);

struct Answer {
    float value;
    float tHit;
    std::uint32_t hit;
    std::uint32_t pad;
};
// Four 4-byte fields; hit is nonzero when the ray met the surface, and tHit is read only then.
static_assert(sizeof(Answer) == 16);

// Every shape of a test is appended to one byte buffer. Each AddShape returns that shape's offset,
// which a Query names, and Run uploads the whole buffer once.
class SdfEvaluator : public RendererSuite {
protected:
    // Lists are written as the evaluator reads them (operators after their operands), not
    // through the packer's reordering.
    std::uint32_t AddShape(const std::vector<SDFPrimitive>& records, glm::vec3 boxMin = glm::vec3(-1.0f),
                           glm::vec3 boxMax = glm::vec3(1.0f))
    {
        // The new header starts at the current end, so offsets of earlier shapes stay valid.
        const auto offset = static_cast<std::uint32_t>(m_Bytes.size());
        const orv::render::SdfHeader header{.numInstructions = static_cast<std::uint32_t>(records.size()),
                                            .aabbMin = glm::vec4(boxMin, 0.0f),
                                            .aabbMax = glm::vec4(boxMax, 0.0f)};
        // Each shape takes one header followed by its records, with no gap between them.
        m_Bytes.resize(offset + sizeof(header) + records.size() * sizeof(SDFPrimitive));
        std::memcpy(m_Bytes.data() + offset, &header, sizeof(header));
        // An empty list still writes its header, but records.data() may be null, and memcpy with a
        // null pointer is undefined even for zero bytes.
        if (!records.empty()) {
            std::memcpy(m_Bytes.data() + offset + sizeof(header), records.data(),
                        records.size() * sizeof(SDFPrimitive));
        }
        return offset;
    }

    // All queries go out in one dispatch, and answers come back in query order.
    std::vector<Answer> Run(const std::vector<Query>& queries)
    {
        // The test programs beside the renderer's modules, once per run.
        static const bool mounted =
            s_Shared->platform.GetVfs().Mount("/test-data", vfs::MakeDiskProvider(ORV_TEST_SHADER_DIR)).has_value();
        if (!mounted) {
            throw std::runtime_error("SdfEvaluator: cannot mount the test programs");
        }
        orv::gpu::Device& device = Device();
        orv::gpu::ShaderModule* module = device.GetShaderCache().Get("/test-data/shaders/tests/sdf_eval.spv");
        orv::gpu::ComputePipeline pipeline(
            device, {.module = module, .stage = orv::gpu::EShaderStage::Compute, .entryPoint = "cs_main"});
        using orv::gpu::EBufferUsage;
        const orv::gpu::Buffer shapes(device,
                                      {.usage = EBufferUsage::StorageBuffer, .size = m_Bytes.size(), .data = m_Bytes.data()});
        const orv::gpu::Buffer input(device, {.usage = EBufferUsage::StorageBuffer,
                                              .size = queries.size() * sizeof(Query),
                                              .data = queries.data()});
        const orv::gpu::Buffer output(
            device,
            {.usage = EBufferUsage::StorageBuffer, .size = queries.size() * sizeof(Answer), .noTransferDst = true});
        // The program reads its inputs through device addresses and a count in the push constants,
        // not through bound descriptors.
        orv::gpu::ShaderStruct block = module->FindStruct("PushConstants")->Instantiate();
        block["shapes"] = shapes.GetDeviceAddress();
        block["queries"] = input.GetDeviceAddress();
        block["answers"] = output.GetDeviceAddress();
        block["count"] = static_cast<std::uint32_t>(queries.size());
        s_Shared->Record([&](const orv::gpu::CommandEncoder& encoder) {
            encoder.ComputePass({.pipeline = &pipeline}, [&](const orv::gpu::ComputeEncoder& compute) {
                compute.PushConstants(block);
                // Work is grouped by 64 and rounded up: 100 queries give (100 + 63) / 64 = 2
                // groups.
                compute.Dispatch(static_cast<std::uint32_t>((queries.size() + 63) / 64), 1, 1);
            });
        });
        const auto bytes = orv::gpu::test::ReadBuffer(device, output);
        std::vector<Answer> answers(queries.size());
        // Only queries.size() answers are copied from the bytes read back.
        std::memcpy(answers.data(), bytes.data(), answers.size() * sizeof(Answer));
        return answers;
    }

private:
    // Grows with each AddShape and is never cleared within a test.
    std::vector<std::byte> m_Bytes;
};

struct ValueCase {
    std::string what;
    std::vector<SDFPrimitive> list;
    glm::vec3 p;
    float expected;
};

TEST_F(SdfEvaluator, PrimitivesOperatorsAndStackGuardsGiveTheirValues)
{
    using namespace orv::render;
    // Worked by hand: sphere 2 - 0.5 = 1.5; a box face 3 - 1 = 2; an edge overshoots by (1, 1, 0),
    // giving √2; inside, the nearest face is 0.5 away. Union takes min(-0.2, -0.3), and difference
    // takes max(-0.2, 0.3).
    std::vector<ValueCase> cases = {
        {"sphere", {Sphere({1, 2, 3}, 0.5f)}, {1, 2, 5}, 1.5f},
        {"box, outside a face", {Box({0, 0, 0}, {1, 2, 3})}, {3, 0, 0}, 2.0f},
        {"box, outside an edge", {Box({0, 0, 0}, {1, 2, 3})}, {2, 3, 3}, std::sqrt(2.0f)},
        {"box, inside", {Box({0, 0, 0}, {1, 2, 3})}, {0.5f, 0, 0}, -0.5f},
        // A = unit sphere at the origin (-0.2 at p), B = sphere of 0.5 at (1, 0, 0) (-0.3).
        {"union of A and B", {Sphere({0, 0, 0}, 1), Sphere({1, 0, 0}, 0.5f), Op(kSdfOpUnion, 0)}, {0.8f, 0, 0}, -0.3f},
        {"B cut out of A", {Sphere({0, 0, 0}, 1), Sphere({1, 0, 0}, 0.5f), Op(kSdfOpDifference, 0)}, {0.8f, 0, 0}, 0.3f},
        {"an empty list", {}, {0, 0, 0}, kFar},
        {"an unknown code", {SDFPrimitive{.opcode = 0x42}}, {0, 0, 0}, kFar},
        {"an unknown variant drops its operands", {ValueAtX1(0.5f), ValueAtX1(0.25f), Op(kSdfOpUnion, 9)}, {1, 0, 0}, 0.5f},
        {"an unknown variant alone leaves the far value", {Op(kSdfOpDifference, 7)}, {1, 0, 0}, kFar},
    };
    // Every operator and variant at b = a = 0.05, r = 0.1, n = 4 (b the earlier operand).
    const std::uint32_t ops[] = {kSdfOpUnion, kSdfOpIntersection, kSdfOpDifference};
    // Rows are union, intersection and difference in ops order, and columns are variants 0 to 4.
    // Column 0 is plain min(b, a), max(b, a) and max(b, -a).
    const float equal[3][5] = {{0.05f, 0.0292893f, 0.0f, 0.0079009f, 0.025f},
                               {0.05f, 0.1121320f, 0.1414214f, 0.1370045f, 0.075f},
                               {0.05f, 0.0581139f, 0.0707107f, 0.0661974f, 0.05f}};
    // And at b = 0.03, a = 0.07, n = 3: operand order and an odd element count.
    const float unequal[3][5] = {{0.03f, 0.0238423f, 0.0f, 0.0108827f, 0.03f},
                                 {0.07f, 0.1140093f, 0.1414214f, 0.1355556f, 0.07f},
                                 {0.03f, 0.0334166f, 0.0424264f, 0.0375153f, 0.03f}};
    for (int o = 0; o < 3; ++o) {
        for (std::uint32_t v = 0; v < 5; ++v) {
            // The opcode is printed in hex to match how the codes are written.
            const std::string name = fmt::format("operator {:x} variant {}", ops[o], v);
            // Both operands are worth 0.05 at (1, 0, 0), the point every table value is worked at.
            cases.push_back({name, {ValueAtX1(0.05f), ValueAtX1(0.05f), Op(ops[o], v)}, {1, 0, 0}, equal[o][v]});
            cases.push_back({name + " (unequal, n = 3)",
                             {ValueAtX1(0.03f), ValueAtX1(0.07f), Op(ops[o], v, 0.1f, 3.0f)},
                             {1, 0, 0},
                             unequal[o][v]});
            // On an empty stack every operator combines far with far: far again.
            cases.push_back({name + " on an empty stack", {Op(ops[o], v)}, {0, 0, 0}, kFar});
        }
    }
    // Seventeen values at once: the seventeenth (the nearest, 5) is dropped, the sixteen below
    // fold to their minimum 10 - 1.5; sixteen values give the same without dropping.
    std::vector<SDFPrimitive> sixteen;
    for (int i = 0; i < 16; ++i) {
        // Radii run from 0 to 1.5, giving 10 - 0.1i at (10, 0, 0) and a minimum of 8.5 for i = 15.
        sixteen.push_back(Sphere(glm::vec3(0.0f), 0.1f * float(i)));
    }
    std::vector<SDFPrimitive> full = sixteen;
    // Fifteen unions fold the sixteen values to one.
    full.insert(full.end(), 15, Op(kSdfOpUnion, 0));
    std::vector<SDFPrimitive> overflow = sixteen;
    // Radius 5 is worth 5 at the point, below 8.5, so the expected 8.5 shows this value never
    // reached the stack.
    overflow.push_back(Sphere(glm::vec3(0.0f), 5.0f));
    overflow.insert(overflow.end(), 16, Op(kSdfOpUnion, 0));
    cases.push_back({"sixteen values", full, {10, 0, 0}, 8.5f});
    cases.push_back({"a seventeenth value is dropped", overflow, {10, 0, 0}, 8.5f});
    // Records past the 128th are ignored: the last ones would bring the distance to 1.
    std::vector<SDFPrimitive> long_ = {Sphere(glm::vec3(0.0f), 7.0f)};
    for (int i = 0; i < 63; ++i) {
        long_.push_back(Sphere(glm::vec3(0.0f), 5.0f));
        long_.push_back(Op(kSdfOpUnion, 0));
    }
    long_.push_back(Sphere(glm::vec3(0.0f), 5.0f));
    // Exactly 128 records here make the next three the 129th to 131st.
    ASSERT_EQ(long_.size(), 128u);
    // Radius 9 is worth 1 at the point and would win if it were read.
    long_.push_back(Sphere(glm::vec3(0.0f), 9.0f));
    long_.push_back(Op(kSdfOpUnion, 0));
    long_.push_back(Op(kSdfOpUnion, 0));
    cases.push_back({"records past the 128th", long_, {10, 0, 0}, 3.0f});

    std::vector<Query> queries;
    for (const ValueCase& c : cases) {
        // Each case gets its own shape at its own offset; mode 0 asks only for the value at p.
        queries.push_back({.p = c.p, .offset = AddShape(c.list), .mode = 0});
    }
    const std::vector<Answer> answers = Run(queries);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const float expected = cases[i].expected;
        // Exact equality is fine here, because the expected value is the kFar constant itself and
        // not a computed number.
        if (expected == kFar) {
            EXPECT_GE(answers[i].value, 0.99f * kFar) << cases[i].what;
        } else {
            // A tolerance of 2e-5 covers float rounding on the GPU against the seven-digit table
            // values.
            EXPECT_NEAR(answers[i].value, expected, 2e-5f) << cases[i].what;
        }
    }
}

TEST_F(SdfEvaluator, IntersectionMarchesInObjectSpaceAlongRaysOfAnyLength)
{
    // The unit sphere is at the origin and fills the default box from -1 to 1.
    const std::uint32_t sphere = AddShape({Sphere(glm::vec3(0.0f), 1.0f)});
    const std::uint32_t box = AddShape({Box(glm::vec3(0.0f), glm::vec3(1.0f))});
    struct Case {
        const char* what;
        Query query;
        bool hit;
        float tHit;
    };
    // Every ray targets the sphere in intersect mode; only the box case builds its own Query.
    const auto ray = [&](glm::vec3 o, glm::vec3 d, float tMax, float threshold, float minHit) {
        return Query{.p = o, .offset = sphere, .d = d, .tMax = tMax, .threshold = threshold, .minHit = minHit, .mode = 1};
    };
    // The surface at z = 1 lies 4 units from z = 5, and the parameter scales d: a length of 2 hits
    // at t = 2, and a length of 0.5 at t = 8. A tMax of 3.5 ends short of 4, y = 3 misses the box,
    // and a minHit of 0.01 rejects the hit at 0.005.
    const Case cases[] = {
        {"a unit direction", ray({0, 0, 5}, {0, 0, -1}, 100.0f, 0.001f, 0.0f), true, 4.0f},
        {"a direction of length 2: half the parameter", ray({0, 0, 5}, {0, 0, -2}, 100.0f, 0.001f, 0.0f), true, 2.0f},
        {"a direction of length 0.5", ray({0, 0, 5}, {0, 0, -0.5f}, 100.0f, 0.001f, 0.0f), true, 8.0f},
        {"the ray ends before the surface", ray({0, 0, 5}, {0, 0, -1}, 3.5f, 0.001f, 0.0f), false, 0.0f},
        {"the ray passes the box", ray({0, 3, 5}, {0, 0, -1}, 100.0f, 0.001f, 0.0f), false, 0.0f},
        {"an origin inside the box marches from the origin", ray({0, 0, 1.005f}, {0, 0, -1}, 100.0f, 0.0001f, 0.0f),
         true, 0.005f},
        {"a hit within minHit of the start is ignored", ray({0, 0, 1.005f}, {0, 0, -1}, 100.0f, 0.0001f, 0.01f),
         false, 0.0f},
        {"a hit beyond minHit is kept, though it lies on the box", ray({0, 0, 5}, {0, 0, -1}, 100.0f, 0.0001f, 0.01f),
         true, 4.0f},
        {"a box primitive filling its box, seen from outside with minHit",
         Query{.p = {0.3f, 0.2f, 5}, .offset = box, .d = {0, 0, -1}, .tMax = 100.0f, .threshold = 0.0001f,
               .minHit = 0.01f, .mode = 1},
         true, 4.0f},
    };
    std::vector<Query> queries;
    for (const Case& c : cases) {
        queries.push_back(c.query);
    }
    const std::vector<Answer> answers = Run(queries);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // The hit flag is checked for every case, tHit only where a hit is expected, because a
        // miss leaves it unspecified.
        EXPECT_EQ(answers[i].hit != 0, cases[i].hit) << cases[i].what;
        if (cases[i].hit) {
            EXPECT_NEAR(answers[i].tHit, cases[i].tHit, 1e-3f) << cases[i].what;
        }
    }
}

} // namespace
} // namespace tarnel::common::test

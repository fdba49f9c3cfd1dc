// The 2D nodes driving the 2D renderer: the records their commands add (transforms composed
// through a root and nested items, pins carried over, text laid out in the full transform of
// its parent) and when their commands load assets and add nothing.

#include "engine/assets/AssetManager.h"
#include "engine/gpu/Image.h"
#include "engine/render/Font.h"
#include "render/RenderTestSupport.h"
#include "runtime/common/Renderer2D.h"
#include "runtime/demo/NodeGraph.h"
#include "runtime/demo/nodes/NodeConventions.h"
#include "runtime/demo/nodes/SceneNodeLibrary.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <stb_image_write.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnel::demo {
namespace {

using Shape = common::Renderer2D::Shape;

// Mounted beside the data tree (whose own top-level names cannot be mounted over).
constexpr const char* kFontPath = "/nodes2d-fonts/DejaVuSans.ttf";
constexpr const char* kImagePath = "/nodes2d-images/white.png";
constexpr const char* kUnloadablePath = "/nodes2d-images/white.xyz";

// A graph of 2D nodes under construction.
class Graph2D {
public:
    std::uint64_t Add(NodeType type, std::uint64_t parent = kRootId)
    {
        return m_Graph.CreateNode(static_cast<std::uint32_t>(type), kNoId, parent);
    }

    // Replaces the value of the node's pin, keeping its header and kind.
    template <typename T>
    Graph2D& Set(std::uint64_t id, std::string_view name, T value)
    {
        for (Node& node : m_Graph.nodes) {
            if (node.id != id) {
                continue;
            }
            for (Property& pin : node.properties) {
                if (pin.GetInfo().name != name) {
                    continue;
                }
                if constexpr (Animatable<T>) {
                    EXPECT_TRUE(pin.IsAnimated()) << name;
                    pin = MakeAnimatedProperty<T>(pin.GetInfo(), value);
                } else {
                    EXPECT_FALSE(pin.IsAnimated()) << name;
                    pin = MakeStaticProperty(pin.GetInfo(), std::move(value));
                }
                return *this;
            }
        }
        ADD_FAILURE() << "no pin " << name << " on node " << id;
        return *this;
    }

    // Evaluates the graph at time 0 and runs its commands.
    void Run(EvaluationBackend& backend, EvaluationContextBase& context)
    {
        CommandList commands;
        m_Graph.Evaluate(0.0, commands);
        for (Command& command : commands) {
            command(backend, context);
        }
    }

private:
    NodeGraph m_Graph;
};

// translate(t) x rotate(angle) x scale(s) on the canvas.
glm::mat3 s_Affine(glm::vec2 t, float angle, glm::vec2 s)
{
    const float c = std::cos(angle);
    const float n = std::sin(angle);
    return glm::mat3(glm::vec3(c * s.x, n * s.x, 0), glm::vec3(-n * s.y, c * s.y, 0), glm::vec3(t, 1));
}

void s_ExpectNear(const glm::mat3& actual, const glm::mat3& expected, const std::string& what)
{
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) {
            EXPECT_NEAR(actual[c][r], expected[c][r], 1e-3f * (1.0f + std::abs(expected[c][r])))
                << what << " column " << c << " row " << r;
        }
    }
}

void s_ExpectSameShape(const Shape& actual, const Shape& expected, const std::string& what)
{
    EXPECT_EQ(actual.type, expected.type) << what;
    s_ExpectNear(actual.transform, expected.transform, what);
    EXPECT_EQ(actual.color, expected.color) << what;
    EXPECT_EQ(actual.imageIsMsdf, expected.imageIsMsdf) << what;
    EXPECT_EQ(actual.msdfScale, expected.msdfScale) << what;
    EXPECT_EQ(actual.image, expected.image) << what;
    EXPECT_EQ(actual.uvOffset, expected.uvOffset) << what;
    EXPECT_EQ(actual.uvScale, expected.uvScale) << what;
}

// One device, 2D renderer and asset manager for the suite; the font's folder and a folder
// holding a small white image are mounted beside the shader modules.
class Nodes2DTest : public testing::Test {
protected:
    struct Shared : orv::render::test::GpuFixture {
        using GpuFixture::device;
        using GpuFixture::MakeFlat;
        using GpuFixture::platform;
        using GpuFixture::Record;
        void TestBody() override {}

        // What could not be set up, reported by every test (a failure here would skip them).
        Shared()
        {
            std::filesystem::create_directories(imageFolder);
            const std::vector<std::uint8_t> white(4 * 4 * 4, 255);
            if (stbi_write_png((imageFolder / "white.png").c_str(), 4, 4, 4, white.data(), 16) == 0) {
                problem = "cannot write the test image";
            }
            // The same bytes under an extension no loader takes.
            std::filesystem::copy_file(imageFolder / "white.png", imageFolder / "white.xyz");
            orv::platform::Vfs& files = platform.GetVfs();
            for (auto mounted :
                 {files.Mount("/nodes2d-images", vfs::MakeDiskProvider(imageFolder)),
                  files.Mount("/nodes2d-fonts", vfs::MakeDiskProvider("/usr/share/fonts/truetype/dejavu"))}) {
                if (!mounted) {
                    problem = mounted.error().message;
                }
            }
        }
        ~Shared() override
        {
            std::error_code ignored;
            std::filesystem::remove_all(imageFolder, ignored);
        }

        std::filesystem::path imageFolder =
            std::filesystem::temp_directory_path() / ("tarnel-nodes2d-" + std::to_string(getpid()));
        common::Renderer2D renderer{device};
        std::string problem;
    };

    static void SetUpTestSuite()
    {
        RegisterSceneNodeLibrary();
        s_Shared = new Shared();
    }
    static void TearDownTestSuite()
    {
        delete s_Shared;
        s_Shared = nullptr;
    }

    void SetUp() override
    {
        ASSERT_EQ(s_Shared->problem, "");
        ResetAssets();
    }
    void TearDown() override
    {
        Drain();
        m_Assets.reset();
    }

    static common::Renderer2D& Renderer() { return s_Shared->renderer; }
    orv::assets::AssetManager& Assets() { return *m_Assets; }

    // Draws and so empties the renderer's list (whose shapes may use the assets' images).
    static void Drain()
    {
        auto image = s_Shared->MakeFlat(16, 9, glm::vec4(0.0f));
        s_Shared->Record([&](const orv::gpu::CommandEncoder& encoder) { Renderer().Render(encoder, *image); });
    }
    // An empty renderer list and a fresh asset manager with nothing cached.
    void ResetAssets()
    {
        Drain();
        m_Assets = std::make_unique<orv::assets::AssetManager>(
            s_Shared->platform.GetVfs(), orv::assets::AssetManagerDesc{.device = &s_Shared->device});
    }

    // A backend with the asset manager and (unless left out) the 2D renderer, nothing else.
    EvaluationBackend Backend(bool withRenderer = true)
    {
        EvaluationBackend backend;
        backend.device = &s_Shared->device;
        backend.assets = m_Assets.get();
        backend.renderer2D = withRenderer ? &Renderer() : nullptr;
        return backend;
    }

    std::unique_ptr<orv::assets::AssetManager> m_Assets;

    static inline Shared* s_Shared = nullptr;
};

TEST_F(Nodes2DTest, ShapesAddTheirPinsUnderTheTransformComposedFromTheRoot)
{
    struct Case {
        const char* name;
        glm::vec2 rootTranslation{0.0f};
        float rootOrientation = 0.0f;
        glm::vec2 rootScale{1.0f};
        // Pins left at their defaults when not set.
        std::optional<glm::vec2> translation, scale;
        float orientation = 0.0f;
        std::int32_t type = 0;
        glm::mat3 expected{1.0f};
    };
    const float c = std::cos(0.5f);
    const float s = std::sin(0.5f);
    const Case cases[] = {
        // A white 100 x 100 box centred at (910, 490).
        {.name = "defaults", .expected = s_Affine({910, 490}, 0, {100, 100})},
        {.name = "whole canvas",
         .translation = glm::vec2(960, 540),
         .scale = glm::vec2(1920, 1080),
         .expected = glm::mat3(glm::vec3(1920, 0, 0), glm::vec3(0, 1080, 0), glm::vec3(960, 540, 1))},
        {.name = "scaled root",
         .rootTranslation = {10, 20},
         .rootScale = {2, 3},
         .expected = s_Affine({10 + 2 * 910, 20 + 3 * 490}, 0, {200, 300})},
        // The two turns cancel: edges parallel to the axes, the position turned about the root.
        {.name = "root and shape turned alike",
         .rootTranslation = {100, 50},
         .rootOrientation = 0.5f,
         .translation = glm::vec2(200, 0),
         .scale = glm::vec2(10, 20),
         .orientation = 0.5f,
         .expected = s_Affine({100 + 200 * c, 50 + 200 * s}, 0, {10, 20})},
        // A shape turns the other way from a root.
        {.name = "shape turned",
         .translation = glm::vec2(300, 400),
         .scale = glm::vec2(10, 20),
         .orientation = 0.5f,
         .expected = s_Affine({300, 400}, -0.5f, {10, 20})},
        {.name = "circle", .scale = glm::vec2(30, 60), .type = 1, .expected = s_Affine({910, 490}, 0, {30, 60})},
    };
    for (const Case& test : cases) {
        Graph2D graph;
        const std::uint64_t root = graph.Add(NodeType::Root2D);
        graph.Set(root, "translation", test.rootTranslation)
            .Set(root, "orientation", test.rootOrientation)
            .Set(root, "scale", test.rootScale);
        const std::uint64_t shape = graph.Add(NodeType::Shape2D, root);
        if (test.translation) {
            graph.Set(shape, "translation", *test.translation);
        }
        if (test.scale) {
            graph.Set(shape, "scale", *test.scale);
        }
        graph.Set(shape, "orientation", test.orientation).Set(shape, "type", test.type);
        EvaluationBackend backend = Backend();
        DummyEvaluationContext context;
        graph.Run(backend, context);

        ASSERT_EQ(Renderer().GetShapes().size(), 1u) << test.name;
        s_ExpectSameShape(Renderer().GetShapes()[0],
                          Shape{.type = static_cast<std::uint32_t>(test.type), .transform = test.expected}, test.name);
        Drain();
    }
}

TEST_F(Nodes2DTest, ShapesCarryTheirColourTextureAndTextureWindow)
{
    Graph2D graph;
    const std::uint64_t shape = graph.Add(NodeType::Shape2D, graph.Add(NodeType::Root2D));
    graph.Set(shape, "imagePath", std::string(kImagePath))
        .Set(shape, "color", glm::vec4(0.2f, 0.4f, 0.6f, 0.8f))
        .Set(shape, "uvOffset", glm::vec2(0.25f, 0.5f))
        .Set(shape, "uvScale", glm::vec2(0.5f, 0.25f));
    EvaluationBackend backend = Backend();
    DummyEvaluationContext context;
    graph.Run(backend, context);

    const orv::gpu::Image* image = Assets().Load<orv::gpu::Image>(kImagePath);
    ASSERT_NE(image, nullptr);
    ASSERT_NE(image->GetBindlessHandle().index, -1);
    ASSERT_EQ(Renderer().GetShapes().size(), 1u);
    s_ExpectSameShape(Renderer().GetShapes()[0],
                      Shape{.type = 0,
                            .transform = s_Affine({910, 490}, 0, {100, 100}),
                            .color = {0.2f, 0.4f, 0.6f, 0.8f},
                            .image = image->GetBindlessHandle().index,
                            .uvOffset = {0.25f, 0.5f},
                            .uvScale = {0.5f, 0.25f}},
                      "textured");
}

// A text under a shape is laid out in the shape's whole transform (its scale too) composed
// with its own; a shape under the text is placed in the text's transform in turn.
TEST_F(Nodes2DTest, TextIsLaidOutInTheFullTransformOfItsParentAndHandsItsOwnOn)
{
    Graph2D graph;
    const std::uint64_t root = graph.Add(NodeType::Root2D);
    graph.Set(root, "translation", glm::vec2(7, 9));
    const std::uint64_t box = graph.Add(NodeType::Shape2D, root);
    graph.Set(box, "translation", glm::vec2(400, 300))
        .Set(box, "scale", glm::vec2(10, 20))
        .Set(box, "orientation", 0.25f);
    const std::uint64_t text = graph.Add(NodeType::Text2D, box);
    const std::string line = "Hi\nAV";
    const glm::vec4 colour(1.0f, 0.5f, 0.25f, 0.75f);
    graph.Set(text, "text", line)
        .Set(text, "fontPath", std::string(kFontPath))
        .Set(text, "color", colour)
        .Set(text, "spacing", 1.5f)
        .Set(text, "translation", glm::vec2(5, 6))
        .Set(text, "orientation", 0.1f)
        .Set(text, "scale", glm::vec2(0.5f, 0.25f));
    const std::uint64_t dot = graph.Add(NodeType::Shape2D, text);
    graph.Set(dot, "translation", glm::vec2(1, 2)).Set(dot, "scale", glm::vec2(3, 4));
    EvaluationBackend backend = Backend();
    DummyEvaluationContext context;
    graph.Run(backend, context);

    const glm::mat3 boxWorld = s_Affine({7, 9}, 0, {1, 1}) * s_Affine({400, 300}, -0.25f, {10, 20});
    const glm::mat3 textWorld = boxWorld * s_Affine({5, 6}, -0.1f, {0.5f, 0.25f});
    std::vector<Shape> expected{Shape{.transform = boxWorld}};
    common::Renderer2D::LayoutText({.font = Assets().Load<orv::render::Font>(kFontPath),
                                    .text = line,
                                    .transform = textWorld,
                                    .color = colour,
                                    .spacing = 1.5f},
                                   expected);
    ASSERT_EQ(expected.size(), 5u) << "one box per glyph of \"HiAV\"";
    expected.push_back(Shape{.transform = textWorld * s_Affine({1, 2}, 0, {3, 4})});

    const std::vector<Shape>& shapes = Renderer().GetShapes();
    ASSERT_EQ(shapes.size(), expected.size());
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        s_ExpectSameShape(shapes[i], expected[i], "record " + std::to_string(i));
    }
}

// With the 2D bit clear neither command loads or adds anything; without a 2D renderer the
// assets still load and nothing is added; a text without a font adds nothing.
TEST_F(Nodes2DTest, TheCategoryBitAndTheServicesDecideWhatTheCommandsDo)
{
    auto build = [](Graph2D& graph, const std::string& font) {
        const std::uint64_t root = graph.Add(NodeType::Root2D);
        graph.Set(graph.Add(NodeType::Shape2D, root), "imagePath", std::string(kImagePath));
        graph.Set(graph.Add(NodeType::Text2D, root), "fontPath", font);
    };
    struct Case {
        const char* name;
        std::uint32_t mask;
        bool renderer;
        std::string font;
        bool loads;
        std::size_t shapes;
    };
    const Case cases[] = {
        {"2D bit clear", ~std::uint32_t{Category2D}, true, kFontPath, false, 0},
        {"no 2D renderer", ~0u, false, kFontPath, true, 0},
        {"everything", ~0u, true, kFontPath, true, 1 + 4}, // the box and the glyphs of "Text"
        {"no font", ~0u, true, "", true, 1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ResetAssets();
        Graph2D graph;
        build(graph, test.font);
        EvaluationBackend backend = Backend(test.renderer);
        DummyEvaluationContext context;
        context.categoryMask = test.mask;
        graph.Run(backend, context);
        EXPECT_EQ(Assets().Contains(kImagePath), test.loads);
        EXPECT_EQ(Assets().Contains(kFontPath), test.loads && !test.font.empty());
        EXPECT_EQ(Renderer().GetShapes().size(), test.shapes);
    }
}

TEST_F(Nodes2DTest, AnAssetPathWithoutALoaderFailsTheCommand)
{
    Graph2D graph;
    graph.Set(graph.Add(NodeType::Shape2D, graph.Add(NodeType::Root2D)), "imagePath", std::string(kUnloadablePath));
    EvaluationBackend backend = Backend(false);
    DummyEvaluationContext context;
    try {
        graph.Run(backend, context);
        ADD_FAILURE() << "the command did not fail";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), fmt::format("AssetManager: no loader registered for '{}'", kUnloadablePath));
    }
}

} // namespace
} // namespace tarnel::demo

// The renderer driven by the scene nodes as a production drives it: transform, mesh, light
// and camera nodes evaluated and their commands run, the mesh a GLB file read through the
// file system; a 320 x 180 frame probed on the lit mesh and on the background.

#include "RendererTestSupport.h"
#include "SquareGlb.h"
#include "engine/platform/DiskProvider.h"
#include "runtime/demo/Evaluation.h"
#include "runtime/demo/NodeGraph.h"
#include "runtime/demo/nodes/SceneNodeLibrary.h"

#include <glm/gtc/quaternion.hpp>

#include <filesystem>
#include <fstream>

namespace tarnel::common::test {
namespace {

using tarnel::demo::NodeType;

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 180;

class NodeScene : public RendererSuite {
protected:
    std::uint64_t Add(NodeType type)
    {
        // Creates a node of the given type directly under the graph's root, with kNoId as the
        // second argument.
        return graph.CreateNode(static_cast<std::uint32_t>(type), tarnel::demo::kNoId, tarnel::demo::kRootId);
    }

    template <typename T>
    void SetPin(std::uint64_t id, std::string_view name, T value)
    {
        // SetPin finds the node by id, then its property by name, and replaces the whole property
        // with one holding the value. If nothing matches, it records a non-fatal failure and
        // returns, so the test keeps running.
        for (tarnel::demo::Node& node : graph.nodes) {
            if (node.id != id) {
                continue;
            }
            for (tarnel::demo::Property& pin : node.properties) {
                if (pin.GetInfo().name != name) {
                    continue;
                }
                // Only Animatable types can keep an animated pin animated; every other type, and
                // any pin that is not animated, becomes a static property.
                if constexpr (tarnel::demo::Animatable<T>) {
                    if (pin.IsAnimated()) {
                        pin = tarnel::demo::MakeAnimatedProperty<T>(pin.GetInfo(), value);
                        return;
                    }
                }
                pin = tarnel::demo::MakeStaticProperty(pin.GetInfo(), value);
                return;
            }
        }
        ADD_FAILURE() << "no pin " << name;
    }

    tarnel::demo::NodeGraph graph;
};

TEST_F(NodeScene, CameraSunAndGlbMeshGiveALitFrame)
{
    // The node types must be registered before Add can create nodes of them.
    tarnel::demo::RegisterTransformNodes();
    tarnel::demo::RegisterMeshNodes();
    tarnel::demo::RegisterLightCameraNodes();

    // The GLB file on disk, mounted where the mesh node looks for it.
    const std::filesystem::path directory = std::filesystem::temp_directory_path() / "tests_renderer_node_scene";
    std::filesystem::create_directories(directory);
    const glb_test::Bytes bytes = RedSquareGlb("node scene red");
    // The temporary stream is flushed and closed at the end of this statement, before the mesh
    // node reads the file.
    std::ofstream(directory / "square.glb", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Mounting the directory at "/scene" lets the mesh node's asset path "/scene/square.glb"
    // resolve to the file just written.
    ASSERT_TRUE(s_Shared->platform.GetVfs().Mount("/scene", orv::platform::vfs::MakeDiskProvider(directory.string())));

    const std::uint64_t mesh = Add(NodeType::Mesh);
    SetPin(mesh, "assetPath", std::string("/scene/square.glb"));
    SetPin(mesh, "scale", glm::vec3(1.5f));
    const std::uint64_t sun = Add(NodeType::Light);
    SetPin(sun, "type", std::int32_t{0});
    SetPin(sun, "intensity", 4.0f);
    // glm::quat takes (w, x, y, z), so (0, 0, 1, 0) is a half turn about y.
    SetPin(sun, "orientation", glm::quat(0.0f, 0.0f, 1.0f, 0.0f)); // local +z turned onto -z
    const std::uint64_t camera = Add(NodeType::Camera);
    SetPin(camera, "translation", glm::vec3(0, 0, 4));

    tarnel::demo::EvaluationBackend backend;
    backend.device = &Device();
    backend.assets = &s_Shared->assets;
    backend.renderer = &Renderer();
    // 320 / 180 gives the camera the output's aspect ratio.
    backend.aspectRatio = float(kWidth) / float(kHeight);
    tarnel::demo::DummyEvaluationContext context;
    tarnel::demo::CommandList commands;
    // Evaluating at time 0 fills the command list; running each command against the backend
    // submits the mesh, light and camera to the renderer.
    graph.Evaluate(0.0, commands);
    for (tarnel::demo::Command& command : commands) {
        command(backend, context);
    }
    // Materials are uploaded after the commands run, because loading the mesh can mark them dirty.
    Materials().UploadIfDirty(Device());
    ASSERT_TRUE(Renderer().HasCamera());
    ASSERT_EQ(Renderer().GetMeshSubmissions().size(), 1u);

    auto output = MakeOutput(kWidth, kHeight);
    s_Shared->Record([&](const orv::gpu::CommandEncoder& encoder) { Renderer().Render(encoder, *output); });
    const Texels texels = ReadBack(*output);
    const auto at = [&](int x, int y) { return texels[std::size_t(y) * kWidth + std::size_t(x)]; };
    const glm::vec4 centre = at(160, 90);
    EXPECT_GT(centre.r, 0.5f);
    EXPECT_GT(centre.r, 4.0f * centre.g);
    for (const auto& [x, y] : {std::pair{5, 5}, std::pair{314, 174}}) {
        // No environment map is set in this test, so the background must be exactly black with
        // opaque alpha.
        orv::render::test::ExpectNear(at(x, y), {0, 0, 0, 1}, 0.0f, "background");
    }
    std::filesystem::remove_all(directory);
}

} // namespace
} // namespace tarnel::common::test

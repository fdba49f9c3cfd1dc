// The mesh-instancing nodes: MeshArray, MeshTarnel, MeshScatter and MeshArc load one mesh like
// the Mesh node and submit its one instance many times per frame, each with its own transform
// and an id that stays the same from frame to frame.

#include "engine/core/HashString.h"
#include "engine/core/Log.h"
#include "engine/render/Mesh.h"
#include "engine/render/RendererBase.h"
#include "runtime/demo/nodes/MeshNodes.h"
#include "runtime/demo/nodes/NodeConventions.h"
#include "runtime/demo/nodes/SceneNodeLibrary.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string_view>
#include <utility>

namespace tarnel::demo {

namespace {

using orv::render::MeshInstance;
using orv::render::RendererBase;

// More instances than this from one node are not drawn (a negative count read as unsigned
// would otherwise ask for billions).
constexpr std::uint64_t kMaxInstances = std::uint64_t{1} << 16;
constexpr float kRadiansPerDegree = 0.017453292f;
constexpr float kPi = 3.1415927f;
constexpr std::uint64_t kCapLoggedKey = orv::HashString("instanceCapLogged");

// Uniform numbers in [0, 1) with 24 random bits each, reproducible from the seed.
class UniformDraws {
public:
    explicit UniformDraws(std::int32_t seed) : m_Engine(static_cast<std::uint32_t>(seed)) {}
    float Next() { return static_cast<float>(m_Engine() >> 8) * 0x1p-24f; }

private:
    std::mt19937 m_Engine;
};

// A whole multiple of the increment (degrees), chosen by u, in radians. 0 and 360 or more
// give 0.
float s_RandomMultiple(float increment, float u)
{
    const float steps = 360.0f / std::min(360.0f, std::max(0.0001f, increment));
    return std::floor(u * steps) * (increment * kRadiansPerDegree);
}

// R_Y(v.z) x R_X(v.x) x R_Z(v.y), for radians.
glm::mat4 s_Rotation(const glm::vec3& radians)
{
    glm::mat4 r = glm::rotate(glm::mat4(1.0f), radians.z, glm::vec3(0.0f, 1.0f, 0.0f));
    r = glm::rotate(r, radians.x, glm::vec3(1.0f, 0.0f, 0.0f));
    return glm::rotate(r, radians.y, glm::vec3(0.0f, 0.0f, 1.0f));
}

// The number of instances a node draws: a negative count draws none, and a count above the
// cap draws the cap, said once per node.
std::uint32_t s_InstanceCount(Node& node, std::string_view type, std::int64_t requested)
{
    if (requested <= 0) {
        return 0;
    }
    if (static_cast<std::uint64_t>(requested) <= kMaxInstances) {
        return static_cast<std::uint32_t>(requested);
    }
    if (node.state.emplace(kCapLoggedKey, true).second) {
        orv::Log(type, "{} instances asked, drawing the first {}", requested, kMaxInstances);
    }
    return static_cast<std::uint32_t>(kMaxInstances);
}

// Command of every instancing node: the Mesh node's steps, then the layout's submissions
// when there is a mesh and a renderer.
template <typename Layout>
Command s_InstancingCommand(Node& node, MeshPinValues values, Layout layout)
{
    return
        [node = &node, values = std::move(values), layout](EvaluationBackend& backend, EvaluationContextBase& scope) {
            if (!CategoryEnabled(scope, CategoryScene3D)) {
                return;
            }
            MeshInstance* instance = UpdateMeshInstance(*node, backend, values);
            if (instance != nullptr && backend.renderer != nullptr) {
                layout.Submit(*backend.renderer, instance);
            }
        };
}

// Evaluate of every instancing node: Context3D for the children, and a command when there is
// a path. Layout::Read reads the node's own pins.
template <typename Layout>
bool s_EvaluateInstancing(Node& node, NodeGraph& graph, double time, NodeContext& context, CommandList& commands)
{
    MeshPinValues values = ReadMeshPins(node, graph, time);
    const glm::mat4 world = ReadWorldTransform(node, graph, time, context);
    WriteScope3D(context, world);
    if (!values.assetPath->empty()) {
        commands.push_back(s_InstancingCommand(node, std::move(values), Layout::Read(node, graph, time, world)));
    }
    return true;
}

// A chain: each instance one step (translate, turn, scale) from the previous one.
struct ArrayLayout {
    glm::mat4 world{1.0f};
    std::uint32_t count = 0;
    glm::vec3 translation{0.0f};
    glm::quat orientation{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec3 scale{1.0f};
    bool alternate = false;

    static ArrayLayout Read(Node& node, NodeGraph& graph, double time, const glm::mat4& world)
    {
        return ArrayLayout{
            .world = world,
            .count = s_InstanceCount(node, "MeshArray", node.GetInput<std::int32_t>(graph, "arrayCount", time)),
            .translation = node.GetInput<glm::vec3>(graph, "arrayT", time),
            .orientation = node.GetInput<glm::quat>(graph, "arrayR", time),
            .scale = node.GetInput<glm::vec3>(graph, "arrayS", time),
            .alternate = node.GetInput<bool>(graph, "arrayAlternateRotation", time),
        };
    }

    void Submit(RendererBase& renderer, MeshInstance* instance) const
    {
        const glm::quat inverse(orientation.w, -orientation.x, -orientation.y, -orientation.z);
        const glm::mat4 step = ComposeTransform(glm::mat4(1.0f), translation, orientation, scale);
        const glm::mat4 stepBack = ComposeTransform(glm::mat4(1.0f), translation, inverse, scale);
        glm::mat4 m = world;
        for (std::uint32_t k = 0; k < count; ++k) {
            renderer.SubmitMeshInstance(instance, m, static_cast<std::int32_t>(k));
            m = m * ((alternate && k % 2 == 1) ? stepBack : step);
        }
    }
};

// A regular grid from 0 to the extent, each instance optionally turned by random multiples.
struct TarnelLayout {
    glm::mat4 base{1.0f}; // world x translate(tarnelTranslation) x mat4_cast(tarnelOrientation)
    std::int32_t seed = 0;
    glm::ivec3 count{0};
    std::uint32_t drawn = 0; // the grid's instances up to the cap
    glm::vec3 extent{0.0f};
    glm::vec3 increment{0.0f};

    static TarnelLayout Read(Node& node, NodeGraph& graph, double time, const glm::mat4& world)
    {
        const glm::ivec3 count = glm::max(node.GetInput<glm::ivec3>(graph, "tarnelCount", time), glm::ivec3(0));
        const glm::mat4 grid =
            glm::translate(glm::mat4(1.0f), node.GetInput<glm::vec3>(graph, "tarnelTranslation", time)) *
            glm::mat4_cast(node.GetInput<glm::quat>(graph, "tarnelOrientation", time));
        return TarnelLayout{
            .base = world * grid,
            .seed = node.GetInput<std::int32_t>(graph, "tarnelSeed", time),
            .count = count,
            .drawn = s_InstanceCount(node, "MeshTarnel", s_GridSize(count)),
            .extent = node.GetInput<glm::vec3>(graph, "tarnelExtent", time),
            .increment = node.GetInput<glm::vec3>(graph, "tarnelRandomOrientationIncrement", time),
        };
    }

    // The counts' product, saturated: three counts near 2^31 do not overflow.
    static std::int64_t s_GridSize(const glm::ivec3& count)
    {
        const std::int64_t layer = std::int64_t{count.x} * count.y; // both below 2^31: fits
        if (count.z != 0 && layer > std::numeric_limits<std::int64_t>::max() / count.z) {
            return std::numeric_limits<std::int64_t>::max();
        }
        return layer * count.z;
    }

    // Instances in id order, x innermost: only the first `drawn` cells are visited, so the
    // work is that of the drawn instances whatever the counts.
    void Submit(RendererBase& renderer, MeshInstance* instance) const
    {
        UniformDraws draws(seed);
        const glm::vec3 divisor(glm::max(count - 1, glm::ivec3(1)));
        const auto row = static_cast<std::uint32_t>(count.x);
        const auto layer = static_cast<std::uint64_t>(row) * static_cast<std::uint32_t>(count.y);
        for (std::uint32_t id = 0; id < drawn; ++id) {
            const std::uint32_t x = id % row;
            const std::uint32_t y = static_cast<std::uint32_t>((id / row) % static_cast<std::uint32_t>(count.y));
            const std::uint32_t z = static_cast<std::uint32_t>(id / layer);
            const float u1 = draws.Next();
            const float u2 = draws.Next();
            const float u3 = draws.Next();
            const glm::vec3 angles(s_RandomMultiple(increment.x, u3), s_RandomMultiple(increment.y, u2),
                                   s_RandomMultiple(increment.z, u1));
            const glm::vec3 p = glm::vec3(x, y, z) / divisor * extent;
            renderer.SubmitMeshInstance(instance, base * glm::translate(glm::mat4(1.0f), p) * s_Rotation(angles),
                                        static_cast<std::int32_t>(id));
        }
    }
};

// Random positions in an ellipsoid around twice the origin, optionally turned.
struct ScatterLayout {
    glm::mat4 base{1.0f}; // world x translate(scatterOrigin)
    std::uint32_t count = 0;
    std::int32_t seed = 0;
    glm::vec3 origin{0.0f};
    glm::vec3 scale{1.0f};
    glm::vec3 increment{0.0f};

    static ScatterLayout Read(Node& node, NodeGraph& graph, double time, const glm::mat4& world)
    {
        const glm::vec3 origin = node.GetInput<glm::vec3>(graph, "scatterOrigin", time);
        return ScatterLayout{
            .base = world * glm::translate(glm::mat4(1.0f), origin),
            .count = s_InstanceCount(node, "MeshScatter", node.GetInput<std::int32_t>(graph, "scatterCount", time)),
            .seed = node.GetInput<std::int32_t>(graph, "scatterSeed", time),
            .origin = origin,
            .scale = node.GetInput<glm::vec3>(graph, "scatterScale", time),
            .increment = node.GetInput<glm::vec3>(graph, "scatterRandomOrientationIncrement", time),
        };
    }

    void Submit(RendererBase& renderer, MeshInstance* instance) const
    {
        UniformDraws draws(seed);
        for (std::uint32_t k = 0; k < count; ++k) {
            float u[6];
            for (float& value : u) {
                value = draws.Next();
            }
            const float theta = u[0] * kPi * 2.0f;
            const float phi = u[1] * kPi;
            const float rho = u[2];
            const glm::vec3 angles(s_RandomMultiple(increment.x, u[5]), s_RandomMultiple(increment.y, u[4]),
                                   s_RandomMultiple(increment.z, u[3]));
            const glm::vec3 p(std::cos(theta) * std::sin(phi) * rho * scale.x + origin.x,
                              std::cos(phi) * rho * scale.y + origin.y,
                              std::sin(theta) * std::sin(phi) * rho * scale.z + origin.z);
            renderer.SubmitMeshInstance(instance, base * glm::translate(glm::mat4(1.0f), p) * s_Rotation(angles),
                                        static_cast<std::int32_t>(k));
        }
    }
};

// Instances along a circular arc (a spiral when the radii differ), facing outwards, in even
// steps or at random.
struct ArcLayout {
    glm::mat4 world{1.0f};
    std::uint32_t count = 0;
    std::int32_t seed = 0;
    glm::vec2 radius{0.0f};
    glm::vec2 angle{0.0f}; // degrees
    bool randomize = false;
    glm::quat localOrientation{1.0f, 0.0f, 0.0f, 0.0f};

    static ArcLayout Read(Node& node, NodeGraph& graph, double time, const glm::mat4& world)
    {
        return ArcLayout{
            .world = world,
            .count = s_InstanceCount(node, "MeshArc", node.GetInput<std::int32_t>(graph, "arcCount", time)),
            .seed = node.GetInput<std::int32_t>(graph, "arcSeed", time),
            .radius = node.GetInput<glm::vec2>(graph, "arcRadius", time),
            .angle = node.GetInput<glm::vec2>(graph, "arcAngle", time),
            .randomize = node.GetInput<bool>(graph, "arcRandomize", time),
            .localOrientation = node.GetInput<glm::quat>(graph, "localOrientation", time),
        };
    }

    // A random whole multiple of each of the local orientation's Euler angles (pitch, yaw,
    // roll), taking one draw for each angle that is not zero.
    glm::mat4 RandomLocal(UniformDraws& draws) const
    {
        const glm::vec3 euler = glm::degrees(glm::eulerAngles(localOrientation));
        glm::vec3 multiple(0.0f);
        for (int j = 0; j < 3; ++j) {
            if (std::abs(euler[j]) > 0.0001f) {
                multiple[j] = euler[j] * std::floor(draws.Next() * std::floor(360.0f / std::abs(euler[j])));
            }
        }
        return s_Rotation(multiple * kRadiansPerDegree);
    }

    void Submit(RendererBase& renderer, MeshInstance* instance) const
    {
        UniformDraws draws(seed);
        const glm::mat4 fixedLocal = glm::mat4_cast(localOrientation);
        for (std::uint32_t k = 0; k < count; ++k) {
            float s = static_cast<float>(k) / static_cast<float>(count);
            float w = s;
            glm::mat4 local = fixedLocal;
            if (randomize) {
                s = draws.Next();
                w = draws.Next();
                local = RandomLocal(draws);
            }
            const float a = (angle.x + (angle.y - angle.x) * s) * kRadiansPerDegree;
            const float r = radius.x + (radius.y - radius.x) * w;
            const glm::vec3 p(std::cos(a) * r, 0.0f, std::sin(a) * r);
            renderer.SubmitMeshInstance(
                instance, world * glm::translate(glm::mat4(1.0f), p) * s_Rotation(glm::vec3(0.0f, 0.0f, -a)) * local,
                static_cast<std::int32_t>(k));
        }
    }
};

Node s_MakeInstancing(NodeType type, std::vector<Property> ownPins, NodeEvaluate evaluate)
{
    std::vector<Property> pins;
    AppendMeshPins(pins);
    for (Property& pin : ownPins) {
        pins.push_back(std::move(pin));
    }
    return MakeSceneNode(type, ScopeRule::Scene3DOrNone, std::move(pins), std::move(evaluate));
}

const glm::quat kIdentity(1.0f, 0.0f, 0.0f, 0.0f);

Node s_MakeMeshArray()
{
    return s_MakeInstancing(NodeType::MeshArray,
                            {
                                StaticPin("arrayCount", "Count", "Array", std::int32_t{3}),
                                AnimatedPin("arrayT", "Array Translation", "Array", glm::vec3(0.0f)),
                                AnimatedPin("arrayR", "Array Orientation", "Array", kIdentity),
                                AnimatedPin("arrayS", "Array Scale", "Array", glm::vec3(1.0f)),
                                StaticPin("arrayAlternateRotation", "arrayAlternateR", "Array", false),
                            },
                            s_EvaluateInstancing<ArrayLayout>);
}

Node s_MakeMeshTarnel()
{
    return s_MakeInstancing(
        NodeType::MeshTarnel,
        {
            StaticPin("tarnelSeed", "Seed##tarnelSeed", "Tarnel", std::int32_t{1337}),
            StaticPin("tarnelCount", "Count##tarnelCount", "Tarnel", glm::ivec3(3, 3, 1)),
            AnimatedPin("tarnelExtent", "Extent##tarnelExtent", "Tarnel", glm::vec3(1.0f, 1.0f, 0.0f)),
            AnimatedPin("tarnelTranslation", "Translation##tarnelTranslation", "Tarnel", glm::vec3(0.0f, 1.0f, 0.0f)),
            AnimatedPin("tarnelOrientation", "Orientation##tarnelOrientation", "Tarnel", kIdentity),
            AnimatedPin("tarnelRandomOrientationIncrement", "Orientation randomize##tarnelRandomOrientationIncrement",
                        "Tarnel", glm::vec3(0.0f)),
        },
        s_EvaluateInstancing<TarnelLayout>);
}

Node s_MakeMeshScatter()
{
    return s_MakeInstancing(
        NodeType::MeshScatter,
        {
            StaticPin("scatterCount", "Count##scatterCount", "Scatter", std::int32_t{10}),
            StaticPin("scatterSeed", "Seed##scatterSeed", "Scatter", std::int32_t{1337}),
            AnimatedPin("scatterOrigin", "Origin##scatterOrigin", "Scatter", glm::vec3(0.0f)),
            AnimatedPin("scatterScale", "Scale##scatterScale", "Scatter", glm::vec3(1.0f)),
            AnimatedPin("scatterRandomOrientationIncrement", "Orientation randomize##scatterRandomOrientationIncrement",
                        "Scatter", glm::vec3(0.0f)),
        },
        s_EvaluateInstancing<ScatterLayout>);
}

Node s_MakeMeshArc()
{
    return s_MakeInstancing(NodeType::MeshArc,
                            {
                                StaticPin("arcCount", "Count##arcCount", "Arc", std::int32_t{8}),
                                StaticPin("arcSeed", "Seed##arcSeed", "Arc", std::int32_t{1337}),
                                AnimatedPin("arcRadius", "Radius min/max##arcRadius", "Arc", glm::vec2(4.0f, 4.0f)),
                                AnimatedPin("arcAngle", "Angle min/max##arcRadius", "Arc", glm::vec2(0.0f, 360.0f)),
                                StaticPin("arcRandomize", "Randomize##arcRandomize", "Arc", false),
                                AnimatedPin("localOrientation", "Local orientation", "Arc", kIdentity),
                            },
                            s_EvaluateInstancing<ArcLayout>);
}

} // namespace

void RegisterInstancingNodes()
{
    RegisterSceneNode(NodeType::MeshArray, s_MakeMeshArray);
    RegisterSceneNode(NodeType::MeshTarnel, s_MakeMeshTarnel);
    RegisterSceneNode(NodeType::MeshScatter, s_MakeMeshScatter);
    RegisterSceneNode(NodeType::MeshArc, s_MakeMeshArc);
}

} // namespace tarnel::demo

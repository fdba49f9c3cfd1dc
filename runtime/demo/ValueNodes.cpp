// Value nodes: creation by operation code and the ten operations.
#include "runtime/demo/NodeGraph.h"

#include "engine/core/HashString.h"

#include <algorithm>
#include <any>
#include <cmath>
#include <optional>
#include <string>
#include <type_traits>

namespace tarnel::demo {

namespace {

PropertyInfo Pin(const char* name, const char* displayName, const char* category, std::int32_t flags = PropertyFlagNone)
{
    PropertyInfo info;
    info.name = name;
    info.displayName = displayName;
    info.category = category;
    info.flags = flags;
    return info;
}

Property Selector(const char* category, std::initializer_list<const char*> labels)
{
    PropertyInfo info = Pin("op", "Operation", category, PropertyFlagSelector);
    for (const char* label : labels) {
        info.options.emplace_back(std::in_place_index<2>, label);
    }
    return MakeStaticProperty<std::int32_t>(std::move(info), 0);
}

// Selector and exposed name are read from the first pin by position, never through a link.
template <typename T>
std::int32_t SelectorOf(const DataNodeT<T>& node)
{
    return node.properties.empty() ? 0 : node.properties.front().template GetValue<std::int32_t>();
}

template <Animatable T>
DataNodeT<T> MakeNode(ValueOp op)
{
    DataNodeT<T> node;
    node.op = static_cast<std::uint32_t>(op);
    node.pure = true; // every operation below reads only its pins, exposed properties and time
    return node;
}

// Most frames rename nothing: skip the copies then.
void AssignIfDifferent(std::string& target, const std::string& value)
{
    if (target != value) {
        target = value;
    }
}

constexpr std::uint64_t kPreviousNameKey = orv::HashString("previousName");

} // namespace

template <Animatable T>
DataNodeT<T> NodeGraph::m_MakeExposedProperty()
{
    auto node = MakeNode<T>(ValueOp::ExposedProperty);
    node.properties.push_back(
        MakeStaticProperty<std::string>(Pin("exposedName", "Name", "Exposed property"), std::string()));
    node.evaluate = [](const DataNodeT<T>& self, NodeGraph& graph, double time) -> T {
        // The node's own pins do not change during its evaluation: the name is used in place.
        static const std::string noName;
        const std::string* pinName =
            self.properties.empty() ? nullptr : self.properties.front().template GetStaticValue<std::string>();
        const std::string& name = pinName != nullptr ? *pinName : noName;

        // Follow a rename: the property is found under the name used last time.
        const auto stored = self.state.find(kPreviousNameKey);
        const std::string& lookup =
            stored != self.state.end() ? std::any_cast<const std::string&>(stored->second) : name;
        if (name.empty()) {
            return Zero<T>();
        }

        auto& exposed = graph.exposedProperties;
        const auto it =
            std::find_if(exposed.begin(), exposed.end(), [&](const Property& p) { return p.GetInfo().name == lookup; });
        std::size_t index = static_cast<std::size_t>(it - exposed.begin());
        if (it == exposed.end()) {
            PropertyInfo info;
            info.name = name;
            info.displayName = name;
            exposed.push_back(MakeAnimatedProperty<T>(std::move(info), Zero<T>()));
            index = exposed.size() - 1;
        }

        // Keep the name the property had before as its last string option, then rename it.
        PropertyInfo& info = exposed[index].GetInfo();
        if (!info.options.empty() && info.options.back().index() == 2) {
            AssignIfDifferent(std::get<2>(info.options.back()), info.name);
        } else {
            info.options.emplace_back(std::in_place_index<2>, info.name);
        }
        AssignIfDifferent(info.name, name);
        AssignIfDifferent(info.displayName, name);

        if (stored != self.state.end()) {
            AssignIfDifferent(std::any_cast<std::string&>(stored->second), name);
        } else {
            self.state.emplace(kPreviousNameKey, name);
        }
        return exposed[index].template GetValue<T>(time);
    };
    return node;
}

template <Animatable T>
DataNodeT<T> NodeGraph::m_MakeTime()
{
    auto node = MakeNode<T>(ValueOp::Time);
    node.evaluate = [](const DataNodeT<T>&, NodeGraph&, double time) -> T {
        if constexpr (std::is_same_v<T, glm::quat>) {
            return QuatFromXYZW(0.0f, 0.0f, 0.0f, 1.0f);
        } else {
            return T(static_cast<float>(time));
        }
    };
    return node;
}

template <Animatable T>
DataNodeT<T> NodeGraph::m_MakeConstant()
{
    auto node = MakeNode<T>(ValueOp::Constant);
    node.properties.push_back(MakeStaticProperty<T>(Pin("value", "Value", "Constant"), Zero<T>()));
    // Read at time 0, also when linked.
    node.evaluate = [](const DataNodeT<T>& self, NodeGraph& graph, double) -> T {
        return self.GetInput(graph, "value", 0.0);
    };
    return node;
}

template <Animatable T>
DataNodeT<T> NodeGraph::m_MakeUnaryMath()
{
    constexpr const char* category = "Unary Math";
    auto node = MakeNode<T>(ValueOp::UnaryMath);
    node.properties.push_back(Selector(category, {"Negate", "Abs", "Fract", "Floor", "Saturate"}));
    node.properties.push_back(MakeAnimatedProperty<T>(Pin("input", "Input", category), Zero<T>()));
    node.evaluate = [](const DataNodeT<T>& self, NodeGraph& graph, double time) -> T {
        const T x = self.GetInput(graph, "input", time);
        const std::int32_t op = SelectorOf(self);
        if constexpr (std::is_same_v<T, glm::quat>) {
            return op == 0 ? QuatFromXYZW(-x.x, -x.y, -x.z, x.w) : x;
        } else {
            switch (op) {
            case 0:
                return PerComponent([](float v) { return -v; }, x);
            case 1:
                return PerComponent([](float v) { return std::fabs(v); }, x);
            case 2:
                return PerComponent([](float v) { return v - std::floor(v); }, x);
            case 3:
                return PerComponent([](float v) { return std::floor(v); }, x);
            case 4:
                return PerComponent([](float v) { return std::min(1.0f, std::max(0.0f, v)); }, x);
            default:
                return x;
            }
        }
    };
    return node;
}

template <Animatable T>
DataNodeT<T> NodeGraph::m_MakeBinaryMath()
{
    constexpr const char* category = "Binary Math";
    auto node = MakeNode<T>(ValueOp::BinaryMath);
    node.properties.push_back(Selector(category, {"Add", "Subtract", "Multiply", "Divide", "Pow"}));
    node.properties.push_back(MakeAnimatedProperty<T>(Pin("a", "Input A", category), Zero<T>()));
    node.properties.push_back(MakeAnimatedProperty<T>(Pin("b", "Input B", category), Zero<T>()));
    node.evaluate = [](const DataNodeT<T>& self, NodeGraph& graph, double time) -> T {
        const T a = self.GetInput(graph, "a", time);
        const T b = self.GetInput(graph, "b", time);
        if constexpr (std::is_same_v<T, glm::quat>) {
            return a;
        } else {
            switch (SelectorOf(self)) {
            case 0:
                return PerComponent([](float x, float y) { return x + y; }, a, b);
            case 1:
                return PerComponent([](float x, float y) { return x - y; }, a, b);
            case 2:
                return PerComponent([](float x, float y) { return x * y; }, a, b);
            case 3:
                return PerComponent([](float x, float y) { return x / y; }, a, b);
            case 4:
                return PerComponent([](float x, float y) { return std::pow(x, y); }, a, b);
            default:
                return a;
            }
        }
    };
    return node;
}

template <Animatable T>
DataNodeT<T> NodeGraph::m_MakeTrigonometry()
{
    constexpr const char* category = "Trigonometry";
    auto node = MakeNode<T>(ValueOp::Trigonometry);
    node.properties.push_back(Selector(category, {"Sine", "Cosine", "Tangent"}));
    node.properties.push_back(MakeAnimatedProperty<T>(Pin("input", "Input", category), Zero<T>()));
    node.evaluate = [](const DataNodeT<T>& self, NodeGraph& graph, double time) -> T {
        const T x = self.GetInput(graph, "input", time);
        if constexpr (std::is_same_v<T, glm::quat>) {
            return x;
        } else {
            switch (SelectorOf(self)) {
            case 0:
                return PerComponent([](float v) { return std::sin(v); }, x);
            case 1:
                return PerComponent([](float v) { return std::cos(v); }, x);
            case 2:
                return PerComponent([](float v) { return std::tan(v); }, x);
            default:
                return x;
            }
        }
    };
    return node;
}

namespace {
constexpr const char* kComponentNames[] = {"x", "y", "z", "w"};
}

template <Animatable T>
DataNodeT<T> NodeGraph::m_MakeCompose()
{
    auto node = MakeNode<T>(ValueOp::Compose);
    for (int i = 0; i < ComponentCount<T>(); ++i) {
        node.properties.push_back(
            MakeAnimatedProperty<float>(Pin(kComponentNames[i], kComponentNames[i], "Compose"), 0.0f));
    }
    node.evaluate = [](const DataNodeT<T>& self, NodeGraph& graph, double time) -> T {
        T result = Zero<T>();
        for (int i = 0; i < ComponentCount<T>(); ++i) {
            Component(result, i) = self.template GetInput<float>(graph, kComponentNames[i], time);
        }
        return result;
    };
    return node;
}

template <Animatable T>
DataNodeT<T> NodeGraph::m_MakeFader()
{
    auto node = MakeNode<T>(ValueOp::Fader);
    node.properties.push_back(MakeAnimatedProperty<T>(Pin("input", "Input", "Fader"), Zero<T>()));
    node.properties.push_back(MakeAnimatedProperty<T>(Pin("scale", "Scale", "Fader"), Zero<T>()));
    node.evaluate = [](const DataNodeT<T>& self, NodeGraph& graph, double time) -> T {
        const T x = self.GetInput(graph, "input", time);
        const T s = self.GetInput(graph, "scale", time);
        return PerComponent(
            [](float v, float e) {
                const float c = std::min(1.0f, std::max(0.0f, v));
                return 1.0f - std::pow(std::fabs(2.0f * c - 1.0f), e);
            },
            x, s);
    };
    return node;
}

template <Animatable T>
DataNodeT<T> NodeGraph::m_MakeLissajous3D()
{
    auto node = MakeNode<T>(ValueOp::Lissajous3D);
    if constexpr (std::is_same_v<T, glm::vec3>) {
        node.properties.push_back(MakeAnimatedProperty<float>(Pin("input", "Input", "Lissajous"), 0.0f));
        node.properties.push_back(MakeAnimatedProperty<glm::vec3>(Pin("scale", "Scale", "Lissajous"), glm::vec3(1.0f)));
        node.properties.push_back(MakeAnimatedProperty<glm::vec3>(Pin("periodicity", "Periodicity", "Lissajous"),
                                                                  glm::vec3(1.0f, 1.41f, 1.73f)));
        node.evaluate = [](const DataNodeT<T>& self, NodeGraph& graph, double time) -> T {
            const float p = self.template GetInput<float>(graph, "input", time);
            const glm::vec3 k = self.GetInput(graph, "scale", time);
            const glm::vec3 f = self.GetInput(graph, "periodicity", time);
            return PerComponent([p](float kc, float fc) { return kc * std::sin(fc * p); }, k, f);
        };
    }
    return node;
}

template <Animatable T>
DataNodeT<T> NodeGraph::m_MakeRotator()
{
    auto node = MakeNode<T>(ValueOp::Rotator);
    if constexpr (std::is_same_v<T, glm::quat>) {
        node.properties.push_back(
            MakeAnimatedProperty<float>(Pin("pitch", "Pitch", "Rotator", PropertyFlagAngle), 0.0f));
        node.properties.push_back(MakeAnimatedProperty<float>(Pin("yaw", "Yaw", "Rotator", PropertyFlagAngle), 0.0f));
        node.properties.push_back(MakeAnimatedProperty<float>(Pin("roll", "Roll", "Rotator", PropertyFlagAngle), 0.0f));
        node.evaluate = [](const DataNodeT<T>& self, NodeGraph& graph, double time) -> T {
            const float pitch = self.template GetInput<float>(graph, "pitch", time);
            const float yaw = self.template GetInput<float>(graph, "yaw", time);
            const float roll = self.template GetInput<float>(graph, "roll", time);
            return glm::quat(glm::vec3(pitch, yaw, roll));
        };
    }
    return node;
}

template <Animatable T>
DataNodeT<T>& NodeGraph::AddDataNode(std::uint64_t id)
{
    if (id == kNoId) {
        id = nextDataNodeId++;
    }
    DataNodeT<T> node;
    node.id = id;
    return std::get<DataNodeT<T>>(dataNodes.emplace_back(std::in_place_type<DataNodeT<T>>, std::move(node)));
}

template <Animatable T>
DataNodeT<T> NodeGraph::m_MakeDataNode(std::uint32_t op)
{
    constexpr bool isVec3 = std::is_same_v<T, glm::vec3>;
    constexpr bool isQuat = std::is_same_v<T, glm::quat>;
    switch (static_cast<ValueOp>(op)) {
    case ValueOp::ExposedProperty:
        return m_MakeExposedProperty<T>();
    case ValueOp::Time:
        return m_MakeTime<T>();
    case ValueOp::Constant:
        return m_MakeConstant<T>();
    case ValueOp::UnaryMath:
        return m_MakeUnaryMath<T>();
    case ValueOp::BinaryMath:
        return m_MakeBinaryMath<T>();
    case ValueOp::Trigonometry:
        return m_MakeTrigonometry<T>();
    case ValueOp::Compose:
        return m_MakeCompose<T>();
    case ValueOp::Rotator:
        if constexpr (isQuat) {
            return m_MakeRotator<T>();
        }
        break;
    case ValueOp::Lissajous3D:
        if constexpr (isVec3) {
            return m_MakeLissajous3D<T>();
        }
        break;
    case ValueOp::Fader:
        if constexpr (!isQuat) {
            return m_MakeFader<T>();
        }
        break;
    }
    return {};
}

template <Animatable T>
std::uint64_t NodeGraph::CreateDataNode(std::uint32_t op, std::uint64_t id)
{
    if (id == kNoId) {
        id = nextDataNodeId++;
    }
    // Built once, in its place in the list.
    auto& node =
        std::get<DataNodeT<T>>(dataNodes.emplace_back(std::in_place_type<DataNodeT<T>>, m_MakeDataNode<T>(op)));
    node.id = id;
    node.inputs.resize(node.properties.size(), kNoId);
    return id;
}

#define TARNEL_INSTANTIATE_VALUE_NODES(T)                                                                              \
    template DataNodeT<T>& NodeGraph::AddDataNode<T>(std::uint64_t);                                                   \
    template std::uint64_t NodeGraph::CreateDataNode<T>(std::uint32_t, std::uint64_t);

TARNEL_INSTANTIATE_VALUE_NODES(float)
TARNEL_INSTANTIATE_VALUE_NODES(glm::vec2)
TARNEL_INSTANTIATE_VALUE_NODES(glm::vec3)
TARNEL_INSTANTIATE_VALUE_NODES(glm::vec4)
TARNEL_INSTANTIATE_VALUE_NODES(glm::quat)

#undef TARNEL_INSTANTIATE_VALUE_NODES

} // namespace tarnel::demo

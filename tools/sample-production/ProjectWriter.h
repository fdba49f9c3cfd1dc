#pragma once

// Builds node graphs through the node factories and writes whole projects in the text format
// the project reader takes. Nodes are made by their type code and their pins are set by name,
// so a pin's position, kind and options always come from the factory the reader will use.
// Setting a pin that the factory does not make, or with a value of another kind, throws.

#include "runtime/demo/Keyframe.h"
#include "runtime/demo/NodeGraph.h"
#include "runtime/demo/Project.h"
#include "runtime/demo/Property.h"

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tarnel::tools {

// The project in the reader's format: one token per line, each line ending in a line feed.
std::string WriteProjectText(const demo::Project& project);

// The pin called name among pins; throws std::runtime_error naming `owner` when there is none.
demo::Property& FindPin(std::vector<demo::Property>& pins, std::string_view name, std::string_view owner);

// Sets the value (the constant of an animated pin) of a pin that holds T; throws when it holds
// another kind. A string literal sets a string pin.
template <typename T>
void SetPinValue(demo::Property& pin, const T& value);

// Gives an animated pin of T a keyframe track.
template <demo::Animatable T>
void SetPinKeys(demo::Property& pin, demo::KeyframeTrack<T> keys);

// A quaternion from x, y, z, w (the file's order).
inline glm::quat Quat(float x, float y, float z, float w)
{
    return glm::quat(w, x, y, z);
}

// A quaternion turning by degrees about an axis.
glm::quat AxisAngle(glm::vec3 axis, float degrees);

// One scene node of a graph being built: pins set by name, value nodes linked by name.
class NodeRef {
public:
    NodeRef(demo::NodeGraph& graph, std::uint64_t id) : m_Graph(&graph), m_Id(id) {}

    std::uint64_t Id() const { return m_Id; }
    demo::Node& Node() const;

    template <typename T>
    NodeRef& Set(std::string_view pin, const T& value)
    {
        SetPinValue(m_Pin(pin), value);
        return *this;
    }
    NodeRef& Set(std::string_view pin, const char* value) { return Set(pin, std::string(value)); }

    template <demo::Animatable T>
    NodeRef& Keys(std::string_view pin, demo::KeyframeTrack<T> keys)
    {
        SetPinKeys(m_Pin(pin), std::move(keys));
        return *this;
    }

    // Feeds the pin from a value node.
    NodeRef& Link(std::string_view pin, std::uint64_t valueNode);

    // The 3D transform pins of the node (translation, orientation, scale).
    NodeRef& Place(glm::vec3 translation, glm::quat orientation = glm::quat(1, 0, 0, 0), glm::vec3 scale = glm::vec3(1));

private:
    demo::Property& m_Pin(std::string_view name) const;

    demo::NodeGraph* m_Graph;
    std::uint64_t m_Id;
};

// Fills one graph: scene nodes and value nodes by their codes, in the order they are added
// (siblings are evaluated in that order), and exposed properties.
class GraphBuilder {
public:
    explicit GraphBuilder(demo::NodeGraph& graph) : m_Graph(graph) {}

    // A node made by the factory of its type code, a child of `parent` (the graph root when
    // not given).
    NodeRef Add(demo::NodeType type, std::uint64_t parent = demo::kRootId);
    NodeRef Add(demo::NodeType type, const NodeRef& parent) { return Add(type, parent.Id()); }

    // A value node of the operation; throws when the operation does not exist for T.
    template <demo::Animatable T>
    std::uint64_t Value(demo::ValueOp op);

    // Sets a pin of a value node.
    template <typename T>
    GraphBuilder& SetValuePin(std::uint64_t valueNode, std::string_view pin, const T& value);
    // Feeds a pin of a value node from another value node.
    GraphBuilder& LinkValue(std::uint64_t valueNode, std::string_view pin, std::uint64_t from);

    // An animated exposed property of the graph with its default, and the value node that
    // reads it (clip parameters of the same name override it).
    template <demo::Animatable T>
    std::uint64_t Expose(const std::string& name, const T& value);

    demo::NodeGraph& Graph() { return m_Graph; }

private:
    std::vector<demo::Property>& m_ValuePins(std::uint64_t valueNode);
    float m_NextY = 0.0f;
    demo::NodeGraph& m_Graph;
};

// A clip parameter overriding the exposed property of that name, keyframed over clip time.
template <demo::Animatable T>
void AddClipParameter(demo::Clip& clip, const std::string& name, demo::KeyframeTrack<T> keys);

// ---- templates ----

namespace detail {
[[noreturn]] void ThrowKindMismatch(const demo::Property& pin, std::string_view wanted);
template <typename T>
constexpr const char* KindName()
{
    if constexpr (std::is_same_v<T, bool>) {
        return "bool";
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        return "int";
    } else if constexpr (std::is_same_v<T, float>) {
        return "float";
    } else if constexpr (std::is_same_v<T, std::string>) {
        return "string";
    } else {
        return "vector";
    }
}
} // namespace detail

template <typename T>
void SetPinValue(demo::Property& pin, const T& value)
{
    if constexpr (std::is_same_v<T, const char*> || std::is_array_v<T>) {
        SetPinValue(pin, std::string(value));
    } else {
        demo::Property::Base& base = pin;
        if (auto* statics = std::get_if<0>(&base)) {
            if (auto* held = std::get_if<demo::StaticIndexOf<T>()>(statics)) {
                held->value = value;
                return;
            }
        } else if constexpr (demo::Animatable<T>) {
            if (auto* held = std::get_if<demo::AnimatedIndexOf<T>()>(&std::get<1>(base))) {
                held->value = value;
                return;
            }
        }
        detail::ThrowKindMismatch(pin, detail::KindName<T>());
    }
}

template <demo::Animatable T>
void SetPinKeys(demo::Property& pin, demo::KeyframeTrack<T> keys)
{
    demo::Property::Base& base = pin;
    if (auto* animated = std::get_if<1>(&base)) {
        if (auto* held = std::get_if<demo::AnimatedIndexOf<T>()>(animated)) {
            held->track = std::move(keys);
            return;
        }
    }
    detail::ThrowKindMismatch(pin, "animated");
}

template <demo::Animatable T>
std::uint64_t GraphBuilder::Value(demo::ValueOp op)
{
    const std::uint64_t id = m_Graph.CreateDataNode<T>(static_cast<std::uint32_t>(op), demo::kNoId);
    auto& node = std::get<demo::DataNodeT<T>>(*m_Graph.FindDataNode(id));
    if (!node.evaluate) {
        throw std::runtime_error("ProjectWriter: the value operation does not exist for this value type");
    }
    node.position = glm::vec2(0.0f, m_NextY);
    m_NextY += 1.0f;
    return id;
}

template <typename T>
GraphBuilder& GraphBuilder::SetValuePin(std::uint64_t valueNode, std::string_view pin, const T& value)
{
    SetPinValue(FindPin(m_ValuePins(valueNode), pin, "value node"), value);
    return *this;
}

template <demo::Animatable T>
std::uint64_t GraphBuilder::Expose(const std::string& name, const T& value)
{
    demo::PropertyInfo info;
    info.name = name;
    info.displayName = name;
    m_Graph.exposedProperties.push_back(demo::MakeAnimatedProperty<T>(std::move(info), value));
    const std::uint64_t reader = Value<T>(demo::ValueOp::ExposedProperty);
    SetValuePin(reader, "exposedName", name);
    return reader;
}

template <demo::Animatable T>
void AddClipParameter(demo::Clip& clip, const std::string& name, demo::KeyframeTrack<T> keys)
{
    demo::PropertyInfo info;
    info.name = name;
    info.displayName = name;
    const T constant = keys.empty() ? demo::Zero<T>() : keys.front().value;
    clip.parameters.push_back(demo::MakeAnimatedProperty<T>(std::move(info), constant, std::move(keys)));
}

} // namespace tarnel::tools

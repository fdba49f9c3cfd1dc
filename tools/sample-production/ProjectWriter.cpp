#include "tools/sample-production/ProjectWriter.h"

#include <fmt/format.h>

#include <stdexcept>

namespace tarnel::tools {

namespace {

using demo::Property;

// Kind codes of the static alternatives, by index: the integer-vector pins get code 9, which
// the reader fills by the kind its factory made (two or three integers).
constexpr std::uint64_t kStaticKindCodes[] = {0, 1, 2, 3, 9, 9, 4, 5, 6, 7, 8};
constexpr std::uint64_t kAnimatedKindCodes[] = {3, 4, 5, 6, 7};

class Tokens {
public:
    void S(std::string_view text)
    {
        m_Text += '"';
        for (char c : text) {
            if (c == '"' || c == '\\') {
                m_Text += '\\';
                m_Text += c;
            } else if (c == '\n') {
                m_Text += "\\n";
            } else {
                m_Text += c;
            }
        }
        m_Text += "\"\n";
    }
    void B(bool value) { m_Text += value ? "true\n" : "false\n"; }
    void U(std::uint64_t value) { fmt::format_to(std::back_inserter(m_Text), "{}\n", value); }
    void I(std::int32_t value) { fmt::format_to(std::back_inserter(m_Text), "{}\n", value); }
    // Shortest text that reads back as the same float.
    void F(float value) { fmt::format_to(std::back_inserter(m_Text), "{}\n", value); }
    void F(double value) { F(static_cast<float>(value)); }

    // The components of a value, in the file's order (quaternions x, y, z, w).
    template <typename T>
    void Value(const T& value)
    {
        if constexpr (std::is_same_v<T, bool>) {
            B(value);
        } else if constexpr (std::is_same_v<T, std::int32_t>) {
            I(value);
        } else if constexpr (std::is_same_v<T, float>) {
            F(value);
        } else if constexpr (std::is_same_v<T, std::string>) {
            S(value);
        } else if constexpr (std::is_same_v<T, glm::quat>) {
            F(value.x);
            F(value.y);
            F(value.z);
            F(value.w);
        } else if constexpr (std::is_same_v<T, glm::ivec2> || std::is_same_v<T, glm::ivec3>) {
            for (int i = 0; i < T::length(); ++i) {
                I(value[i]);
            }
        } else {
            for (int i = 0; i < T::length(); ++i) {
                F(value[i]);
            }
        }
    }

    std::string Take() { return std::move(m_Text); }

private:
    std::string m_Text;
};

void s_Header(Tokens& w, bool animated, std::uint64_t kind, const demo::PropertyInfo& info)
{
    w.S("- BEGIN PROPERTY -");
    w.B(animated);
    w.U(kind);
    w.S(info.name);
    w.S(info.displayName);
    w.S(info.category);
}

void s_Property(Tokens& w, const Property& property)
{
    const Property::Base& base = property;
    if (const auto* statics = std::get_if<0>(&base)) {
        std::visit(
            [&](const auto& held) {
                s_Header(w, false, kStaticKindCodes[statics->index()], held);
                w.Value(held.value);
            },
            *statics);
    } else {
        const auto& animated = std::get<1>(base);
        std::visit(
            [&](const auto& held) {
                s_Header(w, true, kAnimatedKindCodes[animated.index()], held);
                w.B(held.track.has_value());
                if (held.track) {
                    w.U(held.track->size());
                    for (const auto& key : *held.track) {
                        w.F(key.time);
                        w.Value(key.value);
                        w.U(key.interpolation);
                    }
                }
                w.Value(held.value);
            },
            animated);
    }
    w.S("- END PROPERTY -");
}

void s_Properties(Tokens& w, const std::vector<Property>& properties)
{
    w.U(properties.size());
    for (const Property& property : properties) {
        s_Property(w, property);
    }
}

void s_Links(Tokens& w, const std::vector<std::uint64_t>& inputs)
{
    w.U(inputs.size());
    for (std::uint64_t id : inputs) {
        w.U(id);
    }
}

// What scene nodes and value nodes end with: the editor position, the pins and their links.
void s_NodeBody(Tokens& w, glm::vec2 position, const std::vector<Property>& pins, const std::vector<std::uint64_t>& inputs)
{
    w.F(position.x);
    w.F(position.y);
    s_Properties(w, pins);
    s_Links(w, inputs);
}

// The value type code of a value node: 3 float, 4 vec2, 5 vec3, 6 vec4, 7 quaternion.
void s_DataNode(Tokens& w, const demo::DataNode& node)
{
    w.U(node.index() + 3);
    std::visit(
        [&](const auto& n) {
            w.U(n.op);
            w.U(n.id);
            s_NodeBody(w, n.position, n.properties, n.inputs);
        },
        node);
}

void s_Graph(Tokens& w, const demo::NodeGraph& graph)
{
    w.S("- BEGIN NODEGRAPH -");
    w.U(graph.nextNodeId);
    w.U(graph.nextDataNodeId);
    w.U(graph.nodes.size());
    for (const demo::Node& node : graph.nodes) {
        w.U(node.type);
        w.U(node.id);
        w.U(node.parentId);
        w.B(node.enabled);
        s_NodeBody(w, node.position, node.properties, node.inputs);
    }
    w.U(graph.dataNodes.size());
    for (const demo::DataNode& node : graph.dataNodes) {
        s_DataNode(w, node);
    }
    s_Properties(w, graph.exposedProperties);
    w.S("- END NODEGRAPH -");
}

void s_Track(Tokens& w, const demo::Track& track)
{
    w.S("- BEGIN TRACK -");
    w.B(track.name.has_value());
    if (track.name) {
        w.S(*track.name);
    }
    s_Graph(w, track.graph);
    w.U(track.clips.size());
    for (const demo::Clip& clip : track.clips) {
        w.S("- BEGIN CLIP -");
        w.F(clip.start);
        w.F(clip.end);
        w.F(clip.rate);
        s_Properties(w, clip.parameters);
        w.S("- END CLIP -");
    }
    w.S("- END TRACK -");
}

} // namespace

std::string WriteProjectText(const demo::Project& project)
{
    Tokens w;
    w.S("- BEGIN PROJECT -");
    w.S(project.name);
    w.S(project.author);
    w.F(project.tempo);
    w.U(project.timelines.size());
    for (const demo::Timeline& timeline : project.timelines) {
        w.S("- BEGIN TIMELINE -");
        w.S(timeline.name);
        w.U(timeline.tracks.size());
        for (const demo::Track& track : timeline.tracks) {
            s_Track(w, track);
        }
        w.S("- END TIMELINE -");
    }
    w.S("- END PROJECT -");
    return w.Take();
}

demo::Property& FindPin(std::vector<demo::Property>& pins, std::string_view name, std::string_view owner)
{
    for (demo::Property& pin : pins) {
        if (pin.GetInfo().name == name) {
            return pin;
        }
    }
    throw std::runtime_error(fmt::format("ProjectWriter: the {} has no pin '{}'", owner, name));
}

glm::quat AxisAngle(glm::vec3 axis, float degrees)
{
    return glm::angleAxis(glm::radians(degrees), glm::normalize(axis));
}

namespace detail {

void ThrowKindMismatch(const demo::Property& pin, std::string_view wanted)
{
    throw std::runtime_error(
        fmt::format("ProjectWriter: pin '{}' does not hold a {} value", pin.GetInfo().name, wanted));
}

} // namespace detail

demo::Node& NodeRef::Node() const
{
    for (demo::Node& node : m_Graph->nodes) {
        if (node.id == m_Id) {
            return node;
        }
    }
    throw std::runtime_error(fmt::format("ProjectWriter: no node {} in the graph", m_Id));
}

demo::Property& NodeRef::m_Pin(std::string_view name) const
{
    demo::Node& node = Node();
    return FindPin(node.properties, name, fmt::format("node of type 0x{:X}", node.type));
}

NodeRef& NodeRef::Link(std::string_view pin, std::uint64_t valueNode)
{
    demo::Property& target = m_Pin(pin);
    demo::Node& node = Node();
    const auto index = static_cast<std::size_t>(&target - node.properties.data());
    if (m_Graph->FindDataNode(valueNode) == nullptr) {
        throw std::runtime_error(fmt::format("ProjectWriter: pin '{}' linked to a missing value node", pin));
    }
    node.inputs.at(index) = valueNode;
    return *this;
}

NodeRef& NodeRef::Place(glm::vec3 translation, glm::quat orientation, glm::vec3 scale)
{
    return Set("translation", translation).Set("orientation", orientation).Set("scale", scale);
}

NodeRef GraphBuilder::Add(demo::NodeType type, std::uint64_t parent)
{
    const std::uint64_t id = m_Graph.CreateNode(static_cast<std::uint32_t>(type), demo::kNoId, parent);
    NodeRef ref(m_Graph, id);
    ref.Node().position = glm::vec2(0.0f, m_NextY);
    m_NextY += 1.0f;
    return ref;
}

std::vector<demo::Property>& GraphBuilder::m_ValuePins(std::uint64_t valueNode)
{
    demo::DataNode* node = m_Graph.FindDataNode(valueNode);
    if (node == nullptr) {
        throw std::runtime_error(fmt::format("ProjectWriter: no value node {} in the graph", valueNode));
    }
    return std::visit([](auto& n) -> std::vector<demo::Property>& { return n.properties; }, *node);
}

GraphBuilder& GraphBuilder::LinkValue(std::uint64_t valueNode, std::string_view pin, std::uint64_t from)
{
    std::vector<demo::Property>& pins = m_ValuePins(valueNode);
    const auto index = static_cast<std::size_t>(&FindPin(pins, pin, "value node") - pins.data());
    if (m_Graph.FindDataNode(from) == nullptr) {
        throw std::runtime_error(fmt::format("ProjectWriter: pin '{}' linked to a missing value node", pin));
    }
    std::visit([&](auto& n) { n.inputs.at(index) = from; }, *m_Graph.FindDataNode(valueNode));
    return *this;
}

} // namespace tarnel::tools

// The project reader: the project file's sections, read through the five token reads.
#include "runtime/data/DeserializerBase.h"

#include "runtime/demo/NodeGraph.h"
#include "runtime/demo/Project.h"

#include <fmt/format.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <unordered_set>
#include <vector>

namespace tarnel::data {

using namespace tarnel::demo;

namespace {

[[noreturn]] void Fail(const std::string& message)
{
    throw std::runtime_error("Deserializer: " + message);
}

// The fewest characters one element of a list can take in the file (its tokens, each with
// its separator), so that a count can be checked against what is left before allocating.
template <typename T>
constexpr std::uint64_t MinChars()
{
    if constexpr (std::is_same_v<T, std::uint64_t>) {
        return 1; // one digit (the last token of a file may lack its separator)
    } else if constexpr (std::is_same_v<T, Property>) {
        return 16; // two markers, a flag, a code, three strings and a value
    } else {
        return 8; // a record of several tokens
    }
}

std::uint32_t Low32(std::uint64_t value)
{
    return static_cast<std::uint32_t>(value & 0xFFFFFFFFu);
}

// The ids one list of a graph has taken so far. Files number their nodes densely from 0 or 1:
// one bit for each id below eight per node (and a few thousand), a hash set only beyond that.
class IdSet {
public:
    explicit IdSet(std::uint64_t count) : m_DenseWords(static_cast<std::size_t>(count / 8 + 64)) {}

    bool Contains(std::uint64_t id) const
    {
        if (id / 64 >= m_DenseWords) {
            return m_Sparse.contains(id);
        }
        const auto word = static_cast<std::size_t>(id / 64);
        return word < m_Bits.size() && (m_Bits[word] & Bit(id)) != 0;
    }

    // False when the id was taken already.
    bool Insert(std::uint64_t id)
    {
        if (id / 64 >= m_DenseWords) {
            return m_Sparse.insert(id).second;
        }
        const auto word = static_cast<std::size_t>(id / 64);
        if (word >= m_Bits.size()) {
            m_Bits.resize(std::min(std::max(word + 1, 2 * m_Bits.size()), m_DenseWords), 0);
        }
        const bool fresh = (m_Bits[word] & Bit(id)) == 0;
        m_Bits[word] |= Bit(id);
        return fresh;
    }

private:
    static std::uint64_t Bit(std::uint64_t id) { return std::uint64_t{1} << (id % 64); }

    std::size_t m_DenseWords;
    std::vector<std::uint64_t> m_Bits;
    std::unordered_set<std::uint64_t> m_Sparse;
};

// A list reserved for the records that follow, which fill it at once. Where the system gives
// huge pages on request, its first touches then fault once per 2 MB instead of once per 4 KB,
// which costs more than reading the records where page faults are slow (virtual machines).
// Only advice: the list works the same without it.
template <typename T>
void AdviseHugePages(const std::vector<T>& list)
{
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(list.data());
    const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (start + list.capacity() * sizeof(T)) & ~(kHugePage - 1);
    if (last > first) {
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
}

template <Animatable T>
void ReadValue(DeserializerBase& reader, T& value)
{
    for (int i = 0; i < ComponentCount<T>(); ++i) {
        float component = 0.0f;
        reader.ReadFloat(component);
        Component(value, i) = component; // x, y, z, w: quaternions keep w last
    }
}

template <int N>
void ReadInts(DeserializerBase& reader, glm::vec<N, std::int32_t>& value)
{
    for (int i = 0; i < N; ++i) {
        std::int32_t component = 0;
        reader.ReadInt32(component);
        value[i] = component;
    }
}

void ReadStaticValue(DeserializerBase& reader, StaticPropertyVariant& value)
{
    std::visit(
        [&reader](auto& p) {
            using T = decltype(p.value);
            if constexpr (std::is_same_v<T, bool>) {
                bool v = false;
                reader.ReadBool(v);
                p.value = v;
            } else if constexpr (std::is_same_v<T, std::int32_t>) {
                std::int32_t v = 0;
                reader.ReadInt32(v);
                p.value = v;
            } else if constexpr (std::is_same_v<T, glm::ivec2> || std::is_same_v<T, glm::ivec3>) {
                ReadInts(reader, p.value);
            } else if constexpr (std::is_same_v<T, std::string>) {
                reader.ReadString(p.value);
            } else {
                ReadValue(reader, p.value);
            }
        },
        value);
}

// A static parameter would replace the exposed property of its name with a static one, which
// the graph's animated reads cannot use. One that names no exposed property is harmless: the
// track drops it on its first frame.
void RefuseStaticBindings(const Clip& clip, const NodeGraph& graph)
{
    for (const Property& parameter : clip.parameters) {
        if (parameter.IsAnimated()) {
            continue;
        }
        const std::string& name = parameter.GetInfo().name;
        const bool bound = std::any_of(graph.exposedProperties.begin(), graph.exposedProperties.end(),
                                       [&](const Property& exposed) { return exposed.GetInfo().name == name; });
        if (bound) {
            Fail(fmt::format("clip parameter '{}' is not animated", name));
        }
    }
}

} // namespace

std::uint64_t DeserializerBase::m_ReadCount(std::uint64_t minCharsPerElement)
{
    std::uint64_t count = 0;
    ReadUInt64(count);
    const std::uint64_t remaining = RemainingBytes();
    if (count > 0 && count > remaining / minCharsPerElement + 1) {
        Fail(fmt::format("a list of {} elements does not fit in the {} characters left of the file", count, remaining));
    }
    return count;
}

void DeserializerBase::m_SkipMarker()
{
    ReadString(m_Marker); // marker texts are not compared
}

template <typename T>
void DeserializerBase::ReadVector(std::vector<T>& values)
{
    const std::uint64_t count = m_ReadCount(MinChars<T>());
    values.resize(static_cast<std::size_t>(count));
    for (T& value : values) {
        if constexpr (std::is_same_v<T, std::uint64_t>) {
            value = 0;
            ReadUInt64(value);
        } else if constexpr (std::is_same_v<T, Property>) {
            ReadProperty(value);
        } else {
            static_assert(std::is_same_v<T, Timeline>);
            ReadTimeline(value);
        }
    }
}

template void DeserializerBase::ReadVector<std::uint64_t>(std::vector<std::uint64_t>&);
template void DeserializerBase::ReadVector<Property>(std::vector<Property>&);
template void DeserializerBase::ReadVector<Timeline>(std::vector<Timeline>&);

void DeserializerBase::ReadProject(Project& project)
{
    m_SkipMarker();
    ReadString(project.name);
    ReadString(project.author);
    project.tempo = 0.0f;
    ReadFloat(project.tempo);
    project.timelines.clear();
    ReadVector(project.timelines);
    m_SkipMarker();
    if (project.timelines.empty()) {
        Fail("the project has no timeline"); // the player plays the first one
    }
}

void DeserializerBase::ReadTimeline(Timeline& timeline)
{
    m_SkipMarker();
    ReadString(timeline.name);
    timeline.tracks.clear();
    timeline.tracks.resize(static_cast<std::size_t>(m_ReadCount(MinChars<Track>())));
    for (Track& track : timeline.tracks) {
        ReadTrack(track);
    }
    m_SkipMarker();
}

void DeserializerBase::ReadTrack(Track& track)
{
    m_SkipMarker();
    bool hasName = false;
    ReadBool(hasName);
    if (hasName) {
        track.name.emplace();
        ReadString(*track.name);
    } else {
        track.name.reset();
    }
    ReadNodeGraph(track.graph);
    track.clips.clear();
    track.clips.resize(static_cast<std::size_t>(m_ReadCount(MinChars<Clip>())));
    for (Clip& clip : track.clips) {
        ReadClip(clip);
        RefuseStaticBindings(clip, track.graph);
    }
    m_SkipMarker();
}

void DeserializerBase::ReadClip(Clip& clip)
{
    m_SkipMarker();
    float start = 0.0f;
    float end = 0.0f;
    ReadFloat(start);
    ReadFloat(end);
    clip = Clip{};
    clip.start = start;
    clip.end = end;
    float rate = 0.0f;
    ReadFloat(rate);
    clip.rate = rate;
    ReadVector(clip.parameters);
    m_SkipMarker();
}

void DeserializerBase::ReadNodeGraph(NodeGraph& graph)
{
    m_SkipMarker();
    graph.nextNodeId = 0;
    graph.nextDataNodeId = 0;
    ReadUInt64(graph.nextNodeId);
    ReadUInt64(graph.nextDataNodeId);

    graph.nodes.clear();
    const std::uint64_t nodeCount = m_ReadCount(MinChars<Node>());
    // Counts are known before their records (and bounded by what is left of the file): the
    // lists take their room once.
    graph.nodes.reserve(static_cast<std::size_t>(nodeCount));
    AdviseHugePages(graph.nodes);
    IdSet ids(nodeCount);
    for (std::uint64_t i = 0; i < nodeCount; ++i) {
        std::uint64_t type = 0;
        std::uint64_t id = 0;
        std::uint64_t parentId = 0;
        bool enabled = false;
        float x = 0.0f;
        float y = 0.0f;
        ReadUInt64(type);
        ReadUInt64(id);
        ReadUInt64(parentId);
        ReadBool(enabled);
        ReadFloat(x);
        ReadFloat(y);
        if (id != kNoId && ids.Contains(id)) {
            Fail(fmt::format("node id {} appears twice in one node graph", id));
        }
        // A record without an id takes the graph's next free one; either way the node just
        // created is the one the record fills.
        const std::uint64_t created = graph.CreateNode(Low32(type), id, parentId);
        if (created == kRootId || created == kNoId) {
            // Given in the file or handed out from its next-id counter: the root's id would
            // make the node its own ancestor, the none id would adopt every unattached node.
            Fail(fmt::format("node id {} is reserved for {}", created,
                             created == kRootId ? "the graph root" : "no node"));
        }
        if (!ids.Insert(created)) {
            Fail(fmt::format("node id {} appears twice in one node graph", created));
        }
        Node& node = graph.nodes.back();
        node.enabled = enabled;
        node.position = glm::vec2(x, y);
        ReadVector(node.properties.Edit());
        ReadVector(node.inputs.Edit());
        node.inputs.resize(node.properties.size(), kNoId); // one link per pin
    }

    graph.dataNodes.clear();
    const std::uint64_t dataCount = m_ReadCount(MinChars<DataNode>());
    graph.dataNodes.reserve(static_cast<std::size_t>(dataCount));
    AdviseHugePages(graph.dataNodes);
    IdSet dataIds(dataCount);
    for (std::uint64_t i = 0; i < dataCount; ++i) {
        ReadDataNode(graph);
        if (const std::uint64_t id = DataNodeId(graph.dataNodes.back()); !dataIds.Insert(id)) {
            Fail(fmt::format("value node id {} appears twice in one node graph", id));
        }
    }

    ReadVector(graph.exposedProperties);
    m_SkipMarker();
}

namespace {

template <Animatable T>
DataNodeT<T>& CreateDataNodeOf(NodeGraph& graph, std::uint32_t op, std::uint64_t id)
{
    graph.CreateDataNode<T>(op, id);
    return std::get<DataNodeT<T>>(graph.dataNodes.back());
}

} // namespace

void DeserializerBase::ReadDataNode(NodeGraph& graph)
{
    std::uint64_t valueType = 0;
    std::uint64_t op = 0;
    std::uint64_t id = 0;
    float x = 0.0f;
    float y = 0.0f;
    ReadUInt64(valueType);
    ReadUInt64(op);
    ReadUInt64(id);
    ReadFloat(x);
    ReadFloat(y);
    // The node just created is the one the record fills (also when the record has no id and
    // takes the graph's next free one).
    auto fill = [&](auto& node) {
        node.position = glm::vec2(x, y);
        ReadVector(node.properties.Edit());
        ReadVector(node.inputs.Edit());
        node.inputs.resize(node.properties.size(), kNoId);
    };
    const std::uint32_t code = Low32(op);
    switch (valueType) {
    case 3:
        fill(CreateDataNodeOf<float>(graph, code, id));
        break;
    case 4:
        fill(CreateDataNodeOf<glm::vec2>(graph, code, id));
        break;
    case 5:
        fill(CreateDataNodeOf<glm::vec3>(graph, code, id));
        break;
    case 6:
        fill(CreateDataNodeOf<glm::vec4>(graph, code, id));
        break;
    default:
        fill(CreateDataNodeOf<glm::quat>(graph, code, id));
        break;
    }
}

void DeserializerBase::ReadProperty(Property& property)
{
    m_SkipMarker();
    bool animated = false;
    std::uint64_t kind = 0;
    ReadBool(animated);
    ReadUInt64(kind);
    // Valid kind codes make a fresh alternative keeping flags and options; others (code 9
    // among them) read by the layout the property already holds.
    SetPropertyKind(property, animated, Low32(kind));
    if (auto* statics = std::get_if<0>(static_cast<Property::Base*>(&property))) {
        std::visit(
            [this](PropertyInfo& info) {
                ReadString(info.name);
                ReadString(info.displayName);
                ReadString(info.category);
            },
            *statics);
        ReadStaticValue(*this, *statics);
    } else {
        std::visit([this](auto& p) { ReadAnimatedProperty(p); }, std::get<1>(property));
    }
    m_SkipMarker();
}

template <typename T>
void DeserializerBase::ReadAnimatedProperty(AnimatedProperty<T>& property)
{
    ReadString(property.name);
    ReadString(property.displayName);
    ReadString(property.category);
    bool hasTrack = false;
    ReadBool(hasTrack);
    if (hasTrack) {
        property.track.emplace();
        const std::uint64_t count = m_ReadCount(2 * (ComponentCount<T>() + 2) - 1);
        property.track->resize(static_cast<std::size_t>(count));
        for (Keyframe<T>& key : *property.track) {
            ReadFloat(key.time);
            ReadValue(*this, key.value);
            std::uint64_t interpolation = 0;
            ReadUInt64(interpolation);
            key.interpolation = Low32(interpolation);
        }
    } else {
        property.track.reset();
    }
    ReadValue(*this, property.value);
}

template void DeserializerBase::ReadAnimatedProperty<float>(AnimatedProperty<float>&);
template void DeserializerBase::ReadAnimatedProperty<glm::vec2>(AnimatedProperty<glm::vec2>&);
template void DeserializerBase::ReadAnimatedProperty<glm::vec3>(AnimatedProperty<glm::vec3>&);
template void DeserializerBase::ReadAnimatedProperty<glm::vec4>(AnimatedProperty<glm::vec4>&);
template void DeserializerBase::ReadAnimatedProperty<glm::quat>(AnimatedProperty<glm::quat>&);

} // namespace tarnel::data

#pragma once

#include "runtime/demo/Context.h"
#include "runtime/demo/Evaluation.h"
#include "runtime/demo/Keyframe.h"
#include "runtime/demo/Property.h"
#include "runtime/demo/TrackedList.h"

#include <glm/glm.hpp>

#include <any>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <variant>
#include <vector>

namespace tarnel::demo {

// Reserved ids: none (no parent, no link, "allocate one"), and the graph root as a parent.
inline constexpr std::uint64_t kNoId = 0xFFFFFFFFFFFFFFFFull;
inline constexpr std::uint64_t kRootId = 0xFFFFFFFFFFFFFFFEull;

// Scene node type codes, as stored in the project file.
enum class NodeType : std::uint32_t {
    Mesh = 0x1,
    Light = 0x2,
    Camera = 0x3,
    Environment = 0x4,
    Atmosphere = 0x5,
    Sky = 0x6,
    Terrain = 0x7,
    Empty3D = 0x8,
    MaterialOverride = 0x9,
    MeshArray = 0xA,
    MeshTarnel = 0xB,
    MeshScatter = 0xC,
    MeshArc = 0xD,
    Shape2D = 0x10,
    Text2D = 0x20,
    ParticleSystem = 0x100,
    ParticleEmitter_Point = 0x200,
    ParticleEmitter_Primitive = 0x300,
    ParticleAffector_ConstantForce = 0x800,
    ParticleAffector_Dampen = 0x900,
    ParticleAffector_CurlNoise = 0xA00,
    ParticleRenderer = 0xF00,
    SDFShape = 0x1000,
    SDFPrim_Sphere = 0x1011,
    SDFPrim_Box = 0x1012,
    SDFOp_Union = 0x1801,
    SDFOp_Intersection = 0x1802,
    SDFOp_Difference = 0x1803,
    FXGrayscale = 0x10000,
    FXBloom = 0x20000,
    FXTonemap = 0x30000,
    FXColorGrading = 0x40000,
    FXVignette = 0x50000,
    FXTonemapAGX = 0x60000,
    FXAnisotropicFlare = 0x70000,
    FXDepthOfField = 0x80000,
    FXMotionBlur = 0x90000,
    FXFXAA = 0x100000,
    StreamedAudio = 0x1000001,
    Root2D = 0x10000002,
};

// Value-node operation codes.
enum class ValueOp : std::uint32_t {
    ExposedProperty = 0,
    Time = 1,
    Constant = 2,
    UnaryMath = 3,
    BinaryMath = 4,
    Trigonometry = 5,
    Compose = 6,
    Rotator = 7,
    Lissajous3D = 8,
    Fader = 9,
};

struct NodeGraph;
struct Node;

// Per-node memory across frames, keyed by orv::HashString of a fixed name.
using NodeState = std::unordered_map<std::uint64_t, std::any>;

// A node's behaviour: reads its pins, may replace the context its children receive, appends
// commands. Returns false when the node cannot live under the context it received.
using NodeEvaluate =
    std::function<bool(Node& node, NodeGraph& graph, double time, NodeContext& context, CommandList& commands)>;

// Members in the order a frame reads them: what orders the walk, then the pins, the links and
// the callable; the state, which few node types use, last.
struct Node {
    std::uint32_t type = 0;
    bool enabled = true;
    std::uint64_t id = kNoId;
    std::uint64_t parentId = kNoId;
    glm::vec2 position{0.0f};
    PinList properties;
    LinkList inputs; // value node linked to each pin, kNoId when none
    NodeEvaluate evaluate;
    NodeState state;

    // Value of the pin called name at a time: the linked value node of type T (animatable
    // types only), else the pin's own value; zero when no pin has that name. bool, int,
    // string, ivec2 and ivec3 read only a static pin of their own kind.
    template <typename T>
    T GetInput(NodeGraph& graph, std::string_view name, double time) const;
};

// A function node computing one value of type T, evaluated when a pin linked to it is read
// (once per frame and time when it is pure).
template <Animatable T>
struct DataNodeT {
    using Evaluate = std::function<T(const DataNodeT& node, NodeGraph& graph, double time)>;

    std::uint32_t op = 0;
    std::uint64_t id = 0;
    PinList properties;
    LinkList inputs;
    glm::vec2 position{0.0f};
    mutable NodeState state;
    Evaluate evaluate;
    // The result depends only on the pins, the graph's exposed properties and the time, so
    // one frame computes it once per time however many pins read it. Set by the operation
    // factories; a node given a callable by hand keeps false and is evaluated at every read.
    bool pure = false;

    // Pin read by the same rule as Node::GetInput, as type U (the node's own type unless
    // an operation reads a float pin, as Compose, Lissajous3D and Rotator do).
    template <typename U = T>
    U GetInput(NodeGraph& graph, std::string_view name, double time) const;
};

namespace detail {

template <typename W>
W LoadBytes(const char* at)
{
    W word;
    std::memcpy(&word, at, sizeof(W));
    return word;
}

} // namespace detail

// Pin-name comparison: exact and case-sensitive. Names are short: a name of four bytes or more
// compares as whole words, the last word ending at the name's end (overlapping the one before).
inline bool NameEquals(const std::string& a, std::string_view b)
{
    const std::size_t n = b.size();
    if (a.size() != n) {
        return false;
    }
    const char* x = a.data();
    const char* y = b.data();
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8) {
            if (detail::LoadBytes<std::uint64_t>(x + i) != detail::LoadBytes<std::uint64_t>(y + i)) {
                return false;
            }
        }
        return detail::LoadBytes<std::uint64_t>(x + n - 8) == detail::LoadBytes<std::uint64_t>(y + n - 8);
    }
    if (n >= 4) {
        return detail::LoadBytes<std::uint32_t>(x) == detail::LoadBytes<std::uint32_t>(y) &&
               detail::LoadBytes<std::uint32_t>(x + n - 4) == detail::LoadBytes<std::uint32_t>(y + n - 4);
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (x[i] != y[i]) {
            return false;
        }
    }
    return true;
}

using DataNode = std::variant<DataNodeT<float>, DataNodeT<glm::vec2>, DataNodeT<glm::vec3>, DataNodeT<glm::vec4>,
                              DataNodeT<glm::quat>>;

inline std::uint64_t DataNodeId(const DataNode& node)
{
    return std::visit([](const auto& n) { return n.id; }, node);
}

// Builds a complete scene node of one type: its type code, id and parent id kNoId, its
// pins with defaults, no links, its evaluate callable.
using NodeFactory = std::function<Node()>;

// A pinless node that ignores time and context and appends one command each evaluation
// (the parameterless post-effect nodes).
Node MakeCommandNode(std::uint32_t type, Command command);

struct NodeGraph {
    std::uint64_t nextNodeId = 1;
    std::uint64_t nextDataNodeId = 1;
    std::vector<Node> nodes;
    std::vector<DataNode> dataNodes;
    std::vector<Property> exposedProperties;

    // Appends a default node; kNoId takes (and advances) nextNodeId. The reference is valid
    // until the next insertion.
    Node& AddNode(std::uint64_t id);

    // Appends a node built by the factory registered for the type code; returns its id.
    // Throws std::runtime_error "Unknown node type" for a code without a factory (the default
    // node appended first then stays in the graph).
    std::uint64_t CreateNode(std::uint32_t type, std::uint64_t id, std::uint64_t parentId);

    template <Animatable T>
    DataNodeT<T>& AddDataNode(std::uint64_t id);

    // Appends a value node of the operation; an operation that does not exist for T leaves a
    // default node (op 0, no pins, no evaluate). Returns the node's id.
    template <Animatable T>
    std::uint64_t CreateDataNode(std::uint32_t op, std::uint64_t id);

    // First value node with the id, or null.
    DataNode* FindDataNode(std::uint64_t id)
    {
        // Fast path: the dense id table is current and names a node that still has the id.
        if (m_DataIndexSize == dataNodes.size() && id < m_DataTable.size()) {
            const std::uint32_t index = m_DataTable[id];
            if (index < dataNodes.size() && DataNodeId(dataNodes[index]) == id) {
                return &dataNodes[index];
            }
        }
        return m_FindDataNodeSlow(id);
    }

    // Inside Evaluate: a number that changes whenever the tree walked differs from the one
    // before (nodes added or removed; an id, parent, type, enabled flag or y position changed)
    // and that no other tree of any graph had. Lets node callables find what depends on the
    // tree alone (children, ancestors) once per change instead of every frame.
    std::uint64_t GetTreeRevision() const { return m_WalkPlan.revision; }

    // Walks the tree depth-first from the root at a time (clip-local seconds), appending
    // commands. Throws std::runtime_error "Graph is invalid" when a node refuses its context;
    // commands appended before stay in the list. Nesting depth is bounded by memory only;
    // parent links that loop (through repeated ids) end in an error.
    void Evaluate(double time, CommandList& commands);

    // Pin read from the pins and links themselves (GetInput reads the graph's copy of them, and
    // reads here a node whose pins cannot be copied): the linked value node of type U, else the
    // pin's own value, else zero.
    template <typename U>
    U ReadPin(std::span<const Property> properties, std::span<const std::uint64_t> inputs, std::string_view name,
              double time);

    // Node type table. The scene node library registers one factory per type code before
    // projects are read. Returns the factory previously registered for the code (empty when
    // none); registering an empty factory removes the code.
    static NodeFactory RegisterNodeFactory(std::uint32_t type, NodeFactory factory);
    static bool HasNodeFactory(std::uint32_t type);
    // Every type code with a factory, in increasing order.
    static std::vector<std::uint32_t> NodeFactoryTypes();

private:
    friend struct Node;
    template <Animatable T>
    friend struct DataNodeT;

    // Value-node factories (ValueNodes.cpp): the node of an operation code, a default node
    // (op 0, no pins, no evaluate) for a code that does not exist for T.
    template <Animatable T>
    static DataNodeT<T> m_MakeDataNode(std::uint32_t op);
    template <Animatable T>
    static DataNodeT<T> m_MakeExposedProperty();
    template <Animatable T>
    static DataNodeT<T> m_MakeTime();
    template <Animatable T>
    static DataNodeT<T> m_MakeConstant();
    template <Animatable T>
    static DataNodeT<T> m_MakeUnaryMath();
    template <Animatable T>
    static DataNodeT<T> m_MakeBinaryMath();
    template <Animatable T>
    static DataNodeT<T> m_MakeTrigonometry();
    template <Animatable T>
    static DataNodeT<T> m_MakeCompose();
    template <Animatable T>
    static DataNodeT<T> m_MakeFader();
    template <Animatable T>
    static DataNodeT<T> m_MakeLissajous3D();
    template <Animatable T>
    static DataNodeT<T> m_MakeRotator();

    // Sibling order of the walk, rebuilt only when ids, parents, types, enabled flags or y
    // positions change.
    struct WalkPlan {
        struct Snapshot {
            std::uint64_t id;
            std::uint64_t parentId;
            float y;
            std::uint32_t type;
            bool enabled;
        };
        std::vector<Snapshot> snapshot;
        std::vector<std::uint32_t> order;                              // node indices grouped by parent id, by y
        std::vector<std::pair<std::uint32_t, std::uint32_t>> children; // range in order, per node
        std::pair<std::uint32_t, std::uint32_t> roots{0, 0};
        bool built = false;
        std::uint64_t revision = 0; // a new value at every rebuild
    };

    // One level of the walk: the siblings still to visit and the scope they receive.
    struct WalkLevel {
        std::uint32_t next;
        std::uint32_t end;
        NodeContext context;
    };

    // What the value-link reads know of one value node (by index) at the current stamp.
    struct ValueSlot {
        std::uint64_t stamp = 0; // the value below is the node's result at `time` for this stamp
        double time = 0.0;
        alignas(16) unsigned char value[16]{};
        bool busy = false; // being evaluated: reaching it again is a cycle
    };
    struct DeferredRead {
        std::size_t index;
        double time;
    };
    struct LinkRoot;

    // The graph's copy of the pins it reads (see PinList), one entry per pin, in the order the
    // lists were first read: a frame walks it front to back.
    struct PinCopy {
        alignas(16) unsigned char value[16]; // the static value or the animated constant
        std::uint64_t link = kNoId;          // the linked value node's id
        std::uint32_t keys = 0;              // first keyframe in the store of the pin's type
        std::uint32_t keyCount : 24 = 0;     // 0: no keyframes
        std::uint32_t kind : 8 = 0;          // static alternative, or kAnimatedKind + animated one
    };
    static_assert(sizeof(PinCopy) == 32);
    static constexpr std::uint8_t kAnimatedKind = 16;
    // A key no other table had; a copied or assigned graph takes a new one, so that a list
    // copied by one graph is never taken as copied by another.
    struct PinTableKey {
        std::uint64_t value = Next();
        PinTableKey() = default;
        PinTableKey(const PinTableKey&) : value(Next()) {}
        PinTableKey& operator=(const PinTableKey&)
        {
            value = Next();
            return *this;
        }
        ~PinTableKey() = default;
        static std::uint64_t Next();
    };

    // Pin read through the graph's copy, copying the list first when it changed since.
    template <typename U>
    U m_ReadPins(const PinList& pins, const LinkList& links, std::string_view name, double time);
    template <typename U>
    U m_CopiedValue(const PinCopy& pin, const Property& property, double time) const;
    // Value of the node linked to a pin, when one of type U is: false when the pin is unlinked.
    template <Animatable U>
    bool m_ReadLink(std::uint64_t id, double time, U& value);
    // Copies a node's pins and links into the table; false for pins that cannot be (one
    // holding no value, keyframes past the table's counts), which are then read in place.
    bool m_CopyPins(const PinList& pins, const LinkList& links);
    bool m_CopyPin(const Property& pin, PinCopy& copy);
    std::uint32_t m_InternLayout(const std::vector<Property>& pins);
    // Whether the copies left behind by changed nodes outweigh the rest.
    bool m_PinTableWasteful() const;
    void m_ResetPinTable();

    DataNode* m_FindDataNodeSlow(std::uint64_t id);
    void m_IndexDataNodes();
    // A pin linked to a value node whose operation code does not exist for its value type.
    [[noreturn]] static void m_FailNoOperation(std::uint64_t id);
    [[noreturn]] static void m_FailCycle(std::uint64_t id);
    const WalkPlan& m_UpdateWalkPlan();

    // The value kept in a slot for the time under the current stamp, if any. Times compare
    // by their bits, so that a NaN time finds the value kept for it.
    template <Animatable T>
    bool m_Kept(const ValueSlot& slot, double time, T& value) const
    {
        if (slot.stamp != m_Stamp || std::bit_cast<std::uint64_t>(slot.time) != std::bit_cast<std::uint64_t>(time)) {
            return false;
        }
        std::memcpy(&value, slot.value, sizeof(T));
        return true;
    }
    // The result a pure value node (index into dataNodes) already gave for the time in this
    // frame (or this outermost read), without entering the read machinery.
    template <Animatable T>
    bool m_TakeKept(std::size_t index, double time, T& value) const
    {
        return index < m_ValueSlots.size() && (m_InFrame || m_LinkDepth > 0) &&
               m_Kept(m_ValueSlots[index], time, value);
    }
    // Value of a linked value node (index into dataNodes) at a time. Chains of links are
    // followed without unbounded recursion: past a fixed nesting the read is deferred,
    // evaluated from the outermost read, and the chain retried.
    template <Animatable T>
    T m_ReadLinked(const DataNodeT<T>& node, std::size_t index, double time);
    template <Animatable T>
    T m_EvaluateValue(const DataNodeT<T>& node, std::size_t index, double time, bool keep);
    void m_ResolveDeferred();

    WalkPlan m_WalkPlan;
    std::vector<WalkLevel> m_WalkStack;
    std::vector<std::uint32_t> m_DataTable;                       // value-node index by id, when ids are dense
    std::unordered_map<std::uint64_t, std::uint32_t> m_DataIndex; // otherwise
    std::size_t m_DataIndexSize = static_cast<std::size_t>(-1);
    std::vector<ValueSlot> m_ValueSlots;
    std::vector<DeferredRead> m_Deferred;
    std::optional<DeferredRead> m_Pending;
    std::uint64_t m_Stamp = 0;
    std::size_t m_LinkDepth = 0;
    bool m_InFrame = false;

    PinTableKey m_PinTable;
    std::vector<PinCopy> m_PinCopies;
    std::tuple<std::vector<Keyframe<float>>, std::vector<Keyframe<glm::vec2>>, std::vector<Keyframe<glm::vec3>>,
               std::vector<Keyframe<glm::vec4>>, std::vector<Keyframe<glm::quat>>>
        m_KeyStore;
    std::vector<std::vector<std::string>> m_Layouts;                             // pin names of copied lists
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> m_LayoutIndex; // layouts by a hash of the names
    std::size_t m_PinCopiesSettled = 0; // copies after the first frame since the table was emptied
    bool m_PinTableFresh = true;
};

template <typename U>
U NodeGraph::ReadPin(std::span<const Property> properties, std::span<const std::uint64_t> inputs, std::string_view name,
                     double time)
{
    for (std::size_t i = 0; i < properties.size(); ++i) {
        const Property& pin = properties[i];
        if (!NameEquals(pin.GetInfo().name, name)) {
            continue;
        }
        if constexpr (Animatable<U>) {
            // A links list shorter than the pin list reads as unlinked.
            if (U linked; i < inputs.size() && m_ReadLink(inputs[i], time, linked)) {
                return linked;
            }
            return pin.GetValue<U>(time);
        } else {
            (void)time;
            return pin.GetValue<U>();
        }
    }
    return Zero<U>();
}

template <Animatable U>
bool NodeGraph::m_ReadLink(std::uint64_t id, double time, U& value)
{
    if (id == kNoId) {
        return false;
    }
    DataNode* linked = FindDataNode(id);
    const auto* typed = linked != nullptr ? std::get_if<DataNodeT<U>>(linked) : nullptr;
    if (typed == nullptr) {
        return false;
    }
    const auto index = static_cast<std::size_t>(linked - dataNodes.data());
    if (!typed->evaluate || !m_TakeKept(index, time, value)) {
        value = m_ReadLinked(*typed, index, time);
    }
    return true;
}

template <typename U>
U NodeGraph::m_ReadPins(const PinList& pins, const LinkList& links, std::string_view name, double time)
{
    // Both lists carry the key of the copy made from them together: a change to either one
    // clears its key, and a list's copy or move starts without one.
    const bool copied = pins.m_Table == m_PinTable.value && links.m_Table == m_PinTable.value;
    if (!copied && !m_CopyPins(pins, links)) {
        return ReadPin<U>(pins, links, name, time);
    }
    // A linked read may copy more nodes: nothing below uses a reference into the table after
    // one.
    const std::vector<std::string>& names = m_Layouts[pins.m_Layout];
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!NameEquals(names[i], name)) {
            continue;
        }
        const PinCopy& pin = m_PinCopies[pins.m_First + i];
        if constexpr (Animatable<U>) {
            if (U linked; m_ReadLink(pin.link, time, linked)) {
                return linked;
            }
        }
        return m_CopiedValue<U>(pin, pins[i], time);
    }
    return Zero<U>();
}

template <typename U>
U NodeGraph::m_CopiedValue(const PinCopy& pin, const Property& property, double time) const
{
    if constexpr (std::is_same_v<U, std::string>) {
        (void)pin;
        (void)time;
        return property.GetValue<std::string>();
    } else {
        (void)property;
        U value;
        if (pin.kind == StaticIndexOf<U>()) {
            std::memcpy(&value, pin.value, sizeof(U));
            return value;
        }
        if constexpr (Animatable<U>) {
            if (pin.kind == kAnimatedKind + AnimatedIndexOf<U>()) {
                if (pin.keyCount != 0) {
                    const auto& keys = std::get<std::vector<Keyframe<U>>>(m_KeyStore);
                    const std::span<const Keyframe<U>> track(keys.data() + pin.keys, pin.keyCount);
                    if (auto sampled = SampleTrack<U>(track, static_cast<float>(time))) {
                        return *sampled;
                    }
                }
                std::memcpy(&value, pin.value, sizeof(U));
                return value;
            }
        } else {
            (void)time;
        }
        return Zero<U>();
    }
}

template <typename T>
T Node::GetInput(NodeGraph& graph, std::string_view name, double time) const
{
    return graph.m_ReadPins<T>(properties, inputs, name, time);
}

template <Animatable T>
template <typename U>
U DataNodeT<T>::GetInput(NodeGraph& graph, std::string_view name, double time) const
{
    return graph.m_ReadPins<U>(properties, inputs, name, time);
}

extern template DataNodeT<float>& NodeGraph::AddDataNode<float>(std::uint64_t);
extern template DataNodeT<glm::vec2>& NodeGraph::AddDataNode<glm::vec2>(std::uint64_t);
extern template DataNodeT<glm::vec3>& NodeGraph::AddDataNode<glm::vec3>(std::uint64_t);
extern template DataNodeT<glm::vec4>& NodeGraph::AddDataNode<glm::vec4>(std::uint64_t);
extern template DataNodeT<glm::quat>& NodeGraph::AddDataNode<glm::quat>(std::uint64_t);
extern template std::uint64_t NodeGraph::CreateDataNode<float>(std::uint32_t, std::uint64_t);
extern template std::uint64_t NodeGraph::CreateDataNode<glm::vec2>(std::uint32_t, std::uint64_t);
extern template std::uint64_t NodeGraph::CreateDataNode<glm::vec3>(std::uint32_t, std::uint64_t);
extern template std::uint64_t NodeGraph::CreateDataNode<glm::vec4>(std::uint32_t, std::uint64_t);
extern template std::uint64_t NodeGraph::CreateDataNode<glm::quat>(std::uint32_t, std::uint64_t);

} // namespace tarnel::demo

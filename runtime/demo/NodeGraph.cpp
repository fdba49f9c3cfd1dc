#include "runtime/demo/NodeGraph.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <utility>

namespace tarnel::demo {

namespace {

std::unordered_map<std::uint32_t, NodeFactory>& FactoryTable()
{
    static std::unordered_map<std::uint32_t, NodeFactory> table;
    return table;
}

} // namespace

Node MakeCommandNode(std::uint32_t type, Command command)
{
    Node node;
    node.type = type;
    node.evaluate = [command = std::move(command)](Node&, NodeGraph&, double, NodeContext&, CommandList& commands) {
        commands.push_back(command);
        return true;
    };
    return node;
}

NodeFactory NodeGraph::RegisterNodeFactory(std::uint32_t type, NodeFactory factory)
{
    auto& table = FactoryTable();
    NodeFactory previous;
    if (auto it = table.find(type); it != table.end()) {
        previous = std::move(it->second);
        table.erase(it);
    }
    if (factory) {
        table.emplace(type, std::move(factory));
    }
    return previous;
}

bool NodeGraph::HasNodeFactory(std::uint32_t type)
{
    return FactoryTable().contains(type);
}

std::vector<std::uint32_t> NodeGraph::NodeFactoryTypes()
{
    std::vector<std::uint32_t> types;
    for (const auto& entry : FactoryTable()) {
        types.push_back(entry.first);
    }
    std::sort(types.begin(), types.end());
    return types;
}

Node& NodeGraph::AddNode(std::uint64_t id)
{
    if (id == kNoId) {
        id = nextNodeId++;
    }
    Node& node = nodes.emplace_back();
    node.id = id;
    return node;
}

std::uint64_t NodeGraph::CreateNode(std::uint32_t type, std::uint64_t id, std::uint64_t parentId)
{
    const auto& table = FactoryTable();
    const auto it = table.find(type);
    if (it == table.end()) {
        AddNode(id);
        throw std::runtime_error("Unknown node type");
    }
    if (id == kNoId) {
        id = nextNodeId++;
    }
    // Built once, in its place in the list.
    Node& node = nodes.emplace_back(it->second());
    node.id = id;
    node.parentId = parentId;
    node.inputs.assign(node.properties.size(), kNoId);
    return id;
}

namespace {

constexpr std::uint32_t kAbsent = std::numeric_limits<std::uint32_t>::max();

} // namespace

void NodeGraph::m_IndexDataNodes()
{
    // Nodes appended since the index was built join it (the usual case while a graph is
    // built); any other change rebuilds it.
    std::size_t first = m_DataIndexSize;
    if (first > dataNodes.size()) {
        first = 0;
        m_DataTable.clear();
        m_DataIndex.clear();
    }
    // Ids are normally small and dense: a table indexed by id; otherwise a hash map.
    const std::uint64_t denseLimit = 4 * dataNodes.size() + 1024;
    std::uint64_t maxId = 0;
    for (std::size_t i = first; i < dataNodes.size(); ++i) {
        maxId = std::max(maxId, DataNodeId(dataNodes[i]));
    }
    if (first == 0 && maxId < denseLimit) {
        m_DataTable.assign(static_cast<std::size_t>(maxId) + 1, kAbsent);
    } else if (!m_DataTable.empty() && maxId >= m_DataTable.size()) {
        if (maxId < denseLimit) {
            m_DataTable.resize(std::max<std::size_t>(static_cast<std::size_t>(maxId) + 1, 2 * m_DataTable.size()),
                               kAbsent);
        } else {
            m_DataTable.clear(); // too sparse now: a map of them all
            m_DataIndex.clear();
            first = 0;
        }
    }
    for (std::size_t i = first; i < dataNodes.size(); ++i) {
        const std::uint64_t nodeId = DataNodeId(dataNodes[i]);
        const auto index = static_cast<std::uint32_t>(i);
        // The first node of an id wins, unless the one indexed no longer has the id.
        std::uint32_t* slot = nullptr;
        if (!m_DataTable.empty()) {
            slot = &m_DataTable[nodeId];
        } else {
            slot = &m_DataIndex.try_emplace(nodeId, kAbsent).first->second;
        }
        if (*slot == kAbsent || DataNodeId(dataNodes[*slot]) != nodeId) {
            *slot = index;
        }
    }
    m_DataIndexSize = dataNodes.size();
}

DataNode* NodeGraph::m_FindDataNodeSlow(std::uint64_t id)
{
    if (m_DataIndexSize != dataNodes.size()) {
        m_IndexDataNodes();
    }
    std::uint32_t index = kAbsent;
    if (!m_DataTable.empty()) {
        if (id < m_DataTable.size()) {
            index = m_DataTable[id];
        }
    } else if (const auto it = m_DataIndex.find(id); it != m_DataIndex.end()) {
        index = it->second;
    }
    if (index != kAbsent && DataNodeId(dataNodes[index]) == id) {
        return &dataNodes[index];
    }
    // Not indexed: absent, or ids were changed in place since the index was built.
    for (DataNode& node : dataNodes) {
        if (DataNodeId(node) == id) {
            m_DataIndexSize = static_cast<std::size_t>(-1);
            return &node;
        }
    }
    return nullptr;
}

void NodeGraph::m_FailNoOperation(std::uint64_t id)
{
    throw std::runtime_error(
        fmt::format("NodeGraph: a pin is linked to value node {}, which has no operation for its value type", id));
}

void NodeGraph::m_FailCycle(std::uint64_t id)
{
    throw std::runtime_error(fmt::format("NodeGraph: value node {} is linked into a cycle", id));
}

namespace {

// Nesting of value-node reads followed on the call stack before a read is deferred. Each
// level costs a few stack frames; this keeps a chain well inside any thread's stack.
constexpr std::size_t kLinkSegment = 256;

} // namespace

// The outermost link read: starts a stamp when no frame is being evaluated, and on the way out
// (also by an exception) leaves no read pending.
struct NodeGraph::LinkRoot {
    explicit LinkRoot(NodeGraph& g) : graph(g)
    {
        if (!graph.m_InFrame) {
            ++graph.m_Stamp;
        }
        graph.m_ValueSlots.resize(graph.dataNodes.size());
    }
    ~LinkRoot()
    {
        graph.m_Pending.reset();
        graph.m_Deferred.clear();
    }
    LinkRoot(const LinkRoot&) = delete;
    LinkRoot& operator=(const LinkRoot&) = delete;
    NodeGraph& graph;
};

template <Animatable T>
T NodeGraph::m_ReadLinked(const DataNodeT<T>& node, std::size_t index, double time)
{
    if (!node.evaluate) {
        m_FailNoOperation(node.id);
    }
    if (m_LinkDepth > 0) {
        return m_EvaluateValue(node, index, time, false);
    }
    const LinkRoot root(*this);
    for (;;) {
        const T value = m_EvaluateValue(node, index, time, false);
        if (!m_Pending) {
            return value;
        }
        m_ResolveDeferred();
    }
}

template <Animatable T>
T NodeGraph::m_EvaluateValue(const DataNodeT<T>& node, std::size_t index, double time, bool keep)
{
    static_assert(sizeof(T) <= sizeof(ValueSlot::value));
    if (index >= m_ValueSlots.size()) {
        m_ValueSlots.resize(dataNodes.size());
    }
    if (T cached; m_Kept(m_ValueSlots[index], time, cached)) {
        return cached;
    }
    if (m_ValueSlots[index].busy) {
        m_FailCycle(node.id);
    }
    if (m_LinkDepth >= kLinkSegment) {
        // Too deep to follow here: the outermost read evaluates it first, then retries. The
        // value returned meanwhile is discarded by every read above.
        if (!m_Pending) {
            m_Pending = DeferredRead{index, time};
        }
        return Zero<T>();
    }
    struct Level {
        NodeGraph& graph;
        std::size_t index;
        ~Level()
        {
            graph.m_ValueSlots[index].busy = false;
            --graph.m_LinkDepth;
        }
    };
    m_ValueSlots[index].busy = true;
    ++m_LinkDepth;
    const Level level{*this, index};
    const T value = node.evaluate(node, *this, time);
    if ((keep || node.pure) && !m_Pending) {
        ValueSlot& slot = m_ValueSlots[index];
        slot.stamp = m_Stamp;
        slot.time = time;
        std::memcpy(slot.value, &value, sizeof(T));
    }
    return value;
}

void NodeGraph::m_ResolveDeferred()
{
    m_Deferred.push_back(*m_Pending);
    m_Pending.reset();
    while (!m_Deferred.empty()) {
        const DeferredRead read = m_Deferred.back();
        std::visit([&](const auto& node) { m_EvaluateValue(node, read.index, read.time, true); },
                   dataNodes[read.index]);
        if (!m_Pending) {
            m_Deferred.pop_back(); // kept in its slot for the reads above it
            continue;
        }
        // A read already waiting further down the chain is reached again: the links loop.
        for (const DeferredRead& waiting : m_Deferred) {
            if (waiting.index == m_Pending->index) {
                m_FailCycle(DataNodeId(dataNodes[waiting.index]));
            }
        }
        m_Deferred.push_back(*m_Pending);
        m_Pending.reset();
    }
}

#define TARNEL_INSTANTIATE_LINK_READ(T) template T NodeGraph::m_ReadLinked<T>(const DataNodeT<T>&, std::size_t, double);

TARNEL_INSTANTIATE_LINK_READ(float)
TARNEL_INSTANTIATE_LINK_READ(glm::vec2)
TARNEL_INSTANTIATE_LINK_READ(glm::vec3)
TARNEL_INSTANTIATE_LINK_READ(glm::vec4)
TARNEL_INSTANTIATE_LINK_READ(glm::quat)

#undef TARNEL_INSTANTIATE_LINK_READ

std::uint64_t NodeGraph::PinTableKey::Next()
{
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

std::uint32_t NodeGraph::m_InternLayout(const std::vector<Property>& pins)
{
    std::uint64_t hash = pins.size();
    for (const Property& pin : pins) {
        hash = (hash ^ std::hash<std::string>{}(pin.GetInfo().name)) * 0xFF51AFD7ED558CCDull;
    }
    auto sameNames = [&](const std::vector<std::string>& names) {
        return std::equal(names.begin(), names.end(), pins.begin(), pins.end(),
                          [](const std::string& name, const Property& pin) { return name == pin.GetInfo().name; });
    };
    std::vector<std::uint32_t>& candidates = m_LayoutIndex[hash];
    for (const std::uint32_t layout : candidates) {
        if (sameNames(m_Layouts[layout])) {
            return layout;
        }
    }
    std::vector<std::string>& names = m_Layouts.emplace_back();
    names.reserve(pins.size());
    for (const Property& pin : pins) {
        names.push_back(pin.GetInfo().name);
    }
    candidates.push_back(static_cast<std::uint32_t>(m_Layouts.size() - 1));
    return candidates.back();
}

namespace {

bool HoldsValue(const Property& pin)
{
    return !pin.valueless_by_exception() &&
           std::visit([](const auto& family) { return !family.valueless_by_exception(); },
                      static_cast<const Property::Base&>(pin));
}

} // namespace

bool NodeGraph::m_CopyPin(const Property& pin, PinCopy& copy)
{
    const Property::Base& held = pin;
    if (const auto* statics = std::get_if<0>(&held)) {
        copy.kind = static_cast<std::uint8_t>(statics->index());
        std::visit(
            [&](const auto& alternative) {
                using V = std::decay_t<decltype(alternative.value)>;
                if constexpr (std::is_trivially_copyable_v<V> && sizeof(V) <= sizeof(copy.value)) {
                    std::memcpy(copy.value, &alternative.value, sizeof(V));
                } // strings are read from the pin itself
            },
            *statics);
        return true;
    }
    const auto& animated = std::get<1>(held);
    copy.kind = static_cast<std::uint8_t>(kAnimatedKind + animated.index());
    return std::visit(
        [&](const auto& alternative) {
            using V = std::decay_t<decltype(alternative.value)>;
            static_assert(sizeof(V) <= sizeof(copy.value));
            std::memcpy(copy.value, &alternative.value, sizeof(V));
            if (!alternative.track || alternative.track->empty()) {
                return true;
            }
            auto& keys = std::get<std::vector<Keyframe<V>>>(m_KeyStore);
            const std::size_t count = alternative.track->size();
            if (count >= (std::size_t{1} << 24) || keys.size() + count > std::numeric_limits<std::uint32_t>::max()) {
                return false;
            }
            copy.keys = static_cast<std::uint32_t>(keys.size());
            copy.keyCount = static_cast<std::uint32_t>(count);
            keys.insert(keys.end(), alternative.track->begin(), alternative.track->end());
            return true;
        },
        animated);
}

bool NodeGraph::m_PinTableWasteful() const
{
    return m_PinCopies.size() > 2 * m_PinCopiesSettled + 4096;
}

bool NodeGraph::m_CopyPins(const PinList& pins, const LinkList& links)
{
    if (!m_InFrame && m_LinkDepth == 0 && m_PinTableWasteful()) {
        m_ResetPinTable(); // reads outside frames drop the old copies here, frames when they start
    }
    const std::vector<Property>& list = pins.View();
    if (!std::all_of(list.begin(), list.end(), HoldsValue) ||
        m_PinCopies.size() + list.size() > std::numeric_limits<std::uint32_t>::max()) {
        return false;
    }
    const auto first = static_cast<std::uint32_t>(m_PinCopies.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        PinCopy& copy = m_PinCopies.emplace_back();
        copy.link = i < links.size() ? links[i] : kNoId; // a shorter links list leaves the rest unlinked
        if (!m_CopyPin(list[i], copy)) {
            m_PinCopies.resize(first);
            return false;
        }
    }
    pins.m_Layout = m_InternLayout(list);
    pins.m_First = first;
    pins.m_Table = m_PinTable.value;
    links.m_Table = m_PinTable.value;
    return true;
}

void NodeGraph::m_ResetPinTable()
{
    m_PinTable.value = PinTableKey::Next(); // every list copied so far is copied again when read
    m_PinCopies.clear();
    std::apply([](auto&... keys) { (keys.clear(), ...); }, m_KeyStore);
    m_Layouts.clear();
    m_LayoutIndex.clear();
    m_PinTableFresh = true;
}

const NodeGraph::WalkPlan& NodeGraph::m_UpdateWalkPlan()
{
    WalkPlan& plan = m_WalkPlan;
    bool valid = plan.built && plan.snapshot.size() == nodes.size();
    for (std::size_t i = 0; valid && i < nodes.size(); ++i) {
        const auto& s = plan.snapshot[i];
        const Node& n = nodes[i];
        valid = s.id == n.id && s.parentId == n.parentId && s.type == n.type && s.enabled == n.enabled &&
                std::bit_cast<std::uint32_t>(s.y) == std::bit_cast<std::uint32_t>(n.position.y);
    }
    if (valid) {
        return plan;
    }

    const std::size_t count = nodes.size();
    if (count > std::numeric_limits<std::uint32_t>::max()) {
        throw std::runtime_error("NodeGraph: too many nodes");
    }
    plan.snapshot.resize(count);
    plan.order.resize(count);
    plan.children.assign(count, {0, 0});
    for (std::size_t i = 0; i < count; ++i) {
        plan.snapshot[i] = {nodes[i].id, nodes[i].parentId, nodes[i].position.y, nodes[i].type, nodes[i].enabled};
        plan.order[i] = static_cast<std::uint32_t>(i);
    }
    // Group by parent id; within a parent ascending y, equal y in list order. A NaN y sorts
    // after every number.
    auto sortY = [](float y) { return std::isnan(y) ? std::numeric_limits<float>::infinity() : y; };
    std::sort(plan.order.begin(), plan.order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const auto& sa = plan.snapshot[a];
        const auto& sb = plan.snapshot[b];
        if (sa.parentId != sb.parentId) {
            return sa.parentId < sb.parentId;
        }
        const float ya = sortY(sa.y);
        const float yb = sortY(sb.y);
        if (ya != yb) {
            return ya < yb;
        }
        return a < b;
    });
    auto rangeOf = [&](std::uint64_t parentId) -> std::pair<std::uint32_t, std::uint32_t> {
        const auto lo = std::partition_point(plan.order.begin(), plan.order.end(),
                                             [&](std::uint32_t i) { return plan.snapshot[i].parentId < parentId; });
        const auto hi = std::partition_point(lo, plan.order.end(),
                                             [&](std::uint32_t i) { return plan.snapshot[i].parentId == parentId; });
        return {static_cast<std::uint32_t>(lo - plan.order.begin()),
                static_cast<std::uint32_t>(hi - plan.order.begin())};
    };
    for (std::size_t i = 0; i < count; ++i) {
        plan.children[i] = rangeOf(nodes[i].id);
    }
    plan.roots = rangeOf(kRootId);
    plan.built = true;
    plan.revision = PinTableKey::Next();
    return plan;
}

void NodeGraph::Evaluate(double time, CommandList& commands)
{
    // Node callables must not add or remove nodes during the walk (the node set is fixed once
    // a project is read); indices past the end are skipped all the same.
    const WalkPlan& plan = m_UpdateWalkPlan();
    // Lists changed since they were copied leave their old copies behind: once those outweigh
    // the rest, the table starts again and fills in this frame's reading order.
    if (m_PinTableWasteful()) {
        m_ResetPinTable();
    }
    struct Frame {
        NodeGraph& graph;
        explicit Frame(NodeGraph& g) : graph(g)
        {
            graph.m_InFrame = true;
            ++graph.m_Stamp; // value-node results are shared within one frame only
        }
        ~Frame()
        {
            graph.m_InFrame = false;
            graph.m_WalkStack.clear();
            if (graph.m_PinTableFresh) {
                graph.m_PinCopiesSettled = graph.m_PinCopies.size();
                graph.m_PinTableFresh = false;
            }
        }
    } const frame(*this);

    // Depth-first without recursion: one level per nesting, kept across frames.
    auto& stack = m_WalkStack;
    stack.push_back(WalkLevel{plan.roots.first, plan.roots.second, NodeContext()});
    while (!stack.empty()) {
        WalkLevel& level = stack.back();
        if (level.next == level.end) {
            stack.pop_back();
            continue;
        }
        const std::uint32_t index = plan.order[level.next++];
        if (index >= nodes.size() || !nodes[index].enabled) {
            continue;
        }
        Node& node = nodes[index];
        NodeContext context = level.context; // every sibling starts from the parent's scope
        if (!node.evaluate(node, *this, time, context, commands)) {
            throw std::runtime_error("Graph is invalid");
        }
        const auto children = plan.children[index];
        if (children.first != children.second) {
            // Deeper than the node count means a node is its own ancestor (repeated ids).
            if (stack.size() > plan.order.size()) {
                throw std::runtime_error("NodeGraph: node parent links form a cycle");
            }
            stack.push_back(WalkLevel{children.first, children.second, std::move(context)});
        }
    }
}

} // namespace tarnel::demo

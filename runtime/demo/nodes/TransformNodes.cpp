// The transform node: Empty3D places its children under its own translation, orientation and
// scale, and emits nothing.

#include "runtime/demo/nodes/NodeConventions.h"
#include "runtime/demo/nodes/SceneNodeLibrary.h"

#include <utility>
#include <vector>

namespace tarnel::demo {

void RegisterTransformNodes()
{
    RegisterSceneNode(NodeType::Empty3D, [] {
        std::vector<Property> pins;
        AppendTransformPins(pins);
        return MakeSceneNode(NodeType::Empty3D, ScopeRule::Scene3DOrNone, std::move(pins),
                             [](Node& node, NodeGraph& graph, double time, NodeContext& context, CommandList&) {
                                 WriteScope3D(context, ReadWorldTransform(node, graph, time, context));
                                 return true;
                             });
    });
}

} // namespace tarnel::demo

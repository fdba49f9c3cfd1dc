#pragma once

// What the Mesh node shares with the mesh-instancing nodes: the pins they begin with and the
// mesh instance each keeps in its node state.

#include "runtime/demo/Evaluation.h"
#include "runtime/demo/NodeGraph.h"
#include "runtime/demo/Property.h"

#include <string>
#include <vector>

namespace orv::render {
class MeshInstance;
}

namespace tarnel::demo {

// "assetPath", "materialName", "animation", then the three transform pins.
void AppendMeshPins(std::vector<Property>& pins);

// The mesh pins as evaluation read them, for the command. The strings are the node's own pin
// values (StringPin), so a command carries them without copying.
struct MeshPinValues {
    const std::string* assetPath = nullptr;
    const std::string* materialName = nullptr;
    const std::string* animation = nullptr;
    double time = 0.0; // clip-local seconds: the animation restarts with every clip
};

// Reads the three mesh pins at the time.
MeshPinValues ReadMeshPins(const Node& node, NodeGraph& graph, double time);

// Loads the mesh and brings the node's instance up to date for this frame: built on first use
// and again when the path gives another mesh; material override (-1 unless the library knows
// the name), animation name and time rewritten. Returns null, and forgets the instance, when
// the path gives no mesh (an empty path, no asset manager, or a loader that produced
// nothing). Throws as AssetManager::Load does.
orv::render::MeshInstance* UpdateMeshInstance(Node& node, EvaluationBackend& backend, const MeshPinValues& pins);

} // namespace tarnel::demo

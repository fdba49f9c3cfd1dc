#pragma once

// The pieces of a GLB import besides geometry: materials with their embedded textures, and
// the skin with its animations.

#include "engine/assets/meshes/GlbAccessors.h"

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace orv::render {
class Skin;
}

namespace orv::assets {
class AssetManager;
}

namespace orv::assets::loaders::glb {

// The material-library index of the file's material `index`, registering it on first sight:
// a named material is defined by the first file that brings its name; an unnamed one is
// keyed "{path}#material{index}".
std::uint32_t ResolveMaterial(const Source& source, int index, AssetManager& manager);

// glTF node index -> position of the node in the first skin's joint list (empty without skins).
using JointMap = std::unordered_map<int, std::uint32_t>;
JointMap MapJoints(const Source& source);
std::uint32_t JointCount(const Source& source);

// The skin of the file's first skin with every animation of the file, reduced to the channels
// that move its joints. No joint-matrix buffer yet. With `restJoint`, one more joint follows
// the file's: a root with the identity rest pose and inverse bind matrix that no channel
// moves, so its matrix is the identity in every pose.
std::unique_ptr<render::Skin> ImportSkin(const Source& source, const JointMap& joints, bool restJoint);

} // namespace orv::assets::loaders::glb

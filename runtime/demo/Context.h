#pragma once

#include "engine/render/RendererBase.h"

#include <glm/glm.hpp>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace tarnel::demo {

// One instruction of a signed-distance-field shape (64 bytes), as the renderer takes it.
using SDFPrimitive = orv::render::SDFPrimitive;

// Scopes a node hands to its children.
struct Context3D {
    glm::mat4 transform{1.0f};
};

struct ContextParticles {
    glm::mat4 transform{1.0f};
    std::int32_t systemId = -1;
};

struct ContextSDF {
    glm::mat4 transform{1.0f};
    std::vector<SDFPrimitive> primitives;
};

struct Context2D {
    glm::mat3 transform{1.0f};
};

using ContextVariant = std::variant<Context3D, ContextParticles, ContextSDF, Context2D>;
// Empty at the top level of a graph.
using NodeContext = std::optional<ContextVariant>;

} // namespace tarnel::demo

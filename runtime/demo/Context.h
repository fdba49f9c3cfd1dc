#pragma once

#include <glm/glm.hpp>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace tarnel::demo {

// One instruction of a signed-distance-field shape, 64 bytes as the shaders read it:
// opcode and variant, then three float quadruples whose meaning depends on the opcode.
struct SDFPrimitive {
    std::uint32_t opcode = 0;
    std::uint32_t variant = 0;
    std::uint32_t reserved0 = 0;
    std::uint32_t reserved1 = 0;
    glm::vec4 data0{0.0f};
    glm::vec4 data1{0.0f};
    glm::vec4 data2{0.0f};
};
static_assert(sizeof(SDFPrimitive) == 64);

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

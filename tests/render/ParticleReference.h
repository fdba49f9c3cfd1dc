#pragma once

// A CPU model of the particle programs' random numbers, emission and curl noise, written from
// their description, to compare the GPU's results with.

#include "engine/render/ParticleRecords.h"

#include <glm/vec3.hpp>

#include <cstdint>
#include <vector>

namespace orv::render::test {

glm::uvec3 Hash3(glm::uvec3 v);
std::uint32_t Hash1(std::uint32_t s);
float UnitFloat(std::uint32_t h);

// The particles emitter `index` spawns in a frame of `frameIndex` when the pool has room:
// floor(rate + carried) of them, from one random stream.
std::vector<particles::Particle> EmitReference(const particles::EmitterData& emitter, std::uint32_t index,
                                               std::uint32_t frameIndex, float carried = 0.0f);

float ValueNoiseReference(const glm::vec3& q);
glm::vec3 CurlReference(const glm::vec3& q);

} // namespace orv::render::test

#pragma once

// The sample production: one timeline of twelve seconds whose tracks together use every
// registered node type and every value-node operation.
//
//   0 - 4 s  a red crate turns on a stage (the flat hollow of a rolling terrain) under a sun,
//            a pulsing point light and a moving spot light, in front of an environment image;
//            titles (a white box, a badge, a line of text) fade in and out; a chime at 2.5 s.
//   4 - 8 s  the sky replaces the environment image; signed-distance-field shapes and two
//            particle emitters appear; AgX tone mapping from 6 s.
//   6 - 12 s a skinned column sways (its gold part glowing through a material override).
//   8 - 12 s instanced pillars and crates (array, grid, scatter, arc) turn around the stage
//            under a planet's atmosphere; the titles return; a second chime at 8 s; the
//            picture cuts to grey at 10.5 s; the soundtrack fades out over the last second.
// The soundtrack plays throughout; bloom, anisotropic flare, depth of field (focused on the
// crate), motion blur, colour grading, the vignette and FXAA finish every frame.

#include "runtime/demo/Project.h"

namespace tarnel::tools {

inline constexpr double kSampleLength = 12.0;

// Builds the production through the node factories: call RegisterSceneNodeLibrary() first.
demo::Project MakeSampleProduction();

} // namespace tarnel::tools

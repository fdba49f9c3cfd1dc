// Mesh instances made from a mesh's sub-meshes, without the GPU.

#include "engine/render/Mesh.h"

#include <gtest/gtest.h>

namespace orv::render {
namespace {

// Construction copies each sub-mesh's enabled flag, so three sub-meshes with the middle one
// disabled give {true, false, true}.
TEST(MeshInstanceTest, CopiesTheEnabledFlagsAndStartsWithoutOverrideInTheBindPose)
{
    Mesh mesh;
    mesh.subMeshes.resize(3);
    mesh.subMeshes[1].enabled = false;
    const MeshInstance instance(&mesh);
    EXPECT_EQ(instance.mesh, &mesh);
    EXPECT_EQ(instance.enabledSubMeshes, (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(instance.IsSubMeshEnabled(0));
    EXPECT_FALSE(instance.IsSubMeshEnabled(1));
    // Index 3 is one past the three sub-meshes and reads as disabled instead of failing.
    EXPECT_FALSE(instance.IsSubMeshEnabled(3)) << "past the sub-meshes";
    // -1 means no material override.
    EXPECT_EQ(instance.materialOverride, -1);
    EXPECT_TRUE(instance.animation.empty());
    EXPECT_EQ(instance.animationTime, 0.0f);
}

} // namespace
} // namespace orv::render

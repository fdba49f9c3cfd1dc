// Welding OBJ corners into vertices: the numbering, and the table's cost on triples chosen to
// fall together.

#include "engine/assets/meshes/ObjVertexWeld.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using orv::assets::loaders::ObjCorner;
using orv::assets::loaders::ObjVertexWeld;

// Table places read a corner, on average: a half-full table of open addressing reads 1.5 for a
// triple it holds and 2.5 for one it does not, when its hash spreads them.
constexpr double kFewProbes = 4.0;

struct Family {
    std::string name;
    std::vector<ObjCorner> corners; // distinct triples
};

std::vector<Family> s_Families()
{
    std::vector<Family> families{{"flooding: the old hash put all in one place", {}},
                                 {"positions in order", {}},
                                 {"one position, many texture coordinates and normals", {}},
                                 {"without texture coordinates or normals", {}}};
    for (int s = 0; s < 64; ++s) {
        for (int t = 0; t < 64; ++t) {
            // p ^ ((n ^ (t << 10)) << 10) is 0 for each of these.
            families[0].corners.push_back({s << 10, t, (t << 10) ^ s});
            families[1].corners.push_back({64 * s + t, t, s});
            families[2].corners.push_back({0, s, t});
            families[3].corners.push_back({64 * s + t, -1, -1});
        }
    }
    return families;
}

TEST(ObjVertexWeldTest, TriplesAreNumberedInOrderOfFirstSightAtAFewProbesACorner)
{
    for (const Family& family : s_Families()) {
        for (const std::size_t expected : {family.corners.size(), std::size_t(0)}) {
            ObjVertexWeld weld(expected);
            for (std::size_t k = 0; k < family.corners.size(); ++k) {
                ASSERT_EQ(weld.Weld(family.corners[k]), k) << family.name;
            }
            for (std::size_t k = family.corners.size(); k-- > 0;) {
                ASSERT_EQ(weld.Weld(family.corners[k]), k) << family.name << ": seen again";
            }
            EXPECT_EQ(weld.Vertices(), family.corners) << family.name;
            const double corners = 2.0 * static_cast<double>(family.corners.size());
            EXPECT_LE(static_cast<double>(weld.Probes()) / corners, kFewProbes)
                << family.name << ", expecting " << expected << " vertices";
        }
    }
}

} // namespace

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

// Table places read a corner, on average, the table's doubling counted: where the hash spreads
// the triples, a table of open addressing at most half full reads 1.5 for a triple it holds and
// 2.5 for one it does not, and each doubling one more for each vertex it moves (2.25 a corner
// here on average, at most 2.36 in 400 processes, each with a key of its own).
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
        // The table starts small and doubles as the vertices come: its growth is counted too.
        ObjVertexWeld weld(family.corners.size());
        for (std::size_t k = 0; k < family.corners.size(); ++k) {
            ASSERT_EQ(weld.Weld(family.corners[k]), k) << family.name;
        }
        for (std::size_t k = family.corners.size(); k-- > 0;) {
            ASSERT_EQ(weld.Weld(family.corners[k]), k) << family.name << ": seen again";
        }
        EXPECT_EQ(weld.Vertices(), family.corners) << family.name;
        const double corners = 2.0 * static_cast<double>(family.corners.size());
        EXPECT_LE(static_cast<double>(weld.Probes()) / corners, kFewProbes) << family.name;
    }
}

} // namespace

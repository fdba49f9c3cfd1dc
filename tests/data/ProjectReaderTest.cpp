/*
 * Tests the reading of the text project format. Each test builds a token stream with TokenWriter
 * and parses it through Deserializer over Deserializer_TextBackend into a Project. It then checks
 * the graph, properties and clips that result, or the exact runtime_error text. For the length of
 * each test, the ProjectReader fixture swaps the mesh factory for MakeFakeMesh and restores the
 * earlier factory afterwards, so pins have known kinds, flags and options. ProjectText wraps a
 * graph body and an optional clip body into one project with one timeline and one track. The last
 * tests read a fixture file, then cut and damage it.
 */
#include "TokenWriter.h"

#include "runtime/data/Deserializer.h"
#include "runtime/data/Deserializer_TextBackend.h"
#include "runtime/data/ProjectFile.h"
#include "runtime/demo/Project.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

using namespace tarnel::demo;
using tarnel::test::TokenWriter;

using Body = std::function<void(TokenWriter&)>;

// A fake of the mesh factory: pins of the kinds the reader must keep apart, with flags and
// options that only the factory provides.
Node MakeFakeMesh()
{
    Node node;
    node.type = static_cast<std::uint32_t>(NodeType::Mesh);
    PropertyInfo translation{"translation", "Translation", "Transform", 0, {}};
    // Its two options hold the string alternative (index 2), while the asset path option below
    // holds the integer alternative (index 1).
    PropertyInfo type{"type", "Type", "Mesh", PropertyFlagSelector, {}};
    type.options.emplace_back(std::in_place_index<2>, "Point");
    type.options.emplace_back(std::in_place_index<2>, "Spot");
    PropertyInfo asset{"assetPath", "Asset path", "Mesh", PropertyFlagAssetPath, {}};
    asset.options.emplace_back(std::in_place_index<1>, 1);
    PropertyInfo size{"size", "Size", "Mesh", 0, {}};
    // Tests index the pins as translation 0, type 1, assetPath 2, size 3; the file's values
    // replace these defaults, while the flags and options stay.
    node.properties = {MakeAnimatedProperty(translation, glm::vec3(0.0f)), MakeStaticProperty<std::int32_t>(type, 0),
                       MakeStaticProperty(asset, std::string()), MakeStaticProperty(size, glm::ivec2(1, 1))};
    // Each evaluated fake mesh pushes one empty command, so a command count tells how many meshes
    // ran.
    node.evaluate = [](Node&, NodeGraph&, double, NodeContext&, CommandList& commands) {
        commands.push_back([](EvaluationBackend&, EvaluationContextBase&) {});
        return true;
    };
    return node;
}

class ProjectReader : public testing::Test {
protected:
    std::uint32_t meshCode = static_cast<std::uint32_t>(NodeType::Mesh);
    // Members are initialised in declaration order, so meshCode is set before this call, and the
    // factory it returns is put back in the destructor.
    NodeFactory previous = NodeGraph::RegisterNodeFactory(meshCode, MakeFakeMesh);
    ~ProjectReader() override { NodeGraph::RegisterNodeFactory(meshCode, std::move(previous)); }

    static std::string ProjectText(const Body& graph, const Body& clips = {}, bool named = true)
    {
        TokenWriter w;
        // Tokens: marker, name, author, tempo, then a count of 1 (the "no timeline" case writes 0
        // here and fails).
        w.S("- BEGIN PROJECT -").S("Demo").S("Group").F(140.0f).U(1);
        w.S("- BEGIN TIMELINE -").S("Main").U(1);
        // The boolean says whether a name token follows; when it is false, no name is written and
        // the track's name stays empty.
        w.S("- BEGIN TRACK -").B(named);
        if (named) {
            w.S("Track A");
        }
        w.S("- BEGIN NODEGRAPH -");
        graph(w);
        w.S("- END NODEGRAPH -");
        if (clips) {
            clips(w);
        } else {
            // With no clip body, a clip count of 0 is written.
            w.U(0);
        }
        w.S("- END TRACK -").S("- END TIMELINE -").S("- END PROJECT -");
        return w.Text();
    }

    static Body EmptyGraph()
    {
        // The graph layout is the next node id, the next value node id, the node count and nodes,
        // the value node count and value nodes, then the exposed count and properties; here it is
        // 1, 1 and three empty lists.
        return [](TokenWriter& w) { w.U(1).U(1).U(0).U(0).U(0); };
    }

    // One fake mesh node (id 3) whose pins and links come from the body, then the value
    // nodes and exposed properties (none by default).
    static Body OneMesh(const Body& pins, const Body& tail = {})
    {
        return [=](TokenWriter& w) {
            // Next ids 10 and 20, one node with id 3 under the root, enabled, at (4, -2.5).
            w.U(10).U(20).U(1).NodeRecord(1, 3, kRootId, true, 4.0f, -2.5f);
            pins(w);
            if (tail) {
                tail(w);
            } else {
                // With no tail, there are zero value nodes and zero exposed properties.
                w.U(0).U(0);
            }
        };
    }

    Project Read(const std::string& text)
    {
        Project project;
        std::istringstream stream(text);
        tarnel::data::Deserializer<tarnel::data::Deserializer_TextBackend> reader(stream);
        reader.ReadProject(project);
        return project;
    }

    // Only runtime_error is turned into its message; any other exception escapes and fails the
    // test.
    std::string ReadError(const std::string& text)
    {
        try {
            Read(text);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "no error";
    }

    // at() throws on a missing timeline or track, so a read that produced neither fails loudly.
    NodeGraph& GraphOf(Project& p) { return p.timelines.at(0).tracks.at(0).graph; }
};

TEST_F(ProjectReader, ReadsAWholeProject)
{
    const std::string text = ProjectText(
        OneMesh(
            [](TokenWriter& w) {
                w.U(4);
                // The animated header is followed by a flag saying a key track is present, then a
                // key count of 2.
                w.PropertyHeader(true, 5, "translation", "Translation", "Transform").B(true).U(2);
                // Each key is a time, three floats and an interpolation code: (0, (1,2,3), 1) then
                // (2, (4,5,6), 0).
                w.F(0).Fs({1, 2, 3}).U(1).F(2).Fs({4, 5, 6}).U(0);
                w.Fs({7, 8, 9}).EndProperty();
                w.PropertyHeader(false, 2, "type", "Type", "Mesh").I(1).EndProperty();
                // The space and the escaped quotes check that string escapes round-trip into the
                // value.
                w.PropertyHeader(false, 8, "assetPath", "Asset path", "Mesh").S("/meshes/a \"b\".glb").EndProperty();
                w.PropertyHeader(false, 9, "size", "Size", "Mesh").I(4).I(2).EndProperty();
                // One link per pin, all empty.
                w.Links({kNoId, kNoId, kNoId, kNoId});
            },
            [](TokenWriter& w) { w.U(0).U(1).AnimatedFloat("speed", 2.5f); }),
        [](TokenWriter& w) {
            // Clip start 0, end 12.5, rate 1, then one parameter.
            w.U(1).S("- BEGIN CLIP -").F(0).F(12.5f).F(1).U(1);
            // The track flag is true but the key count is 0, which gives a present yet empty track
            // with constant 1.
            w.PropertyHeader(true, 3, "speed").B(true).U(0).F(1.0f).EndProperty();
            w.S("- END CLIP -");
        });
    Project p = Read(text);
    EXPECT_EQ(p.name, "Demo");
    EXPECT_EQ(p.author, "Group");
    EXPECT_EQ(p.tempo, 140.0f);
    ASSERT_EQ(p.timelines.size(), 1u); // "Master" is gone
    EXPECT_EQ(p.timelines[0].name, "Main");
    const Track& track = p.timelines[0].tracks.at(0);
    EXPECT_EQ(track.name, std::optional<std::string>("Track A"));
    EXPECT_TRUE(track.enabled);
    const NodeGraph& g = track.graph;
    EXPECT_EQ(g.nextNodeId, 10u);
    EXPECT_EQ(g.nextDataNodeId, 20u);
    ASSERT_EQ(g.nodes.size(), 1u);
    const Node& mesh = g.nodes[0];
    EXPECT_EQ(mesh.id, 3u);
    EXPECT_EQ(mesh.parentId, kRootId);
    EXPECT_EQ(mesh.position, glm::vec2(4.0f, -2.5f));
    ASSERT_EQ(mesh.properties.size(), 4u);
    // The animated vec3 track: 2 keys of 5 tokens, then the constant.
    const auto& translation = std::get<AnimatedProperty<glm::vec3>>(std::get<1>(mesh.properties[0]));
    ASSERT_TRUE(translation.track.has_value());
    ASSERT_EQ(translation.track->size(), 2u);
    EXPECT_EQ((*translation.track)[1].time, 2.0f);
    EXPECT_EQ((*translation.track)[1].value, glm::vec3(4, 5, 6));
    EXPECT_EQ((*translation.track)[0].interpolation, 1u);
    EXPECT_EQ((*translation.track)[1].interpolation, 0u);
    EXPECT_EQ(translation.value, glm::vec3(7, 8, 9));
    // Factory flags and options survive the read; values come from the file.
    EXPECT_EQ(mesh.properties[1].GetValue<std::int32_t>(), 1);
    EXPECT_EQ(mesh.properties[1].GetInfo().flags, PropertyFlagSelector);
    ASSERT_EQ(mesh.properties[1].GetInfo().options.size(), 2u);
    EXPECT_EQ(std::get<2>(mesh.properties[1].GetInfo().options[1]), "Spot");
    EXPECT_EQ(mesh.properties[2].GetValue<std::string>(), "/meshes/a \"b\".glb");
    EXPECT_EQ(mesh.properties[2].GetInfo().flags, PropertyFlagAssetPath);
    EXPECT_EQ(std::get<1>(mesh.properties[2].GetInfo().options.at(0)), 1);
    // Kind code 9 over the factory's integer pair reads two integers into it.
    EXPECT_EQ(mesh.properties[3].GetValue<glm::ivec2>(), glm::ivec2(4, 2));
    EXPECT_EQ(mesh.inputs, (std::vector<std::uint64_t>(4, kNoId)));
    // Exposed properties and clip parameters are plain appended properties.
    ASSERT_EQ(g.exposedProperties.size(), 1u);
    EXPECT_EQ(g.exposedProperties[0].GetValue<float>(0.0), 2.5f);
    EXPECT_EQ(g.exposedProperties[0].GetInfo().flags, 0);
    ASSERT_EQ(track.clips.size(), 1u);
    const Clip& clip = track.clips[0];
    EXPECT_EQ(clip.start, 0.0);
    EXPECT_EQ(clip.end, 12.5);
    EXPECT_EQ(clip.rate, 1.0);
    ASSERT_EQ(clip.parameters.size(), 1u);
    const auto& speed = std::get<AnimatedProperty<float>>(std::get<1>(clip.parameters[0]));
    ASSERT_TRUE(speed.track.has_value()); // present and empty
    EXPECT_TRUE(speed.track->empty());
    // With no keys, the value at time 3 is the constant 1.
    EXPECT_EQ(clip.parameters[0].GetValue<float>(3.0), 1.0f);
    // The length is the only clip's end, 12.5.
    EXPECT_EQ(GetPlaybackLength(p), 12.5);
}

TEST_F(ProjectReader, TrackWithoutNameAndWidenedTimes)
{
    Project p = Read(ProjectText(
        EmptyGraph(), [](TokenWriter& w) { w.U(1).S("- BEGIN CLIP -").F(0.1f).F(2).F(0.5f).U(0).S("- END CLIP -"); },
        false));
    const Track& track = p.timelines[0].tracks[0];
    EXPECT_FALSE(track.name.has_value());
    // Times are written as floats and read into doubles, so start equals 0.1f widened, not 0.1.
    EXPECT_EQ(track.clips[0].start, static_cast<double>(0.1f));
    EXPECT_EQ(track.clips[0].rate, 0.5);
}

TEST_F(ProjectReader, QuaternionsAndFileKindsWin)
{
    Project p = Read(ProjectText(OneMesh([](TokenWriter& w) {
        w.U(5);
        // Kind code 3 with one float replaces the factory's animated vec3, so the file's kind
        // decides the property.
        w.PropertyHeader(false, 3, "translation").F(1.5f).EndProperty(); // static float over an animated pin
        w.StaticInt("type", 0);
        w.StaticString("assetPath", "");
        w.PropertyHeader(false, 9, "size").I(1).I(1).EndProperty();
        w.PropertyHeader(false, 7, "rotation").Fs({0, 0, 0, 1}).EndProperty(); // extra pin: appended
        w.Links({kNoId, kNoId});                                               // shorter than the pin list
    })));
    const Node& mesh = GraphOf(p).nodes[0];
    EXPECT_FALSE(mesh.properties[0].IsAnimated());
    EXPECT_EQ(mesh.properties[0].GetValue<float>(0.0), 1.5f);
    EXPECT_EQ(mesh.properties[4].GetValue<glm::quat>(0.0), glm::quat(1, 0, 0, 0));
    // The fifth pin has no factory counterpart, so it gets no flags or options.
    EXPECT_EQ(mesh.properties[4].GetInfo().flags, 0);
    EXPECT_EQ(mesh.inputs, (std::vector<std::uint64_t>(5, kNoId))); // padded, one link per pin
}

TEST_F(ProjectReader, ValueNodesAndUndefinedOperations)
{
    Project p = Read(ProjectText([](TokenWriter& w) {
        // Next ids 1 and 1, no nodes, two value nodes.
        w.U(1).U(1).U(0).U(2);
        // The second argument is read as the operation code (op 3 below) and the third as the
        // value node id.
        w.DataNodeRecord(3, 3, 5).U(2).StaticInt("op", 2).AnimatedFloat("input", -1.25f).Links({kNoId, kNoId});
        w.DataNodeRecord(3, 8, 6)
            .U(1)
            .AnimatedFloat("input", 0.0f)
            .Links({kNoId}); // Lissajous3D does not exist for float
        w.U(0);
    }));
    NodeGraph& g = GraphOf(p);
    ASSERT_EQ(g.dataNodes.size(), 2u);
    const auto& unary = std::get<DataNodeT<float>>(g.dataNodes[0]);
    EXPECT_EQ(unary.op, 3u);
    EXPECT_EQ(unary.properties[0].GetInfo().flags, PropertyFlagSelector);
    EXPECT_EQ(unary.evaluate(unary, g, 0.0), 0.75f);
    const auto& missing = std::get<DataNodeT<float>>(g.dataNodes[1]);
    // Operation code 8 has no float version, so the node keeps op 0 and no evaluate function, yet
    // its pin is still read.
    EXPECT_EQ(missing.op, 0u);
    EXPECT_FALSE(missing.evaluate);
    ASSERT_EQ(missing.properties.size(), 1u);
    EXPECT_EQ(missing.properties[0].GetValue<float>(0.0), 0.0f);
}

TEST_F(ProjectReader, MarkersAreNotCompared)
{
    std::string text = ProjectText(EmptyGraph());
    const auto at = text.find("- BEGIN TRACK -");
    // The track marker is swapped for a different 15-character string; the read still succeeds, so
    // marker text is read but not checked.
    text.replace(at, 15, "- BEGIN CLIP -X");
    EXPECT_NO_THROW(Read(text));
}

TEST_F(ProjectReader, Errors)
{
    // The backend's message when a string token does not begin with a quote.
    const std::string open = "Deserializer_TextBackend: expected '\"' to open string";
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    };
    std::string crlf = ProjectText(EmptyGraph());
    // After each insert, the '\n' moves to at + 1, so the next search starts at at + 2 to skip it.
    for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) {
        crlf.insert(at, "\r");
    }
    const Case cases[] = {
        {"carriage-return line ends fail at the name", crlf, open},
        {"unknown node type", ProjectText([](TokenWriter& w) { w.U(1).U(1).U(1).NodeRecord(0x11, 1, kRootId); }),
         "Unknown node type"},
        {"kind code 9 in a slot no factory made", ProjectText(OneMesh([](TokenWriter& w) {
             w.U(5).StaticFloat("translation", 0).StaticInt("type", 0).StaticString("assetPath", "");
             w.PropertyHeader(false, 9, "size").I(1).I(1).EndProperty();
             w.PropertyHeader(false, 9, "extra").I(4).I(2).EndProperty();
         })),
         "Deserializer_TextBackend: expected 'true' or 'false', got '4'"},
        {"repeated node id", ProjectText([](TokenWriter& w) {
             w.U(9).U(1).U(2);
             w.NodeRecord(1, 4, kRootId).U(0).U(0);
             w.NodeRecord(1, 4, kRootId).U(0).U(0);
         }),
         "Deserializer: node id 4 appears twice in one node graph"},
        {"node without id colliding with a later id", ProjectText([](TokenWriter& w) {
             w.U(4).U(1).U(2);
             // The node without an id takes the next id, 4, from the graph header, which then
             // clashes with the explicit 4.
             w.NodeRecord(1, kNoId, kRootId).U(0).U(0); // takes id 4
             w.NodeRecord(1, 4, kRootId).U(0).U(0);
         }),
         "Deserializer: node id 4 appears twice in one node graph"},
        {"node id of the root",
         ProjectText([](TokenWriter& w) { w.U(9).U(1).U(1).NodeRecord(1, kRootId, kRootId).U(0).U(0); }),
         "Deserializer: node id 18446744073709551614 is reserved for the graph root"},
        {"node without id when the next id is the root's",
         ProjectText([](TokenWriter& w) { w.U(kRootId).U(1).U(1).NodeRecord(1, kNoId, kRootId).U(0).U(0).U(0).U(0); }),
         "Deserializer: node id 18446744073709551614 is reserved for the graph root"},
        {"node without id when the next id is none",
         ProjectText([](TokenWriter& w) { w.U(kNoId).U(1).U(1).NodeRecord(1, kNoId, kRootId).U(0).U(0).U(0).U(0); }),
         "Deserializer: node id 18446744073709551615 is reserved for no node"},
        {"repeated value node id", ProjectText([](TokenWriter& w) {
             w.U(1).U(9).U(0).U(2);
             w.DataNodeRecord(3, 1, 7).U(0).U(0);
             w.DataNodeRecord(5, 1, 7).U(0).U(0);
         }),
         "Deserializer: value node id 7 appears twice in one node graph"},
        {"value node id repeated after a far larger one", ProjectText([](TokenWriter& w) {
             // Ids 0, 4000, 0: the repeat is still found after a far larger id in between.
             w.U(1).U(9).U(0).U(3);
             w.DataNodeRecord(3, 1, 0).U(0).U(0);
             w.DataNodeRecord(3, 1, 4000).U(0).U(0);
             w.DataNodeRecord(3, 1, 0).U(0).U(0);
         }),
         "Deserializer: value node id 0 appears twice in one node graph"},
        {"repeated node id far beyond the node count", ProjectText([](TokenWriter& w) {
             w.U(9).U(1).U(3);
             // An id of 2^40 among two nodes shows that the check does not rely on ids being below
             // the node count.
             w.NodeRecord(1, 1ull << 40, kRootId).U(0).U(0);
             w.NodeRecord(1, 2, kRootId).U(0).U(0);
             w.NodeRecord(1, 1ull << 40, kRootId).U(0).U(0);
         }),
         "Deserializer: node id 1099511627776 appears twice in one node graph"},
        {"count larger than the file",
         TokenWriter().S("- BEGIN PROJECT -").S("n").S("a").F(1).U(1000000000000ull).Text(),
         "Deserializer: a list of 1000000000000 elements does not fit in the 0 characters left of the file"},
        {"key count larger than the file", ProjectText([](TokenWriter& w) {
             // A key count of 2^40; an empty expected text selects the prefix check below, since
             // the characters left depend on the text's length.
             w.U(1).U(1).U(0).U(0).U(1).PropertyHeader(true, 3, "x").B(true).U(1ull << 40);
         }),
         ""},
        {"no timeline", TokenWriter().S("- BEGIN PROJECT -").S("n").S("a").F(1).U(0).S("- END PROJECT -").Text(),
         "Deserializer: the project has no timeline"},
        {"static clip parameter named as an exposed property",
         ProjectText([](TokenWriter& w) { w.U(1).U(1).U(0).U(0).U(1).AnimatedFloat("speed", 0.0f); },
                     [](TokenWriter& w) {
                         // "speed" is exposed as animated, so a static parameter of that name is
                         // refused.
                         w.U(1).S("- BEGIN CLIP -").F(0).F(1).F(1).U(1).StaticFloat("speed", 1).S("- END CLIP -");
                     }),
         "Deserializer: clip parameter 'speed' is not animated"},
        {"a word where a count stands",
         TokenWriter().S("- BEGIN PROJECT -").S("n").S("a").F(1).Raw("many").S("x").Text(), open},
    };
    for (const Case& c : cases) {
        const std::string error = ReadError(c.text);
        if (c.expected.empty()) {
            // rfind with position 0 only matches at the start, so this is a starts-with test.
            EXPECT_EQ(error.rfind("Deserializer: a list of 1099511627776 elements does not fit", 0), 0u)
                << c.what << ": " << error;
        } else {
            EXPECT_EQ(error, c.expected) << c.what;
        }
    }
}

TEST_F(ProjectReader, DistinctIdsSharingLowBitsOrFarApartAreAccepted)
{
    // 5, 69 and 133 agree in their low six bits, as do 2^40 and 2^40 + 64.
    const std::vector<std::uint64_t> ids{5, 69, 1ull << 40, 133, (1ull << 40) + 64};
    Project p = Read(ProjectText([&](TokenWriter& w) {
        // Next node id 1, next value node id 9, then the node count.
        w.U(1).U(9).U(ids.size());
        for (const std::uint64_t id : ids) {
            w.NodeRecord(1, id, kRootId).U(0).U(0);
        }
        w.U(ids.size());
        for (const std::uint64_t id : ids) {
            w.DataNodeRecord(3, 1, id).U(0).U(0);
        }
        w.U(0);
    }));
    const NodeGraph& g = GraphOf(p);
    ASSERT_EQ(g.nodes.size(), ids.size());
    ASSERT_EQ(g.dataNodes.size(), ids.size());
    // Nodes and value nodes keep the file's order and ids.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(g.nodes[i].id, ids[i]);
        EXPECT_EQ(DataNodeId(g.dataNodes[i]), ids[i]);
    }
}

TEST_F(ProjectReader, NodeWithoutIdIsTheNodeJustCreated)
{
    Project p = Read(ProjectText([](TokenWriter& w) {
        // Next ids 7 and 3; the node without an id becomes 7, disabled, at (1, 2).
        w.U(7).U(3).U(1).NodeRecord(1, kNoId, kRootId, false, 1, 2);
        w.U(1).StaticFloat("translation", 2).Links({kNoId});
        // The value node without an id takes the next value node id, 3.
        w.U(1).DataNodeRecord(3, 1, kNoId, 5, 6).U(0).U(0);
        w.U(0);
    }));
    const NodeGraph& g = GraphOf(p);
    ASSERT_EQ(g.nodes.size(), 1u);
    EXPECT_EQ(g.nodes[0].id, 7u);
    EXPECT_FALSE(g.nodes[0].enabled);
    EXPECT_EQ(g.nodes[0].position, glm::vec2(1, 2));
    EXPECT_EQ(g.nodes[0].properties[0].GetValue<float>(0.0), 2.0f);
    EXPECT_EQ(DataNodeId(g.dataNodes.at(0)), 3u);
    EXPECT_EQ(std::get<DataNodeT<float>>(g.dataNodes[0]).position, glm::vec2(5, 6));
}

TEST_F(ProjectReader, StaticClipParameterOfNoExposedPropertyReadsAndIsDropped)
{
    // Beside an animated exposed "speed", a static "gain" that nothing exposes: the file
    // plays, and the first frame keeps only the parameter that binds.
    Project p = Read(ProjectText([](TokenWriter& w) { w.U(1).U(1).U(0).U(0).U(1).AnimatedFloat("speed", 0.0f); },
                                 [](TokenWriter& w) {
                                     w.U(1).S("- BEGIN CLIP -").F(0).F(1).F(1).U(2);
                                     w.StaticFloat("gain", 1).AnimatedFloat("speed", 3);
                                     w.S("- END CLIP -");
                                 }));
    Track& track = p.timelines.at(0).tracks.at(0);
    // Right after the read both parameters are present; only evaluation drops "gain".
    ASSERT_EQ(track.clips.at(0).parameters.size(), 2u);
    CommandList commands;
    track.Evaluate(0.5, commands);
    ASSERT_EQ(track.clips[0].parameters.size(), 1u);
    EXPECT_EQ(track.clips[0].parameters[0].GetInfo().name, "speed");
    // The exposed property takes the clip parameter's value of 3 at time 0.5.
    EXPECT_EQ(track.graph.exposedProperties.at(0).GetValue<float>(0.0), 3.0f);
}

TEST_F(ProjectReader, SelfParentIsNeverWalked)
{
    Project p = Read(ProjectText([](TokenWriter& w) {
        w.U(9).U(1).U(2);
        // Node 4 names itself as its parent.
        w.NodeRecord(1, 4, 4).U(0).U(0);
        w.NodeRecord(1, 5, kRootId).U(0).U(0);
        w.U(0).U(0);
    }));
    CommandList commands;
    GraphOf(p).Evaluate(0.0, commands);
    // The fake evaluate pushes one command per mesh, so exactly one command means evaluation
    // returned after one of the two meshes.
    EXPECT_EQ(commands.size(), 1u);
}

TEST_F(ProjectReader, FixtureFileAndPathInErrors)
{
    // ORV_TEST_SOURCE_DIR is a macro the build must define; the file is read in binary so line
    // ends are kept as stored.
    std::ifstream file(std::string(ORV_TEST_SOURCE_DIR) + "/tests/data/fixtures/one_track.ovp", std::ios::binary);
    ASSERT_TRUE(file) << "fixture missing";
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Carriage returns make reading fail (see the Errors case), so the fixture must use bare '\n'.
    ASSERT_EQ(text.find('\r'), std::string::npos);
    Project p;
    tarnel::data::ReadProjectText(p, text, "/project.ovp");
    EXPECT_EQ(p.name, "Fixture");
    ASSERT_EQ(p.timelines.at(0).tracks.size(), 1u);
    EXPECT_EQ(GetPlaybackLength(p), 8.0);
    EXPECT_EQ(GraphOf(p).nodes.size(), 1u);
    EXPECT_EQ(GraphOf(p).dataNodes.size(), 2u);

    try {
        // Cutting at 25 characters stops inside a string, and the error carries the given path in
        // parentheses.
        tarnel::data::ReadProjectText(p, text.substr(0, 25), "/project.ovp");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Deserializer_TextBackend: unexpected EOF inside string (in '/project.ovp')");
    }
}

// Damaged files end in a runtime error (or, rarely, still read): never another exception,
// a crash or a hang.
TEST_F(ProjectReader, TruncatedAndCorruptedFilesFailCleanly)
{
    std::ifstream file(std::string(ORV_TEST_SOURCE_DIR) + "/tests/data/fixtures/one_track.ovp", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty());
    // Swallows only runtime_error, so any other exception reaches EXPECT_NO_THROW and fails.
    auto readsOrFailsCleanly = [&](const std::string& damaged) {
        try {
            Read(damaged);
        } catch (const std::runtime_error&) {
        }
    };
    // Every prefix from empty up to one character short of the whole file.
    for (std::size_t length = 0; length < text.size(); ++length) {
        EXPECT_NO_THROW(readsOrFailsCleanly(text.substr(0, length))) << length;
    }
    // A fixed seed makes each damaged copy reproducible from the index printed on failure.
    std::mt19937 random(1234);
    // Characters that take part in the text format: digits, backslash, quote, newline, space,
    // signs and exponents, the dot and the letters of true.
    const std::string alphabet = "0123456789\\\"\n -eE.xtrue";
    for (int i = 0; i < 3000; ++i) {
        std::string damaged = text;
        // Three random positions are overwritten in each copy.
        for (int j = 0; j < 3; ++j) {
            damaged[random() % damaged.size()] = alphabet[random() % alphabet.size()];
        }
        EXPECT_NO_THROW(readsOrFailsCleanly(damaged)) << i;
    }
}

} // namespace

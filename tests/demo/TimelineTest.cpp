/*
 * Tests how a track runs its clips through its node graph and keeps each clip's parameters in step
 * with the graph's exposed properties. The fixture swaps in a Mesh node factory whose evaluate
 * appends "time:value" to a log and pushes one empty command, and its destructor restores the
 * previous factory. SetUp builds one exposed float property alpha, read by an exposed-property
 * data node that is wired into the Mesh node. Each test adds clips, calls At to evaluate at a
 * global time, and checks the log, the command count or the synced parameters. The last test
 * checks the defaults of projects, tracks and clips.
 */
#include "runtime/demo/Project.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tarnel::demo;

// The display name is the name plus " label", so a test can tell a copied display name from one
// reset to the bare name.
PropertyInfo Named(const char* name, const char* category = "", std::int32_t flags = 0)
{
    PropertyInfo info;
    info.name = name;
    info.displayName = std::string(name) + " label";
    info.category = category;
    info.flags = flags;
    return info;
}

// A track whose graph has one node that logs "local time:alpha" each evaluation, alpha read
// through an exposed-property value node, and one exposed property alpha.
class TrackEvaluation : public testing::Test {
protected:
    std::vector<std::string> log;
    // Registering during member initialization puts the factory in place before SetUp creates the
    // Mesh node; the factory it replaces is kept in previous for the destructor.
    NodeFactory previous = NodeGraph::RegisterNodeFactory(static_cast<std::uint32_t>(NodeType::Mesh), [this] {
        Node node;
        node.properties.push_back(MakeAnimatedProperty(Named("value"), 0.0f));
        // Logs the local time and the value pin read at that time, and pushes exactly one empty
        // command, so the command count equals the number of evaluations.
        node.evaluate = [this](Node& self, NodeGraph& graph, double time, NodeContext&, CommandList& commands) {
            log.push_back(fmt::format("{}:{}", time, self.GetInput<float>(graph, "value", time)));
            commands.push_back([](EvaluationBackend&, EvaluationContextBase&) {});
            return true;
        };
        return node;
    });
    Track track;

    ~TrackEvaluation() override
    {
        NodeGraph::RegisterNodeFactory(static_cast<std::uint32_t>(NodeType::Mesh), std::move(previous));
    }

    void SetUp() override
    {
        NodeGraph& g = track.graph;
        // New clip parameters copy this header and default: value 7, category "Params", color
        // flag.
        g.exposedProperties.push_back(MakeAnimatedProperty(Named("alpha", "Params", PropertyFlagColor), 7.0f));
        const std::uint64_t exposed =
            g.CreateDataNode<float>(static_cast<std::uint32_t>(ValueOp::ExposedProperty), kNoId);
        // The exposed-property node finds its graph property by this static name pin.
        std::get<DataNodeT<float>>(g.dataNodes.back()).properties[0] =
            MakeStaticProperty(Named("exposedName"), std::string("alpha"));
        g.CreateNode(static_cast<std::uint32_t>(NodeType::Mesh), kNoId, kRootId);
        // Links the Mesh node's value pin to the exposed-property node, so the logged value is
        // alpha as set by the active clip.
        g.nodes.back().inputs[0] = exposed;
    }

    Clip& AddClip(double start, double end, double rate = 1.0)
    {
        Clip& clip = track.clips.emplace_back();
        clip.start = start;
        clip.end = end;
        clip.rate = rate;
        return clip;
    }

    // Builds a clip parameter with alpha's category and flags, optionally keyed.
    static Property Param(const char* name, float value, std::optional<KeyframeTrack<float>> keys = std::nullopt)
    {
        return MakeAnimatedProperty(Named(name, "Params", PropertyFlagColor), value, std::move(keys));
    }

    // Clears the log first so only this evaluation's entries come back; the command count is
    // written only when the caller asks for it.
    std::vector<std::string> At(double t, std::size_t* commandCount = nullptr)
    {
        log.clear();
        CommandList commands;
        track.Evaluate(t, commands);
        if (commandCount != nullptr) {
            *commandCount = commands.size();
        }
        return log;
    }
};

using Log = std::vector<std::string>;

TEST_F(TrackEvaluation, ClipsHandOverAtTheirBoundary)
{
    AddClip(0, 30).parameters.push_back(Param("alpha", 1));
    AddClip(30, 37.5).parameters.push_back(Param("alpha", 2));
    // The second clip starts at 30, so global 30 is local 30 - 30 = 0 and logs "0:2"; an end time
    // of 37.5 is exclusive.
    EXPECT_EQ(At(29.99), (Log{"29.99:1"}));
    EXPECT_EQ(At(30.0), (Log{"0:2"}));
    EXPECT_EQ(At(37.5), Log{}); // past the end: nothing runs
    // With no clip active the exposed property keeps the last clip's value.
    EXPECT_EQ(track.graph.exposedProperties[0].GetValue<float>(0.0), 2.0f);
}

TEST_F(TrackEvaluation, OverlappingClipsEvaluateTheGraphOncePerClip)
{
    AddClip(0, 10).parameters.push_back(Param("alpha", 1));
    AddClip(5, 15).parameters.push_back(Param("alpha", 2));
    std::size_t commands = 0;
    // At global 6 the first clip is at local 6 and the second at 6 - 5 = 1; the graph runs once
    // for each, giving two commands.
    EXPECT_EQ(At(6.0, &commands), (Log{"6:1", "1:2"}));
    EXPECT_EQ(commands, 2u);
}

TEST_F(TrackEvaluation, RateScalesLocalTimeAndKeysAreSampledAtIt)
{
    AddClip(10, 20, 2.0).parameters.push_back(Param("alpha", 0, KeyframeTrack<float>{{0, 0, 1}, {4, 4, 1}}));
    // Local time is (11 - 10) * 2 = 2, and keys going from 0 at time 0 to 4 at time 4 give 2
    // there.
    EXPECT_EQ(At(11.0), (Log{"2:2"}));
}

TEST_F(TrackEvaluation, ExposedPropertyHoldsTheSampledConstant)
{
    Clip& clip = AddClip(5, 100);
    clip.parameters.push_back(Param("alpha", 9, KeyframeTrack<float>{{0, 0, 1}, {10, 1, 1}}));
    At(10.0);
    // Local time 10 - 5 = 5 on keys from 0 to 1 over 0..10 gives 0.5, stored as a constant with
    // the keys dropped and the category kept.
    const auto& exposed = std::get<AnimatedProperty<float>>(std::get<1>(track.graph.exposedProperties[0]));
    EXPECT_EQ(exposed.value, 0.5f);
    EXPECT_FALSE(exposed.track.has_value());
    EXPECT_EQ(exposed.category, "Params");
}

TEST_F(TrackEvaluation, SyncAddsMissingAndRemovesOrphanParameters)
{
    AddClip(0, 10);
    // The clip at 50..60 is not active at time 1, yet its orphan "gone" is still removed and alpha
    // added, so sync covers every clip.
    AddClip(50, 60).parameters.push_back(Param("gone", 1));
    At(1.0);
    // The first clip is synced before the graph runs; the exposed-property node then sets
    // the display name to the name, which the second clip's new parameter copies.
    const char* displayNames[] = {"alpha label", "alpha"};
    for (std::size_t i = 0; i < 2; ++i) {
        const Clip& clip = track.clips[i];
        ASSERT_EQ(clip.parameters.size(), 1u);
        const auto& p = std::get<AnimatedProperty<float>>(std::get<1>(clip.parameters[0]));
        EXPECT_EQ(p.name, "alpha");
        EXPECT_EQ(p.displayName, displayNames[i]);
        EXPECT_EQ(p.category, "Params");
        EXPECT_EQ(p.flags, PropertyFlagColor);
        EXPECT_EQ(p.value, 7.0f);
        EXPECT_FALSE(p.track.has_value());
        ASSERT_EQ(p.options.size(), 1u);
        EXPECT_EQ(std::get<2>(p.options[0]), "alpha");
    }
}

TEST_F(TrackEvaluation, StaticExposedPropertiesGetNoParameterButKeepTheirs)
{
    // A static exposed property gets no parameter added, but the clip's existing "fixed" survives
    // even with no clip active at time 20, and alpha is appended after it.
    track.graph.exposedProperties.push_back(MakeStaticProperty(Named("fixed"), 3.0f));
    Clip& clip = AddClip(0, 10);
    clip.parameters.push_back(Param("fixed", 1));
    At(20.0);
    ASSERT_EQ(clip.parameters.size(), 2u);
    EXPECT_EQ(clip.parameters[0].GetInfo().name, "fixed");
    EXPECT_EQ(clip.parameters[1].GetInfo().name, "alpha");
}

TEST_F(TrackEvaluation, RenamedExposedPropertyTakesItsParameterAlong)
{
    // The exposed property alpha was renamed beta (its last option keeps alpha).
    PropertyInfo& info = track.graph.exposedProperties[0].GetInfo();
    info.name = "beta";
    info.displayName = "Beta";
    info.options.emplace_back(std::in_place_index<2>, "alpha");
    // The matching float parameter is renamed to beta and takes the new display name; the vec3 one
    // in the second clip has the wrong type.
    AddClip(100, 110).parameters.push_back(Param("alpha", 1, KeyframeTrack<float>{{0, 5, 1}}));
    AddClip(200, 210).parameters.push_back(MakeAnimatedProperty(Named("alpha"), glm::vec3(1)));
    const Clip& same = track.clips[0];
    const Clip& other = track.clips[1];
    At(0.0);
    ASSERT_EQ(same.parameters.size(), 1u);
    EXPECT_EQ(same.parameters[0].GetInfo().name, "beta");
    EXPECT_EQ(same.parameters[0].GetInfo().displayName, "Beta");
    EXPECT_EQ(same.parameters[0].GetValue<float>(0.0), 5.0f); // keys untouched
    EXPECT_TRUE(other.parameters.empty());                    // different type: dropped, none added this frame
}

TEST_F(TrackEvaluation, LaterParameterOfTheSameNameWins)
{
    Clip& clip = AddClip(0, 10);
    clip.parameters.push_back(Param("alpha", 1));
    clip.parameters.push_back(Param("alpha", 2));
    // Both parameters are applied in order, so the second one's value 2 is what the node reads.
    EXPECT_EQ(At(1.0), (Log{"1:2"}));
}

TEST_F(TrackEvaluation, StaticParameterIsUsedAsItIs)
{
    Clip& clip = AddClip(0, 10);
    clip.parameters.push_back(MakeStaticProperty(Named("alpha"), 4.0f));
    EXPECT_EQ(At(1.0), (Log{"1:4"}));
}

TEST_F(TrackEvaluation, DisabledTrackIsUntouched)
{
    Timeline timeline;
    Clip& clip = AddClip(0, 10);
    clip.parameters.push_back(Param("gone", 1));
    // A disabled track neither evaluates nor syncs, so "gone" is still there afterwards.
    track.enabled = false;
    timeline.tracks.push_back(track);
    CommandList commands;
    timeline.Evaluate(1.0, commands);
    EXPECT_TRUE(commands.empty());
    ASSERT_EQ(timeline.tracks[0].clips[0].parameters.size(), 1u);
    EXPECT_EQ(timeline.tracks[0].clips[0].parameters[0].GetInfo().name, "gone");

    timeline.tracks[0].enabled = true;
    // The list was still empty, so its one command comes from this evaluation: one active clip
    // running one Mesh node.
    timeline.Evaluate(1.0, commands);
    EXPECT_EQ(commands.size(), 1u);
}

TEST(ProjectModel, Defaults)
{
    const Project project;
    EXPECT_EQ(project.name, "Unnamed project");
    EXPECT_EQ(project.author, "QVR");
    EXPECT_EQ(project.tempo, 130.0f);
    ASSERT_EQ(project.timelines.size(), 1u);
    EXPECT_EQ(project.timelines[0].name, "Master");
    EXPECT_TRUE(project.timelines[0].tracks.empty());
    // With no tracks the playback length is 0.
    EXPECT_EQ(GetPlaybackLength(project), 0.0);
    const Track track;
    EXPECT_TRUE(track.enabled);
    EXPECT_FALSE(track.name.has_value());
    EXPECT_EQ(track.graph.nextNodeId, 1u);
    EXPECT_EQ(Clip().rate, 1.0);
}

} // namespace

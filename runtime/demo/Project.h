#pragma once

#include "runtime/demo/Evaluation.h"
#include "runtime/demo/NodeGraph.h"
#include "runtime/demo/Property.h"

#include <optional>
#include <string>
#include <vector>

namespace tarnel::demo {

// A time window on the timeline in which its track's graph runs, with a playback rate and
// overrides for the graph's exposed properties (matched by name).
struct Clip {
    double start = 0.0;
    double end = 0.0;
    double rate = 1.0;
    std::vector<Property> parameters;
};

struct Track {
    std::optional<std::string> name;
    NodeGraph graph;
    bool enabled = true;
    std::vector<Clip> clips;

    // For each clip in order: brings its parameters in step with the graph's exposed
    // properties; when the clip is active (start <= t < end) binds its parameters at
    // clip-local time (t - start) * rate and evaluates the graph at that time.
    void Evaluate(double time, CommandList& commands);
};

struct Timeline {
    std::string name;
    std::vector<Track> tracks;

    // Evaluates every enabled track at a time in seconds; disabled tracks are not touched.
    void Evaluate(double time, CommandList& commands);
};

struct Project {
    std::string name = "Unnamed project";
    std::string author = "QVR";
    float tempo = 130.0f;
    std::vector<Timeline> timelines;

    // One timeline "Master" with no tracks.
    Project();
};

// Latest clip end over the tracks of the first timeline (0 without clips or timelines).
double GetPlaybackLength(const Project& project);

// The name an exposed property binds clip parameters by: its previous name (the last
// option, when that is a string), else its name.
const std::string& GetBindingKey(const Property& exposed);

// Adds a parameter for every animated exposed property that has none, follows renames,
// and removes parameters that name no exposed property.
void SyncClipParameters(Clip& clip, NodeGraph& graph);

// The parameter added for an exposed property that has none.
Property MakeClipParameter(const Property& exposed);

// The parameter reduced to its value at a clip-local time: same header, that value as its
// constant, no track. A static parameter comes back unchanged.
Property SampleClipParameter(const Property& parameter, double localTime);

} // namespace tarnel::demo

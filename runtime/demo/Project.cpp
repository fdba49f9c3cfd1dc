#include "runtime/demo/Project.h"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace tarnel::demo {

Project::Project()
{
    Timeline master;
    master.name = "Master";
    timelines.push_back(std::move(master));
}

double GetPlaybackLength(const Project& project)
{
    double length = 0.0;
    if (project.timelines.empty()) {
        return length;
    }
    for (const Track& track : project.timelines.front().tracks) {
        for (const Clip& clip : track.clips) {
            length = std::max(length, clip.end);
        }
    }
    return length;
}

const std::string& GetBindingKey(const Property& exposed)
{
    const PropertyInfo& info = exposed.GetInfo();
    if (!info.options.empty()) {
        if (const auto* previous = std::get_if<2>(&info.options.back())) {
            return *previous;
        }
    }
    return info.name;
}

Property MakeClipParameter(const Property& exposed)
{
    return std::visit(
        [](const auto& family) -> Property {
            return std::visit(
                [](const auto& x) -> Property {
                    using Alt = std::decay_t<decltype(x)>;
                    using T = decltype(x.value);
                    if constexpr (std::is_same_v<Alt, AnimatedProperty<T>>) {
                        PropertyInfo info;
                        info.name = x.name;
                        info.displayName = x.displayName;
                        info.category = x.category;
                        info.flags = x.flags;
                        info.options.emplace_back(std::in_place_index<2>, x.name);
                        return MakeAnimatedProperty<T>(std::move(info), x.value);
                    } else {
                        return Property(); // static exposed properties get no parameter
                    }
                },
                family);
        },
        static_cast<const Property::Base&>(exposed));
}

namespace {

// The parameter's header written over the exposed property's, with one difference from a plain
// copy: when the exposed property's options are the parameter's followed by the parameter's
// name as a string option, and the parameter's own options end in no string, that last option
// stays. It is what the exposed-property node writes after every binding (the property's name
// as its previous name): the node finds it in place of appending it again, and the binding key
// is the name either way. So a name too long to be held in place is not freed and made again
// every frame.
void AssignHeader(PropertyInfo& target, const PropertyInfo& source)
{
    const auto* last = target.options.empty() ? nullptr : std::get_if<2>(&target.options.back());
    const bool keepPreviousName = last != nullptr && *last == source.name &&
                                  target.options.size() == source.options.size() + 1 &&
                                  (source.options.empty() || source.options.back().index() != 2) &&
                                  std::equal(source.options.begin(), source.options.end(), target.options.begin());
    target.name = source.name;
    target.displayName = source.displayName;
    target.category = source.category;
    target.flags = source.flags;
    if (!keepPreviousName) {
        target.options = source.options;
    }
}

// Writes the sampled parameter into an exposed property. Same result as assigning
// SampleClipParameter (but for the previous name AssignHeader keeps), without reallocating the
// header when the kind already matches.
void BindParameter(Property& target, const Property& parameter, double localTime)
{
    const auto* animated = std::get_if<1>(static_cast<const Property::Base*>(&parameter));
    auto* targetAnimated = std::get_if<1>(static_cast<Property::Base*>(&target));
    if (animated == nullptr || targetAnimated == nullptr || animated->index() != targetAnimated->index()) {
        target = SampleClipParameter(parameter, localTime);
        return;
    }
    std::visit(
        [&](const auto& p) {
            using Alt = std::decay_t<decltype(p)>;
            auto& t = std::get<Alt>(*targetAnimated);
            AssignHeader(t, p);
            t.value = parameter.GetValue<decltype(p.value)>(localTime);
            t.track.reset();
        },
        *animated);
}

bool SameAnimatedType(const Property& a, const Property& b)
{
    const auto* fa = std::get_if<1>(static_cast<const Property::Base*>(&a));
    const auto* fb = std::get_if<1>(static_cast<const Property::Base*>(&b));
    return fa != nullptr && fb != nullptr && fa->index() == fb->index();
}

} // namespace

Property SampleClipParameter(const Property& parameter, double localTime)
{
    const auto* animated = std::get_if<1>(static_cast<const Property::Base*>(&parameter));
    if (animated == nullptr) {
        return parameter;
    }
    return std::visit(
        [&](const auto& p) -> Property {
            using T = decltype(p.value);
            return MakeAnimatedProperty<T>(static_cast<const PropertyInfo&>(p), parameter.GetValue<T>(localTime));
        },
        *animated);
}

void SyncClipParameters(Clip& clip, NodeGraph& graph)
{
    auto& parameters = clip.parameters;
    for (const Property& exposed : graph.exposedProperties) {
        if (!exposed.IsAnimated()) {
            continue;
        }
        const std::string& key = GetBindingKey(exposed);
        const auto found = std::find_if(parameters.begin(), parameters.end(),
                                        [&](const Property& p) { return p.GetInfo().name == key; });
        if (found == parameters.end()) {
            parameters.push_back(MakeClipParameter(exposed));
            continue;
        }
        const PropertyInfo& x = exposed.GetInfo();
        if (key != x.name && SameAnimatedType(*found, exposed)) {
            // The exposed property was renamed: the parameter follows it.
            PropertyInfo& p = found->GetInfo();
            p.name = x.name;
            p.displayName = x.displayName;
            p.category = x.category;
        }
    }
    std::erase_if(parameters, [&](const Property& p) {
        const std::string& name = p.GetInfo().name;
        return std::none_of(graph.exposedProperties.begin(), graph.exposedProperties.end(),
                            [&](const Property& x) { return x.GetInfo().name == name; });
    });
}

void Track::Evaluate(double time, CommandList& commands)
{
    for (Clip& clip : clips) {
        SyncClipParameters(clip, graph);
        if (!(clip.start <= time && time < clip.end)) {
            continue;
        }
        const double local = (time - clip.start) * clip.rate;
        for (const Property& parameter : clip.parameters) {
            const std::string& parameterName = parameter.GetInfo().name;
            const auto exposed = std::find_if(graph.exposedProperties.begin(), graph.exposedProperties.end(),
                                              [&](const Property& x) { return x.GetInfo().name == parameterName; });
            if (exposed != graph.exposedProperties.end()) {
                BindParameter(*exposed, parameter, local);
            }
        }
        graph.Evaluate(local, commands);
    }
}

void Timeline::Evaluate(double time, CommandList& commands)
{
    for (Track& track : tracks) {
        if (track.enabled) {
            track.Evaluate(time, commands);
        }
    }
}

} // namespace tarnel::demo

// The streamed-audio node: every frame it is evaluated it asks for its sound at the
// clip-local time; the evaluation context's commit starts, re-seeks, re-levels and stops the
// voices to match.

#include "engine/audio/SoundHandle.h"
#include "runtime/demo/nodes/NodeConventions.h"
#include "runtime/demo/nodes/SceneNodeLibrary.h"

#include <string>
#include <utility>
#include <vector>

namespace tarnel::demo {

namespace {

// Loads the sound before anything else, so that the load pass (whose context ignores
// requests) decodes it before playback. The volume is the gain, unchanged.
Command s_RequestSound(const std::string& path, double time, float volume)
{
    return [path = &path, time, volume](EvaluationBackend& backend, EvaluationContextBase& context) {
        const orv::audio::SoundHandle* sound = LoadNamedAsset<orv::audio::SoundHandle>(backend.assets, *path);
        if (!CategoryEnabled(context, CategoryAudio) || sound == nullptr || sound->id < 0) {
            return; // audio not wanted, or no sound to play
        }
        context.RequestSound(sound->id, time, volume);
    };
}

bool s_EvaluateStreamedAudio(Node& node, NodeGraph& graph, double time, NodeContext&, CommandList& commands)
{
    const std::string& path = StringPin(node, "assetPath");
    if (path.empty()) {
        return true;
    }
    commands.push_back(s_RequestSound(path, time, node.GetInput<float>(graph, "volume", time)));
    return true;
}

Node s_MakeStreamedAudio()
{
    std::vector<Property> pins;
    pins.push_back(AssetPathPin("assetPath", "Asset path", "Audio", PinAssetKind::Sound));
    pins.push_back(AnimatedPin("volume", "Volume", "Audio", 1.0f));
    return MakeSceneNode(NodeType::StreamedAudio, ScopeRule::Any, std::move(pins), s_EvaluateStreamedAudio);
}

} // namespace

void RegisterAudioNodes()
{
    RegisterSceneNode(NodeType::StreamedAudio, s_MakeStreamedAudio);
}

} // namespace tarnel::demo

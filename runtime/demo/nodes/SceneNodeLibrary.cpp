#include "runtime/demo/nodes/SceneNodeLibrary.h"

namespace tarnel::demo {

void RegisterSceneNodeLibrary()
{
    RegisterPostFXNodes();
    RegisterAudioNodes();
}

} // namespace tarnel::demo

#include "runtime/demo/nodes/SceneNodeLibrary.h"

namespace tarnel::demo {

void RegisterSceneNodeLibrary()
{
    RegisterPostFXNodes();
    RegisterTransformNodes();
    RegisterMeshNodes();
    RegisterLightCameraNodes();
    RegisterAudioNodes();
}

} // namespace tarnel::demo

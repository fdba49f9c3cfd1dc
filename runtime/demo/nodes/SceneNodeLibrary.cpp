#include "runtime/demo/nodes/SceneNodeLibrary.h"

namespace tarnel::demo {

void RegisterSceneNodeLibrary()
{
    RegisterPostFXNodes();
    RegisterTransformNodes();
    RegisterMeshNodes();
    RegisterLightCameraNodes();
    RegisterInstancingNodes();
    RegisterParticleNodes();
    RegisterAudioNodes();
    Register2DNodes();
    RegisterEnvironmentNodes();
    RegisterMaterialOverrideNodes();
}

} // namespace tarnel::demo

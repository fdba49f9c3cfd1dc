/*
 * Fills the node table by calling the eleven scene node family registration functions one after
 * another, each once.
 */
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
    RegisterSdfNodes();
    RegisterEnvironmentNodes();
    RegisterMaterialOverrideNodes();
}

} // namespace tarnel::demo

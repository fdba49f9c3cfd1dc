#include "runtime/demo/nodes/SceneNodeLibrary.h"

namespace tarnel::demo {

void RegisterSceneNodeLibrary()
{
    RegisterPostFXNodes();
}

} // namespace tarnel::demo

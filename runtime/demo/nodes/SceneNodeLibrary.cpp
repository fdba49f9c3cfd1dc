#include "runtime/demo/nodes/SceneNodeLibrary.h"

namespace tarnel::demo {

void RegisterSceneNodeLibrary()
{
    RegisterPostFXNodes();
    Register2DNodes();
}

} // namespace tarnel::demo

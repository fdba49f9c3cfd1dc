// The post-effect nodes: each evaluation queues its effect on the frame's chain.

#include "engine/render/PostFXChain.h"
#include "runtime/demo/nodes/NodeConventions.h"
#include "runtime/demo/nodes/SceneNodeLibrary.h"
#include "runtime/postfx/PostEffects.h"

namespace tarnel::demo {

namespace {

// A pinless node that lives under any scope and queues Effect with its default record.
template <typename Effect>
void RegisterPinlessEffect(NodeType type)
{
    RegisterSceneNode(type, [type] {
        return MakeCommandNode(static_cast<std::uint32_t>(type),
                               [](EvaluationBackend& backend, EvaluationContextBase& context) {
                                   if (!CategoryEnabled(context, CategoryPostFX) || backend.postFX == nullptr) {
                                       return;
                                   }
                                   backend.postFX->Add<Effect>(typename Effect::Params{});
                               });
    });
}

} // namespace

void RegisterPostFXNodes()
{
    RegisterPinlessEffect<postfx::Grayscale>(NodeType::FXGrayscale);
    RegisterPinlessEffect<postfx::Tonemap>(NodeType::FXTonemap);
    RegisterPinlessEffect<postfx::FXAA>(NodeType::FXFXAA);
}

} // namespace tarnel::demo

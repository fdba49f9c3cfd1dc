// The post-effect nodes without pins: each evaluation queues its effect on the frame's chain.

#include "engine/render/PostFXChain.h"
#include "runtime/demo/Evaluation.h"
#include "runtime/demo/NodeGraph.h"
#include "runtime/postfx/PostEffects.h"

namespace tarnel::postfx {

namespace {

// Registers a factory for the node code. The node it makes queues Effect with default parameters
// on each evaluation. It does nothing when the backend has no post-effect chain or the context's
// category mask excludes CategoryPostFX.
template <typename Effect>
void RegisterCommandNode(demo::NodeType type)
{
    const auto code = static_cast<std::uint32_t>(type);
    demo::NodeGraph::RegisterNodeFactory(code, [code] {
        return demo::MakeCommandNode(code, [](demo::EvaluationBackend& backend, demo::EvaluationContextBase& context) {
            if (!backend.postFX || (context.categoryMask & demo::CategoryPostFX) == 0) {
                return;
            }
            // Default parameters, because these nodes have no pins to set them; the three effects
            // registered below all take empty parameter structs.
            backend.postFX->Add<Effect>(typename Effect::Params{});
        });
    });
}

} // namespace

void RegisterPostFXNodes()
{
    RegisterCommandNode<Grayscale>(demo::NodeType::FXGrayscale);
    RegisterCommandNode<Tonemap>(demo::NodeType::FXTonemap);
    RegisterCommandNode<FXAA>(demo::NodeType::FXFXAA);
}

} // namespace tarnel::postfx

// The indirect-lighting denoiser of the renderer: one chain per noisy signal, each with its
// own reset (first frame, new extent).

#include "engine/gpu/Buffer.h"
#include "runtime/common/HalcyneRenderer.h"
#include "runtime/common/halcyne/DenoiseChain.h"
#include "runtime/common/halcyne/DenoiseReset.h"

namespace tarnel::common {

std::uint64_t HalcyneRenderer::m_Denoise_Reblur(const std::string& name, std::uint64_t input, const DenoiseInfo& info)
{
    halcyne::DenoiseReset* reset = m_DenoiseResets.emplace_back(std::make_unique<halcyne::DenoiseReset>()).get();
    return halcyne::DeclareDenoiseChain(m_Device, m_Graph,
                                        {.name = name,
                                         .input = input,
                                         .settings = info,
                                         .frameUniforms = [this] { return m_FrameUniformsBuffer->GetDeviceAddress(); },
                                         .reset = reset});
}

} // namespace tarnel::common

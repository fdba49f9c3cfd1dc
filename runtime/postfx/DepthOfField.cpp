/*
 * Builds depth of field as a pass graph. The first pass splits the input into near and far fields
 * and writes a CoC image from the depth image. Two ExpandCoC passes spread that CoC. Each field is
 * blurred horizontally into a complex pair, then vertically into its own blurred layer. A
 * composite merges both layers over the input into the output. Execute requires the depth image as
 * extra image 0.
 */
#include "runtime/postfx/MultiPassEffects.h"

#include "engine/core/HashString.h"

#include <stdexcept>
#include <string>

namespace tarnel::postfx {

namespace {

using orv::HashString;

const std::uint64_t kInput = HashString("input");
const std::uint64_t kDepth = HashString("zbuffer");
const std::uint64_t kOutput = HashString("output");
const std::uint64_t kNearField = HashString("nearfield");
const std::uint64_t kFarField = HashString("farfield");
const std::uint64_t kIntermR = HashString("intermR");
const std::uint64_t kIntermI = HashString("intermI");
const std::uint64_t kNearBlur = HashString("nearblur");
const std::uint64_t kFarBlur = HashString("farblur");
const std::uint64_t kCoC = HashString("coc");
const std::uint64_t kCoCTemp = HashString("coc_temp");

// The output is external, bound in Execute; the CoC images use a two-channel 16-bit float format.
const orv::render::RGImageDesc kBoundOutput{.external = true};
const orv::render::RGImageDesc kCoCImage{.format = orv::gpu::EFormat::R16G16Sfloat};

// Which field a blur pass works on: the weights of the near and far radius.
std::function<void(orv::gpu::ShaderStruct&)> CoCFactors(float nearFactor, float farFactor)
{
    // AddFieldBlur passes nearFactor and 1 - nearFactor, so the near blur gets factors (1, 0) and
    // the far blur (0, 1).
    return [nearFactor, farFactor](orv::gpu::ShaderStruct& block) {
        block["nearCoCFactor"] = nearFactor;
        block["farCoCFactor"] = farFactor;
    };
}

// The near or far field's two blur passes: horizontal into the complex pair, then vertical
// and collapsed into the blurred layer.
void AddFieldBlur(PassGraph& passes, const std::string& field, std::uint64_t source, std::uint64_t blurred,
                  float nearFactor)
{
    // Both fields write the same intermR and intermI images, so the near field's V pass must read
    // them before the far field's H pass rewrites them; the passes are added in that order.
    passes.AddPass({
        .label = field + " blur H",
        .entryPoint = "ComplexBlur_H",
        .reads = {source, kCoC},
        .writes = {{kIntermR, HalfFloatImage(0)}, {kIntermI, HalfFloatImage(0)}},
        .slots = {{"input", source}, {"coc", kCoC}, {"intermR", kIntermR}, {"intermI", kIntermI}},
        .setFields = CoCFactors(nearFactor, 1.0f - nearFactor),
        .dispatchOver = kIntermR,
    });
    passes.AddPass({
        .label = field + " blur V",
        .entryPoint = "ComplexBlur_VAndCollapse",
        .reads = {source, kCoC, kIntermR, kIntermI},
        .writes = {{blurred, HalfFloatImage(0)}},
        .slots = {{"input", source}, {"coc", kCoC}, {"intermR", kIntermR}, {"intermI", kIntermI}, {"output", blurred}},
        .setFields = CoCFactors(nearFactor, 1.0f - nearFactor),
        .dispatchOver = blurred,
    });
}

} // namespace

DepthOfField::DepthOfField(orv::gpu::Device& device)
    : m_Passes(device, "Depth of field", "/shaders/postfx/depth_of_field.slang.spv")
{
    m_Passes.AddPass({
        .label = "Compute CoC",
        .entryPoint = "ComputeCoC",
        .reads = {kInput, kDepth},
        .writes = {{kNearField, HalfFloatImage(0)}, {kFarField, HalfFloatImage(0)}, {kCoC, kCoCImage}},
        .slots =
            {{"input", kInput}, {"zbuffer", kDepth}, {"nearfield", kNearField}, {"farfield", kFarField}, {"coc", kCoC}},
        .dispatchOver = kCoC,
    });
    // The CoC is expanded twice through coc_temp: pass 1 writes coc_temp from coc, and pass 2
    // writes back into coc. Later passes therefore read the expanded result under kCoC.
    m_Passes.AddPass({
        .label = "Near expand CoC 1",
        .entryPoint = "ExpandCoC",
        .reads = {kCoC},
        .writes = {{kCoCTemp, kCoCImage}},
        .slots = {{"input", kCoC}, {"coc", kCoC}, {"output", kCoCTemp}},
        .dispatchOver = kCoCTemp,
    });
    // Writing coc with no descriptor declares no new image and writes into the one Compute CoC
    // created.
    m_Passes.AddPass({
        .label = "Near expand CoC 2",
        .entryPoint = "ExpandCoC",
        .reads = {kCoCTemp},
        .writes = {{kCoC, std::nullopt}},
        .slots = {{"input", kCoCTemp}, {"coc", kCoCTemp}, {"output", kCoC}},
        .dispatchOver = kCoC,
    });
    // The near field is blurred before the far field, each into its own layer, nearblur or
    // farblur, which the composite then reads.
    AddFieldBlur(m_Passes, "Near", kNearField, kNearBlur, 1.0f);
    AddFieldBlur(m_Passes, "Far", kFarField, kFarBlur, 0.0f);
    m_Passes.AddPass({
        .label = "Composite",
        .entryPoint = "Composite",
        .reads = {kInput, kNearBlur, kFarBlur},
        .writes = {{kOutput, kBoundOutput}},
        .slots = {{"input", kInput}, {"nearfield", kNearBlur}, {"farfield", kFarBlur}, {"output", kOutput}},
        .dispatchOver = kOutput,
    });
    m_Passes.Compile();
}

std::uint64_t DepthOfField::Name()
{
    return HashString("depth_of_field");
}

void DepthOfField::Execute(const orv::gpu::CommandEncoder& encoder, orv::gpu::Image& input, orv::gpu::Image& output,
                           const std::vector<orv::gpu::Image*>& extra, const DepthOfFieldParams& params)
{
    // A missing or null first extra image throws std::invalid_argument before any parameter is
    // written or any pass recorded.
    if (extra.empty() || !extra[0]) {
        throw std::invalid_argument("DepthOfField: no depth image (extra image 0)");
    }
    // The lens values go to the program as they come: it holds every radius to a finite range.
    auto& block = m_Passes.Block();
    block["focalLength"] = params.focalLength;
    block["fNumber"] = params.fNumber;
    block["focusDistance"] = params.focusDistance;
    block["sensorHeight"] = params.sensorHeight;
    // The depth image is bound under the zbuffer id, and the output is bound with MatchSize.
    m_Passes.Execute(encoder, {{.id = kInput, .image = &input},
                               {.id = kDepth, .image = extra[0]},
                               {.id = kOutput, .image = &output, .flags = orv::render::MatchSize}});
}

} // namespace tarnel::postfx

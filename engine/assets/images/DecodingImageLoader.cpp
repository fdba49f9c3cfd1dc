#include "engine/assets/images/ImageLoaders.h"

#include "engine/assets/GpuUpload.h"
#include "engine/assets/LoaderErrors.h"
#include "engine/gpu/Image.h"

namespace orv::assets::loaders {

std::shared_ptr<gpu::Image> DecodingImageLoader::Load(std::string_view path, std::span<const std::byte> bytes,
                                                      AssetManager& /*manager*/)
{
    // The decoded texels are freed once the image holds them.
    return ReportAllocationFailure(
        [&] { return CreateSampledImage(m_Device, m_Component, path, DecodeFile(path, bytes)); },
        [&](std::string_view reason) { Refuse(path, reason); });
}

} // namespace orv::assets::loaders

#pragma once

#include "engine/assets/images/DecodedImage.h"
#include "engine/assets/IAssetLoader.h"

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

namespace orv::assets::loaders {

// An image loader that decodes the file on the CPU and makes a sampled GPU image of it.
class DecodingImageLoader : public IAssetLoader<gpu::Image> {
public:
    std::shared_ptr<gpu::Image> Load(std::string_view path, std::span<const std::byte> bytes,
                                     AssetManager& manager) final;

protected:
    DecodingImageLoader(gpu::Device* device, std::string_view component) : m_Device(device), m_Component(component) {}
    virtual DecodedImage DecodeFile(std::string_view path, std::span<const std::byte> bytes) const = 0;
    // Throws the loader's usual error for the file, giving `reason`.
    [[noreturn]] virtual void Refuse(std::string_view path, std::string_view reason) const = 0;

private:
    gpu::Device* m_Device;
    std::string_view m_Component;
};

// ".png" ".jpg" ".jpeg" ".tga" ".bmp" as R8G8B8A8_UNORM; ".hdr" as R32G32B32A32_SFLOAT
// (Radiance data as is, any other image the decoder knows converted from 8 bits with
// gamma 2.2 on colour).
class StbImageLoader final : public DecodingImageLoader {
public:
    explicit StbImageLoader(gpu::Device* device) : DecodingImageLoader(device, "StbImageLoader") {}
    bool CanLoad(std::string_view extension) const override;
    // Throws std::runtime_error "StbImageLoader: failed to decode image: <reason> ('<path>')".
    static DecodedImage Decode(std::string_view path, std::span<const std::byte> bytes);

private:
    DecodedImage DecodeFile(std::string_view path, std::span<const std::byte> bytes) const override
    {
        return Decode(path, bytes);
    }
    [[noreturn]] void Refuse(std::string_view path, std::string_view reason) const override;
};

// ".exr" as R32G32B32A32_SFLOAT.
class ExrImageLoader final : public DecodingImageLoader {
public:
    explicit ExrImageLoader(gpu::Device* device) : DecodingImageLoader(device, "ExrImageLoader") {}
    bool CanLoad(std::string_view extension) const override;
    // Throws std::runtime_error "ExrImageLoader: failed to decode image: <reason> ('<path>')".
    static DecodedImage Decode(std::string_view path, std::span<const std::byte> bytes);

private:
    DecodedImage DecodeFile(std::string_view path, std::span<const std::byte> bytes) const override
    {
        return Decode(path, bytes);
    }
    [[noreturn]] void Refuse(std::string_view path, std::string_view reason) const override;
};

// ".terraintile": little-endian height and normal tiles, as R16G16B16A16_SFLOAT texels
// (height, normal x, normal z, 0), clamped at the edges.
//   0  u32 magic "TLIT" (0x54494C54)   8  u16 width    10 u16 height
//   12 f32 height base                 16 f32 height range
//   32 u16 heights[w*h], then u16 normals[w*h] (low byte x, high byte z, signed bytes)
class TerrainTileLoader final : public DecodingImageLoader {
public:
    static constexpr std::uint32_t kMagic = 0x54494C54;
    static constexpr std::size_t kHeaderSize = 32;

    explicit TerrainTileLoader(gpu::Device* device) : DecodingImageLoader(device, "TerrainTileLoader") {}
    bool CanLoad(std::string_view extension) const override;
    // Throws std::runtime_error "TerrainTileLoader: ..." for a wrong magic number, an empty
    // size or a file shorter than its header says.
    static DecodedImage Decode(std::string_view path, std::span<const std::byte> bytes);

private:
    DecodedImage DecodeFile(std::string_view path, std::span<const std::byte> bytes) const override
    {
        return Decode(path, bytes);
    }
    [[noreturn]] void Refuse(std::string_view path, std::string_view reason) const override;
};

} // namespace orv::assets::loaders

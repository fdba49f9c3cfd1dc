#pragma once

// The frame's 2D layer: boxes and circles, optionally textured, and text set in fonts whose
// glyphs live in a multi-channel signed-distance-field atlas, drawn over the finished image.
// Coordinates are those of a 1920 x 1080 canvas (origin top left, y downward) stretched over
// the whole output image.

#include "engine/gpu/ShaderStruct.h"

#include <glm/mat3x3.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace orv::gpu {
class Buffer;
class CommandEncoder;
class ComputePipeline;
class Device;
class Image;
} // namespace orv::gpu

namespace orv::render {
class Font;
} // namespace orv::render

namespace tarnel::common {

class Renderer2D {
public:
    // One box or circle: the unit shape centred on the origin (the square from -0.5 to 0.5,
    // the disc of diameter 1) under `transform`, which maps it to the canvas.
    struct Shape {
        std::uint32_t type = 0; // 0 box, any other value circle
        glm::mat3 transform{1.0f};
        glm::vec4 color{1.0f};    // straight alpha
        bool imageIsMsdf = false; // the image is a glyph atlas
        float msdfScale = 0.0f;   // a glyph's distance range; carried, not used by the shader
        std::int32_t image = -1;  // bindless slot of the image spread over the shape, -1 none
        glm::vec2 uvOffset{0.0f}; // texture coordinate at the local corner (-0.5, -0.5)
        glm::vec2 uvScale{1.0f};  // texture extent over the unit shape
    };

    // A text request. The layout space is the font's pixels with y downward: the pen starts
    // at x = 0 on the first baseline, y = ascent; `transform` maps it to the canvas.
    struct TextDesc {
        const orv::render::Font* font = nullptr; // not owned; alive for the call
        std::string_view text;                   // UTF-8
        glm::mat3 transform{1.0f};
        glm::vec4 color{1.0f};
        float spacing = 1.0f; // factor on every advance and kerning step
    };

    // Loads "/shaders/2d/shape2d.slang.spv" from the device's shader cache and makes its
    // compute pipeline; failures propagate.
    explicit Renderer2D(orv::gpu::Device& device);
    ~Renderer2D();
    Renderer2D(const Renderer2D&) = delete;
    Renderer2D& operator=(const Renderer2D&) = delete;

    // Appends a shape to the frame's list.
    void AddShape(const Shape& shape);
    // Appends one box per visible glyph of the text (LayoutText).
    void AddText(const TextDesc& desc);
    // Records the upload and the pass drawing the frame's shapes, in order, over `output`
    // (a storage image), then empties the list. Records nothing when no shape can be drawn;
    // shapes whose transform cannot be inverted are left out.
    void Render(const orv::gpu::CommandEncoder& encoder, orv::gpu::Image& output);

    // The shapes added since the last Render.
    const std::vector<Shape>& GetShapes() const { return m_Shapes; }
    // Shapes the shape buffer holds (0 before the first frame with shapes).
    std::uint64_t GetShapeBufferCapacity() const { return m_ShapeBufferCapacity; }

    // Lays a text out into `shapes`, one box per glyph that has a cell: newlines start a new
    // line, characters without a glyph are skipped without moving the pen, kerning applies
    // between consecutive characters of one line.
    static void LayoutText(const TextDesc& desc, std::vector<Shape>& shapes);

    // The shader's "Shape" record: type, image (0xFFFFFFFF none), imageIsMsdf, msdfScale,
    // the transform's three rows as float4, color, uvOffset, uvScale; little-endian.
    static constexpr std::size_t kShapeRecordSize = 96;
    static void PackShape(const Shape& shape, std::byte* record);
    // Whether the shader can map canvas points back into the shape (a finite inverse).
    static bool IsDrawable(const Shape& shape);

private:
    orv::gpu::Device& m_Device;
    std::vector<Shape> m_Shapes;
    std::unique_ptr<orv::gpu::Buffer> m_ShapeBuffer;
    std::uint64_t m_ShapeBufferCapacity = 0;
    std::unique_ptr<orv::gpu::ComputePipeline> m_Pipeline;
    orv::gpu::ShaderStruct m_PushConstants;
};

} // namespace tarnel::common

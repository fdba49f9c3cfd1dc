/*
 * Turns glTF accessors into checked views and reads them into flat arrays. CheckAccessor checks
 * the index, the type, that the accessor is not sparse, and the buffer view, buffer and stride
 * bounds, then builds an AccessorView whose data pointer it has proven safe to read. ReadFloats
 * and ReadUints use that view only, so a view must come from CheckAccessor. CheckZeroAccessors
 * runs CheckAccessor over the accessors that have data, then bounds the ones without data by the
 * largest count found. Every check throws through Source::DataError and Fail, so no read happens
 * after a failed check.
 */
#include "engine/assets/meshes/GlbAccessors.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace orv::assets::loaders::glb {

namespace {

// The default case covers the two 4-byte types, UNSIGNED_INT and FLOAT.
std::size_t s_ComponentSize(int componentType)
{
    switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
        return 2;
    default:
        return 4;
    }
}

bool s_Contains(std::initializer_list<int> values, int value)
{
    return std::find(values.begin(), values.end(), value) != values.end();
}

// Component k of element i, converted to T.
template <typename T>
T s_Component(const AccessorView& view, std::size_t i, int k)
{
    // Element i starts i strides in, and component k is k component sizes after that; for
    // UNSIGNED_SHORT with stride 8, i=2 and k=1 give byte 18.
    const unsigned char* p =
        view.data + i * view.stride + static_cast<std::size_t>(k) * s_ComponentSize(view.componentType);
    // memcpy instead of a cast, because element addresses come from arbitrary file offsets and may
    // be unaligned.
    const auto load = [p]<typename C>(C) {
        C c;
        std::memcpy(&c, p, sizeof(C));
        return c;
    };
    constexpr bool kFloat = std::is_same_v<T, float>;
    switch (view.componentType) {
    case TINYGLTF_COMPONENT_TYPE_BYTE: {
        const auto c = load(std::int8_t{});
        // Normalised values are scaled only when T is float; the clamp maps -128 to -1 rather than
        // about -1.008, and u32 output gets the raw value.
        return kFloat && view.normalized ? static_cast<T>(std::max(c / 127.0f, -1.0f)) : static_cast<T>(c);
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: {
        const auto c = load(std::uint8_t{});
        return kFloat && view.normalized ? static_cast<T>(c / 255.0f) : static_cast<T>(c);
    }
    case TINYGLTF_COMPONENT_TYPE_SHORT: {
        const auto c = load(std::int16_t{});
        return kFloat && view.normalized ? static_cast<T>(std::max(c / 32767.0f, -1.0f)) : static_cast<T>(c);
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
        const auto c = load(std::uint16_t{});
        return kFloat && view.normalized ? static_cast<T>(c / 65535.0f) : static_cast<T>(c);
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
        // No scaling here, because glTF does not allow normalised UNSIGNED_INT.
        return static_cast<T>(load(std::uint32_t{}));
    default:
        return static_cast<T>(load(float{}));
    }
}

template <typename T>
void s_Read(const AccessorView& view, T* out)
{
    const std::size_t components = static_cast<std::size_t>(view.components);
    const std::size_t total = view.count * components;
    // The check comes before any use of out, so an empty accessor never touches the pointer.
    if (total == 0) {
        return; // an accessor of no elements: out may be null
    }
    // A view with no buffer view stands for all zeros.
    if (!view.data) {
        std::fill(out, out + total, T(0));
        return;
    }
    // Native means the stored component type matches T, so the bytes can be copied without
    // conversion.
    const bool native = std::is_same_v<T, float> ? view.componentType == TINYGLTF_COMPONENT_TYPE_FLOAT
                                                 : view.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
    const std::size_t elementSize = components * sizeof(T);
    // Tightly packed native data is copied in one memcpy; padded strides fall through to a copy
    // per element.
    if (native && view.stride == elementSize) {
        std::memcpy(out, view.data, total * sizeof(T));
        return;
    }
    for (std::size_t i = 0; i < view.count; ++i) {
        if (native) {
            std::memcpy(out + i * components, view.data + i * view.stride, elementSize);
            continue;
        }
        for (std::size_t k = 0; k < components; ++k) {
            out[i * components + k] = s_Component<T>(view, i, static_cast<int>(k));
        }
    }
}

} // namespace

void Fail(std::string_view path, std::string_view what)
{
    // The message has the form "GlbMeshLoader: <what> ('<path>')".
    throw std::runtime_error(fmt::format("GlbMeshLoader: {} ('{}')", what, path));
}

void Source::DataError(std::string_view what) const
{
    Fail(path, fmt::format("GLB data error: {}", what));
}

AccessorView CheckAccessor(const Source& source, int index, std::initializer_list<int> types,
                           std::initializer_list<int> componentTypes, std::string_view what)
{
    const tinygltf::Model& model = source.model;
    // The index is range-checked before model.accessors is indexed, since DataError throws and
    // never returns.
    if (index < 0 || static_cast<std::size_t>(index) >= model.accessors.size()) {
        source.DataError(fmt::format("{} names accessor {}, which does not exist", what, index));
    }
    const tinygltf::Accessor& accessor = model.accessors[static_cast<std::size_t>(index)];
    const int components = tinygltf::GetNumComponentsInType(static_cast<std::uint32_t>(accessor.type));
    if (accessor.sparse.isSparse) {
        source.DataError(fmt::format("accessor {} ({}) is sparse, which is not supported", index, what));
    }
    // A type whose component count is not positive is rejected with the disallowed types.
    if (!s_Contains(types, accessor.type) || !s_Contains(componentTypes, accessor.componentType) || components <= 0) {
        source.DataError(fmt::format("accessor {} ({}) has type {} with component type {}, which cannot be used", index,
                                     what, accessor.type, accessor.componentType));
    }
    AccessorView view{.count = accessor.count,
                      .componentType = accessor.componentType,
                      .components = components,
                      .normalized = accessor.normalized};
    // The stride defaults to the packed element size, so a float VEC3 gets 12.
    const std::size_t elementSize = s_ComponentSize(accessor.componentType) * static_cast<std::size_t>(components);
    view.stride = elementSize;
    if (accessor.bufferView < 0) {
        // No buffer view means nothing in the file bounds count here; CheckZeroAccessors limits
        // it.
        return view; // zeros
    }
    if (static_cast<std::size_t>(accessor.bufferView) >= model.bufferViews.size()) {
        source.DataError(
            fmt::format("accessor {} names buffer view {}, which does not exist", index, accessor.bufferView));
    }
    const tinygltf::BufferView& bufferView = model.bufferViews[static_cast<std::size_t>(accessor.bufferView)];
    if (bufferView.buffer < 0 || static_cast<std::size_t>(bufferView.buffer) >= model.buffers.size()) {
        source.DataError(fmt::format("buffer view {} names buffer {}, which does not exist", accessor.bufferView,
                                     bufferView.buffer));
    }
    const std::vector<unsigned char>& buffer = model.buffers[static_cast<std::size_t>(bufferView.buffer)].data;
    // The offset is tested first, so that buffer.size() - byteOffset cannot wrap, and offset plus
    // length is never formed, so it cannot overflow.
    if (bufferView.byteOffset > buffer.size() || bufferView.byteLength > buffer.size() - bufferView.byteOffset) {
        source.DataError(fmt::format("buffer view {} ({} bytes at {}) lies outside its buffer of {} bytes",
                                     accessor.bufferView, bufferView.byteLength, bufferView.byteOffset, buffer.size()));
    }
    // A byteStride of 0 means the elements are tightly packed.
    if (bufferView.byteStride != 0) {
        view.stride = bufferView.byteStride;
    }
    if (view.stride < elementSize) {
        source.DataError(fmt::format("accessor {} has elements of {} bytes in a stride of {} bytes", index, elementSize,
                                     view.stride));
    }
    // An empty accessor is skipped, since count - 1 would wrap to the largest size_t.
    if (view.count > 0) {
        const std::size_t length = bufferView.byteLength;
        // The last element must end within the view; dividing instead of multiplying avoids
        // overflow. With length 100, offset 4, elementSize 12 and stride 16, (100-4-12)/16 = 5
        // allows count 6: the last element sits at 84 and ends at 96.
        const bool fits = accessor.byteOffset <= length && elementSize <= length - accessor.byteOffset &&
                          view.count - 1 <= (length - accessor.byteOffset - elementSize) / view.stride;
        if (!fits) {
            source.DataError(fmt::format("accessor {} ({} elements at {}) reads past buffer view {} of {} bytes", index,
                                         view.count, accessor.byteOffset, accessor.bufferView, length));
        }
    }
    view.data = buffer.data() + bufferView.byteOffset + accessor.byteOffset;
    return view;
}

void CheckZeroAccessors(const Source& source, std::initializer_list<std::pair<int, std::string_view>> uses)
{
    // Every type and component type is accepted, so this pass checks only indices and bounds.
    static constexpr std::initializer_list<int> kAnyType{TINYGLTF_TYPE_SCALAR, TINYGLTF_TYPE_VEC2, TINYGLTF_TYPE_VEC3,
                                                         TINYGLTF_TYPE_VEC4,   TINYGLTF_TYPE_MAT2, TINYGLTF_TYPE_MAT3,
                                                         TINYGLTF_TYPE_MAT4};
    static constexpr std::initializer_list<int> kAnyComponent{
        TINYGLTF_COMPONENT_TYPE_BYTE,           TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_COMPONENT_TYPE_SHORT,
        TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT,  TINYGLTF_COMPONENT_TYPE_FLOAT};
    const auto valid = [&](int index) {
        return index >= 0 && static_cast<std::size_t>(index) < source.model.accessors.size();
    };
    // withData is the largest count among the accessors that have a buffer view, and stays 0 if
    // there are none.
    std::size_t withData = 0;
    for (const auto& [index, what] : uses) {
        // Invalid indices are skipped here and left for CheckAccessor to report.
        if (valid(index) && source.model.accessors[static_cast<std::size_t>(index)].bufferView >= 0) {
            withData = std::max(withData, CheckAccessor(source, index, kAnyType, kAnyComponent, what).count);
        }
    }
    for (const auto& [index, what] : uses) {
        if (!valid(index)) {
            continue;
        }
        const tinygltf::Accessor& accessor = source.model.accessors[static_cast<std::size_t>(index)];
        // For example, positions holding 100 elements with data and normals claiming 200 elements
        // without a buffer view fail, because zero-filling them would allocate without a bound
        // from the file.
        if (accessor.bufferView < 0 && accessor.count > withData) {
            source.DataError(fmt::format("accessor {} ({}) has no data but claims {} elements, more than the {} its "
                                         "companions with data hold",
                                         index, what, accessor.count, withData));
        }
    }
}

// out must hold count times components floats unless the accessor is empty.
void ReadFloats(const AccessorView& view, float* out)
{
    s_Read(view, out);
}

void ReadUints(const AccessorView& view, std::uint32_t* out)
{
    s_Read(view, out);
}

} // namespace orv::assets::loaders::glb

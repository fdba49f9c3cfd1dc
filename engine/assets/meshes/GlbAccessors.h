#pragma once

// Checked reading of glTF accessors for the GLB loader: every index, range and stride is
// validated against the file before a byte is read.

#include <tiny_gltf.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::assets::loaders::glb {

// Throws std::runtime_error "GlbMeshLoader: <what> ('<path>')".
[[noreturn]] void Fail(std::string_view path, std::string_view what);

// The file being imported.
struct Source {
    std::string_view path;
    const tinygltf::Model& model;

    [[noreturn]] void DataError(std::string_view what) const;
};

// An accessor's elements after checking: `count` elements of `components` values each,
// `stride` bytes apart from `data` (null: an accessor without a buffer view, all zeros).
struct AccessorView {
    const unsigned char* data = nullptr;
    std::size_t count = 0;
    std::size_t stride = 0;
    int componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
    int components = 1;
    bool normalized = false;
};

// The checked view of accessor `index`, whose type must be one of `types` (TINYGLTF_TYPE_*)
// and whose components one of `componentTypes`. `what` names the use in messages.
AccessorView CheckAccessor(const Source& source, int index, std::initializer_list<int> types,
                           std::initializer_list<int> componentTypes, std::string_view what);

// Checks that no accessor of `uses` without a buffer view (read as zeros, so nothing in the file
// bounds it) claims more elements than the largest accessor of `uses` with data. Every accessor
// of `uses` with a buffer view is checked against the file here; invalid indices are left to
// CheckAccessor. `uses` pairs accessor indices (-1: unused) with what they are.
void CheckZeroAccessors(const Source& source, std::initializer_list<std::pair<int, std::string_view>> uses);

// All components of all elements, converted: to float (normalised integers scaled to [0, 1]
// or [-1, 1]) or to u32. `out` receives count x components values.
void ReadFloats(const AccessorView& view, float* out);
void ReadUints(const AccessorView& view, std::uint32_t* out);

// Component types glTF allows per use.
inline constexpr std::initializer_list<int> kFloatOnly{TINYGLTF_COMPONENT_TYPE_FLOAT};
inline constexpr std::initializer_list<int> kFloatOrNormalized{
    TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
    TINYGLTF_COMPONENT_TYPE_BYTE, TINYGLTF_COMPONENT_TYPE_SHORT};
inline constexpr std::initializer_list<int> kUnsigned{TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE,
                                                      TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                                                      TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT};

} // namespace orv::assets::loaders::glb

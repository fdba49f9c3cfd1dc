#include "engine/assets/meshes/GlbFileCheck.h"

#include "engine/assets/meshes/GlbAccessors.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace orv::assets::loaders::glb {

namespace {

constexpr std::size_t kHeader = 12;
constexpr std::size_t kChunkHeader = 8;
constexpr std::uint32_t kJsonChunk = 0x4E4F534A;

std::uint32_t s_ReadU32(std::span<const std::byte> bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof(value));
    return value;
}

// The parser tests the magic number but not the version: only version 2 is read. It also
// trusts the second (BIN) chunk's length and copies that many bytes from past the JSON chunk,
// whatever the file holds: each chunk, header and data, must end within the file and the
// length its header gives.
void s_CheckContainer(std::string_view path, std::span<const std::byte> bytes)
{
    if (const std::uint32_t version = s_ReadU32(bytes, 4); version != 2) {
        Fail(path, fmt::format("GLB parse error: the header says version {}; only binary glTF 2.0 is read", version));
    }
    if (bytes.size() < kHeader + kChunkHeader) {
        return; // the parser refuses it
    }
    const std::size_t end = std::min<std::size_t>(bytes.size(), s_ReadU32(bytes, 8));
    for (std::size_t chunk = kHeader; chunk + kChunkHeader <= end;) {
        const std::size_t length = s_ReadU32(bytes, chunk);
        if (length > end - chunk - kChunkHeader) {
            Fail(path, fmt::format("GLB parse error: a chunk of {} bytes at byte {} runs past the end of the file ({} "
                                   "bytes)",
                                   length, chunk, end));
        }
        chunk += kChunkHeader + length;
        if (chunk < end && chunk + kChunkHeader > end) {
            Fail(path, fmt::format("GLB parse error: a chunk header at byte {} is cut off by the end of the file ({} "
                                   "bytes)",
                                   chunk, end));
        }
    }
}

// A place in the JSON document, as a path from its root: "[]" stands for any element of an
// array, "*" for any member of an object.
struct PathPattern {
    std::array<std::string_view, 8> segments{};
    std::size_t depth = 0;
};

constexpr PathPattern s_Pattern(std::string_view text)
{
    PathPattern pattern;
    while (true) {
        const std::size_t slash = text.find('/');
        pattern.segments.at(pattern.depth++) = text.substr(0, slash);
        if (slash == std::string_view::npos) {
            return pattern;
        }
        text.remove_prefix(slash + 1);
    }
}

// The properties glTF defines as integers.
constexpr std::string_view kIntegerPropertyPaths[]{
    "scene",
    "scenes/[]/nodes/[]",
    "nodes/[]/camera",
    "nodes/[]/skin",
    "nodes/[]/mesh",
    "nodes/[]/children/[]",
    "meshes/[]/primitives/[]/attributes/*",
    "meshes/[]/primitives/[]/indices",
    "meshes/[]/primitives/[]/material",
    "meshes/[]/primitives/[]/mode",
    "meshes/[]/primitives/[]/targets/[]/*",
    "accessors/[]/bufferView",
    "accessors/[]/byteOffset",
    "accessors/[]/componentType",
    "accessors/[]/count",
    "accessors/[]/sparse/count",
    "accessors/[]/sparse/indices/bufferView",
    "accessors/[]/sparse/indices/byteOffset",
    "accessors/[]/sparse/indices/componentType",
    "accessors/[]/sparse/values/bufferView",
    "accessors/[]/sparse/values/byteOffset",
    "bufferViews/[]/buffer",
    "bufferViews/[]/byteOffset",
    "bufferViews/[]/byteLength",
    "bufferViews/[]/byteStride",
    "bufferViews/[]/target",
    "buffers/[]/byteLength",
    "images/[]/bufferView",
    "textures/[]/sampler",
    "textures/[]/source",
    "samplers/[]/magFilter",
    "samplers/[]/minFilter",
    "samplers/[]/wrapS",
    "samplers/[]/wrapT",
    "materials/[]/pbrMetallicRoughness/baseColorTexture/index",
    "materials/[]/pbrMetallicRoughness/baseColorTexture/texCoord",
    "materials/[]/pbrMetallicRoughness/metallicRoughnessTexture/index",
    "materials/[]/pbrMetallicRoughness/metallicRoughnessTexture/texCoord",
    "materials/[]/normalTexture/index",
    "materials/[]/normalTexture/texCoord",
    "materials/[]/occlusionTexture/index",
    "materials/[]/occlusionTexture/texCoord",
    "materials/[]/emissiveTexture/index",
    "materials/[]/emissiveTexture/texCoord",
    "skins/[]/inverseBindMatrices",
    "skins/[]/skeleton",
    "skins/[]/joints/[]",
    "animations/[]/channels/[]/sampler",
    "animations/[]/channels/[]/target/node",
    "animations/[]/samplers/[]/input",
    "animations/[]/samplers/[]/output",
};
// Those of them the parser reads as sizes of 64 bits; it keeps every other in an int, wrapping
// what passes it (4294967297 reads as 1, 4294967295 as -1: none).
constexpr std::string_view kSizePropertyPaths[]{
    "accessors/[]/byteOffset",   "accessors/[]/componentType", "accessors/[]/count",    "bufferViews/[]/byteOffset",
    "bufferViews/[]/byteLength", "bufferViews/[]/byteStride",  "buffers/[]/byteLength",
};
template <std::size_t N>
constexpr std::array<PathPattern, N> s_Patterns(const std::string_view (&paths)[N])
{
    std::array<PathPattern, N> patterns;
    for (std::size_t i = 0; i < N; ++i) {
        patterns[i] = s_Pattern(paths[i]);
    }
    return patterns;
}
constexpr auto kIntegerProperties = s_Patterns(kIntegerPropertyPaths);
constexpr auto kSizeProperties = s_Patterns(kSizePropertyPaths);
constexpr PathPattern kRequiredExtension = s_Pattern("extensionsRequired/[]");
constexpr PathPattern kBufferUri = s_Pattern("buffers/[]/uri");
constexpr PathPattern kBufferLength = s_Pattern("buffers/[]/byteLength");
constexpr PathPattern kAccessor = s_Pattern("accessors/[]");
constexpr PathPattern kAccessorView = s_Pattern("accessors/[]/bufferView");
constexpr PathPattern kPrimitiveIndices = s_Pattern("meshes/[]/primitives/[]/indices");

// Text of the file in a message: at most 64 characters, control characters shown as '?'.
std::string s_Printable(std::string_view text)
{
    constexpr std::size_t kLongest = 64;
    std::string shown(text.substr(0, kLongest));
    std::ranges::replace_if(
        shown, [](char c) { return static_cast<unsigned char>(c) < 0x20; }, '?');
    return text.size() > kLongest ? shown + "..." : shown;
}

// The parser reads a file's "extras" and "extensions" recursively, one call per level of
// arrays and objects (0.5 to 1 KB of stack each): 20,000 levels, 40 KB of brackets, overflow
// the main thread's 8 MB. glTF's own objects nest 8 deep; what is deeper than this is refused.
constexpr std::size_t kDeepest = 128;

// One pass over the JSON chunk (no document is built), keeping the required extensions and
// the first other thing the parser would get wrong.
class JsonScan {
public:
    using Json = nlohmann::json;

    const std::vector<std::string>& RequiredExtensions() const { return m_Required; }
    const std::optional<std::string>& Problem() const { return m_Problem; }
    // The parser takes an accessor without a buffer view (its elements all zero) everywhere
    // but as a primitive's indices, where it refuses it as invalid.
    std::optional<std::string> IndicesWithoutData() const
    {
        for (const auto& [accessor, name] : m_IndexAccessors) {
            if (accessor < m_Accessors && (accessor >= m_HasView.size() || !m_HasView[accessor])) {
                return fmt::format("{} names accessor {}, which has no buffer view; this reader does not take indices "
                                   "without a buffer view (all zero)",
                                   name, accessor);
            }
        }
        return std::nullopt;
    }
    bool TooDeep() const { return m_TooDeep; }

    bool null() { return Value(); }
    bool boolean(bool) { return Value(); }
    // glTF's integers are 0 or more: the parser takes a negative index as none, and a negative
    // size as one not given.
    bool number_integer(Json::number_integer_t value)
    {
        if (!m_Problem && value < 0 && s_IsIntegerProperty(m_Path)) {
            m_Problem = fmt::format("{} must be at least 0, not {}", s_Name(m_Path), value);
        }
        return Value();
    }
    bool number_unsigned(Json::number_unsigned_t value)
    {
        if (!m_Problem && value > std::numeric_limits<std::int32_t>::max() && s_IsIntegerProperty(m_Path) &&
            !s_IsAny(kSizeProperties, m_Path)) {
            m_Problem = fmt::format("{} must be below 2147483648, not {}", s_Name(m_Path), value);
        }
        if (s_Matches(kAccessorView, m_Path)) {
            const std::size_t accessor = m_Path[1].index;
            m_HasView.resize(std::max(m_HasView.size(), accessor + 1));
            m_HasView[accessor] = true;
        } else if (s_Matches(kPrimitiveIndices, m_Path)) {
            m_IndexAccessors.emplace_back(value, s_Name(m_Path));
        }
        // The parser indexes the first byte of a binary-chunk buffer, which one of no bytes
        // does not have (std::out_of_range).
        if (!m_Problem && value == 0 && s_Matches(kBufferLength, m_Path)) {
            m_Problem = fmt::format("{} must be at least 1, not 0", s_Name(m_Path));
        }
        return Value();
    }
    bool number_float(Json::number_float_t, const Json::string_t& text)
    {
        if (!m_Problem && s_IsIntegerProperty(m_Path)) {
            m_Problem = fmt::format("{} must be an integer, not {}", s_Name(m_Path), text);
        }
        return Value();
    }
    bool string(Json::string_t& value)
    {
        if (s_Matches(kRequiredExtension, m_Path)) {
            if (m_RequiredSeen.insert(value).second) {
                m_Required.push_back(value);
            }
        } else if (!m_Problem && s_Matches(kBufferUri, m_Path)) {
            m_Problem = s_BufferUriProblem(s_Name(m_Path), value);
        }
        return Value();
    }
    bool binary(Json::binary_t&) { return Value(); }
    bool start_object(std::size_t)
    {
        if (s_Matches(kAccessor, m_Path)) {
            m_Accessors = m_Path.back().index + 1;
        }
        return Start(false);
    }
    bool key(Json::string_t& key)
    {
        m_Path.back().key = key;
        return true;
    }
    bool end_object() { return End(); }
    bool start_array(std::size_t) { return Start(true); }
    bool end_array() { return End(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // Where a value sits: in an array at `index`, or in an object under `key`.
    struct Level {
        bool array = false;
        std::size_t index = 0;
        std::string key;
    };
    using Path = std::vector<Level>;

    bool Start(bool array)
    {
        m_TooDeep = m_Path.size() == kDeepest;
        m_Path.push_back(Level{.array = array});
        return !m_TooDeep;
    }
    bool Value()
    {
        if (!m_Path.empty() && m_Path.back().array) {
            ++m_Path.back().index;
        }
        return true;
    }
    bool End()
    {
        m_Path.pop_back();
        return Value();
    }

    static bool s_Matches(const PathPattern& pattern, const Path& path)
    {
        if (pattern.depth != path.size()) {
            return false;
        }
        for (std::size_t i = pattern.depth; i-- > 0;) { // the last level differs most often
            const std::string_view segment = pattern.segments[i];
            if (path[i].array != (segment == "[]") || (!path[i].array && segment != "*" && segment != path[i].key)) {
                return false;
            }
        }
        return true;
    }
    template <typename Patterns>
    static bool s_IsAny(const Patterns& patterns, const Path& path)
    {
        return std::ranges::any_of(patterns, [&](const PathPattern& pattern) { return s_Matches(pattern, path); });
    }
    static bool s_IsIntegerProperty(const Path& path) { return s_IsAny(kIntegerProperties, path); }
    // "buffers[0].byteLength"
    static std::string s_Name(const Path& path)
    {
        std::string name;
        for (const Level& level : path) {
            name += level.array ? fmt::format("[{}]", level.index) : (name.empty() ? "" : ".") + s_Printable(level.key);
        }
        return name;
    }
    // A buffer outside the file's binary chunk must be a data URI the parser decodes.
    static std::optional<std::string> s_BufferUriProblem(const std::string& name, const std::string& uri)
    {
        if (uri.empty()) {
            return std::nullopt; // the binary chunk
        }
        const std::string quoted = s_Printable(uri);
        if (!uri.starts_with("data:")) {
            return fmt::format("{} names the file '{}'; this reader takes no file besides the GLB, only its binary "
                               "chunk and base64 data URIs",
                               name, quoted);
        }
        if (tinygltf::IsDataURI(uri.substr(0, 64))) { // it looks at the header only
            return std::nullopt;
        }
        const std::string_view header = std::string_view(uri).substr(0, uri.find(','));
        if (!header.ends_with(";base64")) {
            return fmt::format("{} is a data URI that is not base64 ('{}'); this reader takes base64 data URIs only",
                               name, quoted);
        }
        return fmt::format("{} is a data URI of type '{}' ('{}'); this reader takes application/octet-stream and "
                           "application/gltf-buffer",
                           name, header.substr(5, header.size() - 5 - 7), quoted);
    }

    Path m_Path;
    std::vector<std::string> m_Required; // in the file's order, each once
    std::unordered_set<std::string> m_RequiredSeen;
    std::optional<std::string> m_Problem;
    std::size_t m_Accessors = 0;
    std::vector<bool> m_HasView; // by accessor
    std::vector<std::pair<std::uint64_t, std::string>> m_IndexAccessors;
    bool m_TooDeep = false;
};

// "'A'", "'A' and 'B'", "'A', 'B' and 'C'", up to eight names and a count of the rest.
std::string s_NameList(const std::vector<std::string>& names)
{
    constexpr std::size_t kListed = 8;
    std::string list;
    const std::size_t listed = std::min(names.size(), kListed);
    for (std::size_t i = 0; i < listed; ++i) {
        list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + fmt::format("'{}'", s_Printable(names[i]));
    }
    return names.size() > listed ? fmt::format("{} and {} more", list, names.size() - listed) : list;
}

// The JSON chunk's text, when the file begins with one.
std::optional<std::string_view> s_JsonChunk(std::span<const std::byte> bytes)
{
    if (bytes.size() < kHeader + kChunkHeader || s_ReadU32(bytes, kHeader + 4) != kJsonChunk) {
        return std::nullopt;
    }
    const std::size_t length = std::min<std::size_t>(s_ReadU32(bytes, kHeader), bytes.size() - kHeader - kChunkHeader);
    return std::string_view(reinterpret_cast<const char*>(bytes.data()) + kHeader + kChunkHeader, length);
}

void s_CheckJson(std::string_view path, std::string_view json)
{
    JsonScan scan;
    const bool parsed = nlohmann::json::sax_parse(json.begin(), json.end(), &scan);
    if (scan.TooDeep()) {
        Fail(path, fmt::format("GLB parse error: the JSON nests arrays and objects more than {} deep", kDeepest));
    }
    if (!parsed) {
        return; // the parser says what is wrong with it
    }
    const std::vector<std::string>& required = scan.RequiredExtensions();
    if (!required.empty()) {
        Fail(path, fmt::format("GLB parse error: the file requires the extension{} {}, which this reader does not take",
                               required.size() == 1 ? "" : "s", s_NameList(required)));
    }
    if (scan.Problem()) {
        Fail(path, fmt::format("GLB parse error: {}", *scan.Problem()));
    }
    if (const std::optional<std::string> problem = scan.IndicesWithoutData()) {
        Fail(path, fmt::format("GLB parse error: {}", *problem));
    }
}

} // namespace

void CheckFile(std::string_view path, std::span<const std::byte> bytes)
{
    if (bytes.size() < 8 || std::memcmp(bytes.data(), "glTF", 4) != 0) {
        return; // not a GLB: the parser says so
    }
    s_CheckContainer(path, bytes);
    if (const std::optional<std::string_view> json = s_JsonChunk(bytes)) {
        s_CheckJson(path, *json);
    }
}

} // namespace orv::assets::loaders::glb

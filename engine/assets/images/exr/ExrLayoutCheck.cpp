#include "engine/assets/images/exr/ExrLayoutCheck.h"

#include "engine/assets/images/ImageLimits.h"
#include "engine/assets/images/exr/ExrDecoderMemory.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::assets::loaders {

namespace {

constexpr std::uint32_t kMagic = 20000630; // "v/1\x01"
constexpr std::uint32_t kTiledFlag = 0x200;
constexpr std::uint32_t kLongNamesFlag = 0x400;
// The compressions the decoder reads (none, run-length, ZIP of 1 line, ZIP of 16 lines, PIZ)
// and the lines a scanline chunk holds with each.
constexpr std::array<std::int64_t, 5> kLinesPerChunk = {1, 1, 1, 16, 32};
constexpr int kOneLevel = 0;
constexpr int kMipmapLevels = 1;
constexpr int kRipmapLevels = 2;
constexpr int kHalf = 1; // the pixel type of half floats
constexpr int kNoCompression = 0;
// The decoder reads 1,024 attributes at most and takes the bytes after them for the chunk
// table, and keeps the values of 128 attributes the format does not define.
constexpr std::size_t kMostAttributes = 1023;
constexpr std::uint64_t kMostKeptAttributes = 128;
// No compression stores a sample in less than about 1/500 of a byte (deflate's best ratio is
// 1032:1 and a sample has 2 bytes at least): a file declaring more samples per byte than this
// cannot hold them, and the decoder would allocate them all before finding out.
constexpr double kMaxSamplesPerByte = 1024;

// Little-endian reads that stop at the end of the bytes.
class Reader {
public:
    Reader(std::span<const std::byte> bytes, std::size_t at) : m_Bytes(bytes), m_At(std::min(at, bytes.size())) {}

    std::size_t At() const { return m_At; }
    std::size_t Left() const { return m_Bytes.size() - m_At; }

    // True, past it, when the next byte is a NUL (the end of a list); false when it is not.
    std::optional<bool> AtListEnd()
    {
        if (Left() == 0) {
            return std::nullopt;
        }
        const bool end = m_Bytes[m_At] == std::byte{0};
        m_At += end ? 1 : 0;
        return end;
    }

    // A NUL-terminated name of 1 to maxLength characters.
    std::optional<std::string_view> Name(std::size_t maxLength)
    {
        const auto* text = reinterpret_cast<const char*>(m_Bytes.data() + m_At);
        const std::size_t length = strnlen(text, std::min(Left(), maxLength + 1));
        if (length == 0 || length > maxLength || length == Left()) {
            return std::nullopt;
        }
        m_At += length + 1;
        return std::string_view(text, length);
    }

    template <typename T>
    std::optional<T> Read()
    {
        if (Left() < sizeof(T)) {
            return std::nullopt;
        }
        T value;
        std::memcpy(&value, m_Bytes.data() + m_At, sizeof(T));
        m_At += sizeof(T);
        return value;
    }

    std::span<const std::byte> Take(std::size_t count)
    {
        const std::span<const std::byte> taken = m_Bytes.subspan(m_At, std::min(count, Left()));
        m_At += taken.size();
        return taken;
    }

private:
    std::span<const std::byte> m_Bytes;
    std::size_t m_At;
};

struct Box {
    std::int64_t minX, minY, maxX, maxY;
    std::int64_t Width() const { return maxX - minX + 1; }
    std::int64_t Height() const { return maxY - minY + 1; }
};

struct Tiles {
    std::int64_t width, height;
    int levelMode;
    bool roundUp;
};

// What the chunk table is checked against, gathered from the header.
struct Header {
    bool tiled = false;
    std::size_t maxNameLength = 31;
    std::set<std::string_view> names;
    // The attributes the format does not define that the decoder keeps (the first 128), the
    // bytes of their values as malloc takes them, and the largest attribute's value.
    std::uint64_t keptAttributes = 0;
    std::uint64_t keptValueBytes = 0;
    std::uint64_t largestValue = 0;
    std::int64_t channels = 0;
    std::int64_t halfChannels = 0; // the others hold 4 bytes a sample
    int compression = 0;
    Box dataWindow{};
    std::optional<Tiles> tiles;
    std::optional<std::int32_t> chunkCount;
};

struct Standard {
    std::string_view name;
    std::string_view kind;
    std::size_t size; // 0: any
};
constexpr std::array<Standard, 12> kStandard = {{{"channels", "chlist", 0},
                                                 {"compression", "compression", 1},
                                                 {"dataWindow", "box2i", 16},
                                                 {"displayWindow", "box2i", 16},
                                                 {"lineOrder", "lineOrder", 1},
                                                 {"pixelAspectRatio", "float", 4},
                                                 {"screenWindowCenter", "v2f", 8},
                                                 {"screenWindowWidth", "float", 4},
                                                 {"tiles", "tiledesc", 9},
                                                 {"type", "string", 0},
                                                 {"chunkCount", "int", 4},
                                                 {"name", "string", 0}}};
constexpr std::size_t kRequired = 8; // the first eight above

// chlist: per channel a name, the pixel type (0 unsigned int, 1 half, 2 float), a linear flag,
// three reserved bytes and the x and y sampling, all as ints; a NUL after the last channel.
std::string ReadChannels(std::span<const std::byte> value, Header& header)
{
    Reader in(value, 0);
    for (std::optional<bool> end = in.AtListEnd(); end != true; end = in.AtListEnd()) {
        const std::optional<std::string_view> name = in.Name(header.maxNameLength);
        const std::optional<std::int32_t> type = in.Read<std::int32_t>();
        in.Take(4);
        const std::optional<std::int32_t> xSampling = in.Read<std::int32_t>();
        const std::optional<std::int32_t> ySampling = in.Read<std::int32_t>();
        if (!end || !name || !type || !ySampling) {
            return "the channel list is cut short";
        }
        if (*type < 0 || *type > 2) {
            return fmt::format("channel '{}' has pixel type {}, not 0 to 2", *name, *type);
        }
        if (*xSampling != 1 || *ySampling != 1) {
            return fmt::format("channel '{}' is subsampled, which the decoder cannot read", *name);
        }
        ++header.channels;
        header.halfChannels += *type == kHalf ? 1 : 0;
    }
    if (in.Left() != 0 || header.channels == 0) {
        return "the channel list is empty or runs on past its end";
    }
    return {};
}

std::optional<Box> ReadBox(std::span<const std::byte> value)
{
    Reader in(value, 0);
    const Box box{*in.Read<std::int32_t>(), *in.Read<std::int32_t>(), *in.Read<std::int32_t>(),
                  *in.Read<std::int32_t>()};
    const bool fitsAnInt = box.Width() <= INT32_MAX && box.Height() <= INT32_MAX;
    return box.Width() > 0 && box.Height() > 0 && fitsAnInt ? std::optional(box) : std::nullopt;
}

// tiledesc: the tile width and height as unsigned ints, then the level mode (low 4 bits) and
// the rounding mode (high 4 bits) in one byte.
std::optional<Tiles> ReadTiles(std::span<const std::byte> value)
{
    Reader in(value, 0);
    const std::uint32_t width = *in.Read<std::uint32_t>();
    const std::uint32_t height = *in.Read<std::uint32_t>();
    const std::uint8_t mode = *in.Read<std::uint8_t>();
    const int levelMode = mode & 0xF;
    const int roundingMode = mode >> 4;
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX || levelMode > kRipmapLevels ||
        roundingMode > 1) {
        return std::nullopt;
    }
    return Tiles{width, height, levelMode, roundingMode == 1};
}

// Checks an attribute the format defines for its kind, size and value; other attributes are
// the writer's own and are not read.
std::string CheckAttribute(std::string_view name, std::string_view kind, std::span<const std::byte> value,
                           Header& header)
{
    const auto standard = std::ranges::find(kStandard, name, &Standard::name);
    if (standard == kStandard.end()) {
        if (header.keptAttributes < kMostKeptAttributes) {
            ++header.keptAttributes;
            header.keptValueBytes = SaturatingAdd(header.keptValueBytes, MallocFootprint(value.size()));
        }
        return {};
    }
    if (kind != standard->kind || (standard->size != 0 && value.size() != standard->size)) {
        const std::string size = standard->size != 0 ? fmt::format(" of {} bytes", standard->size) : "";
        return fmt::format("the header's '{}' attribute is not a {}{}", name, standard->kind, size);
    }
    const auto byte = [&] { return std::to_integer<int>(value[0]); };
    if (name == "channels") {
        return ReadChannels(value, header);
    } else if (name == "compression") {
        header.compression = byte();
        if (header.compression >= static_cast<int>(kLinesPerChunk.size())) {
            return fmt::format("compression {} is not one the decoder reads", header.compression);
        }
    } else if (name == "dataWindow" || name == "displayWindow") {
        const std::optional<Box> box = ReadBox(value);
        if (!box) {
            return fmt::format("the header's '{}' is empty or too large", name);
        }
        header.dataWindow = name == "dataWindow" ? *box : header.dataWindow;
    } else if (name == "lineOrder" && byte() > 2) {
        return fmt::format("line order {} does not exist", byte());
    } else if (name == "tiles") {
        header.tiles = ReadTiles(value);
        if (!header.tiles || !header.tiled) {
            return "the header's tile description is not valid or the file is not tiled";
        }
    } else if (name == "type") {
        const std::string_view type(reinterpret_cast<const char*>(value.data()), value.size());
        const std::string_view expected = header.tiled ? "tiledimage" : "scanlineimage";
        if (type != expected) {
            return fmt::format("the header's image type is not '{}'", expected);
        }
    } else if (name == "chunkCount") {
        header.chunkCount = Reader(value, 0).Read<std::int32_t>();
    }
    return {};
}

// Walks the attributes up to the NUL that ends the header.
std::string ReadHeader(Reader& in, Header& header)
{
    for (std::optional<bool> end = in.AtListEnd(); end != true; end = in.AtListEnd()) {
        const std::optional<std::string_view> name = in.Name(header.maxNameLength);
        const std::optional<std::string_view> kind = in.Name(header.maxNameLength);
        const std::optional<std::int32_t> size = in.Read<std::int32_t>();
        if (!end || !name || !kind || !size) {
            return "the header is cut short or holds an unreadable attribute";
        }
        if (*size < 0 || static_cast<std::size_t>(*size) > in.Left()) {
            return fmt::format("the header's '{}' attribute runs past the end of the file", *name);
        }
        if (!header.names.insert(*name).second) {
            return fmt::format("the header holds '{}' twice", *name);
        }
        if (header.names.size() > kMostAttributes) {
            return fmt::format("the header holds more than {} attributes, which the decoder cannot read",
                               kMostAttributes);
        }
        header.largestValue = std::max(header.largestValue, static_cast<std::uint64_t>(*size));
        if (std::string fault = CheckAttribute(*name, *kind, in.Take(static_cast<std::size_t>(*size)), header);
            !fault.empty()) {
            return fault;
        }
    }
    for (const Standard& required : std::span(kStandard).first(kRequired)) {
        if (!header.names.contains(required.name)) {
            return fmt::format("the header has no '{}'", required.name);
        }
    }
    if (header.tiled && !header.tiles) {
        return "the tiled file's header has no tile description";
    }
    return {};
}

// The levels of a tiled image: sizes halve, rounded down or up, to 1 pixel.
class TileLevels {
public:
    explicit TileLevels(const Header& header) : m_Window(header.dataWindow), m_Tiles(*header.tiles)
    {
        if (m_Tiles.levelMode == kMipmapLevels) {
            m_CountX = m_CountY = Log2(std::max(m_Window.Width(), m_Window.Height())) + 1;
        } else if (m_Tiles.levelMode == kRipmapLevels) {
            m_CountX = Log2(m_Window.Width()) + 1;
            m_CountY = Log2(m_Window.Height()) + 1;
        }
    }

    // The levels (x and y) in the order the chunk table lists them: by y, then by x.
    std::vector<std::pair<int, int>> InTableOrder() const
    {
        std::vector<std::pair<int, int>> levels;
        for (int y = 0; y < m_CountY; ++y) {
            for (int x = 0; x < m_CountX; ++x) {
                if (Has(x, y)) {
                    levels.emplace_back(x, y);
                }
            }
        }
        return levels;
    }
    bool Has(std::int64_t x, std::int64_t y) const
    {
        return x >= 0 && y >= 0 && x < m_CountX && y < m_CountY && (m_Tiles.levelMode == kRipmapLevels || x == y);
    }
    std::int64_t Width(int level) const { return LevelSize(m_Window.Width(), level); }
    std::int64_t Height(int level) const { return LevelSize(m_Window.Height(), level); }
    std::int64_t TilesAcross(int level) const { return (Width(level) + m_Tiles.width - 1) / m_Tiles.width; }
    std::int64_t TilesDown(int level) const { return (Height(level) + m_Tiles.height - 1) / m_Tiles.height; }

private:
    int Log2(std::int64_t size) const
    {
        int log = 0;
        while ((std::int64_t{2} << log) <= size) {
            ++log;
        }
        return log + (m_Tiles.roundUp && (std::int64_t{1} << log) < size ? 1 : 0);
    }
    std::int64_t LevelSize(std::int64_t size, int level) const
    {
        const std::int64_t scale = std::int64_t{1} << level;
        return std::max<std::int64_t>((m_Tiles.roundUp ? size + scale - 1 : size) / scale, 1);
    }

    Box m_Window;
    Tiles m_Tiles;
    int m_CountX = 1;
    int m_CountY = 1;
};

// Where a chunk belongs: the first line of a scanline chunk, or a tile's column and row and
// its level's x and y.
struct Place {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t levelX = 0;
    std::int64_t levelY = 0;
    bool operator==(const Place&) const = default;
};

// The samples of the image, each tile counted at its size clipped to its level.
double Samples(const Header& header, const std::optional<TileLevels>& levels)
{
    double pixels = static_cast<double>(header.dataWindow.Width()) * static_cast<double>(header.dataWindow.Height());
    if (levels) {
        pixels = 0;
        for (const auto& [x, y] : levels->InTableOrder()) {
            pixels += static_cast<double>(levels->Width(x)) * static_cast<double>(levels->Height(y));
        }
    }
    return pixels * static_cast<double>(header.channels);
}

// Reads the place at the start of a chunk: the first line of a scanline chunk, or the tile's
// place (`levels`: those of a tiled file).
std::optional<Place> ReadPlace(Reader& chunk, const std::optional<TileLevels>& levels)
{
    if (!levels) {
        const std::optional<std::int32_t> line = chunk.Read<std::int32_t>();
        return line ? std::optional(Place{0, *line, 0, 0}) : std::nullopt;
    }
    const std::optional<std::int32_t> x = chunk.Read<std::int32_t>();
    const std::optional<std::int32_t> y = chunk.Read<std::int32_t>();
    const std::optional<std::int32_t> levelX = chunk.Read<std::int32_t>();
    const std::optional<std::int32_t> levelY = chunk.Read<std::int32_t>();
    return levelY ? std::optional(Place{*x, *y, *levelX, *levelY}) : std::nullopt;
}

// Whether a place is one of the image's chunks.
bool IsPlaceOfImage(const Place& place, const Header& header, const std::optional<TileLevels>& levels)
{
    if (levels) {
        return levels->Has(place.levelX, place.levelY) && place.x >= 0 && place.y >= 0 &&
               place.x < levels->TilesAcross(static_cast<int>(place.levelX)) &&
               place.y < levels->TilesDown(static_cast<int>(place.levelY));
    }
    const Box& window = header.dataWindow;
    return place.y >= window.minY && place.y <= window.maxY &&
           (place.y - window.minY) % kLinesPerChunk[header.compression] == 0;
}

// The bytes of a chunk's pixels, uncompressed: its lines or its tile clipped to its level.
std::int64_t UncompressedBytes(const Place& place, const Header& header, const std::optional<TileLevels>& levels)
{
    const std::int64_t pixelBytes = 2 * header.halfChannels + 4 * (header.channels - header.halfChannels);
    if (!levels) {
        const std::int64_t lines = std::min(kLinesPerChunk[header.compression], header.dataWindow.maxY + 1 - place.y);
        return lines * header.dataWindow.Width() * pixelBytes;
    }
    const auto clipped = [](std::int64_t size, std::int64_t tile, std::int64_t at) {
        return std::min(tile, size - at * tile);
    };
    return clipped(levels->Width(static_cast<int>(place.levelX)), header.tiles->width, place.x) *
           clipped(levels->Height(static_cast<int>(place.levelY)), header.tiles->height, place.y) * pixelBytes;
}

// What the decoder is told by a sound header, for counting what it allocates.
ExrDecoderInput DecoderInput(const Header& header, const std::optional<TileLevels>& levels)
{
    ExrDecoderInput input;
    input.tiled = header.tiled;
    input.compression = header.compression;
    input.channels = static_cast<std::uint64_t>(header.channels);
    input.halfChannels = static_cast<std::uint64_t>(header.halfChannels);
    const Box& window = header.dataWindow;
    if (levels) {
        input.blockSamples = static_cast<std::uint64_t>(header.tiles->width * header.tiles->height);
        for (const auto& [x, y] : levels->InTableOrder()) {
            input.levels.push_back(
                {static_cast<std::uint64_t>(levels->TilesAcross(x)), static_cast<std::uint64_t>(levels->TilesDown(y))});
        }
    } else {
        const std::int64_t lines = kLinesPerChunk[header.compression];
        input.blockSamples = static_cast<std::uint64_t>(window.Width() * window.Height());
        input.levels.push_back({static_cast<std::uint64_t>((window.Height() + lines - 1) / lines), 1});
    }
    // The first line's chunk, or the first tile of the first level, is the largest.
    const Place first = levels ? Place{} : Place{0, window.minY, 0, 0};
    input.largestChunkBytes = static_cast<std::uint64_t>(UncompressedBytes(first, header, levels));
    input.maxNameLength = header.maxNameLength;
    input.attributes = header.names.size();
    input.keptAttributes = header.keptAttributes;
    input.keptValueBytes = header.keptValueBytes;
    input.largestValue = header.largestValue;
    return input;
}

std::string Describe(const Place& place, const std::optional<TileLevels>& levels)
{
    return levels ? fmt::format("tile ({}, {}) of level ({}, {})", place.x, place.y, place.levelX, place.levelY)
                  : fmt::format("the chunk of line {}", place.y);
}

// The places of the chunks in the order the chunk table lists them: scanline chunks top
// down, tiles level by level, each level's row by row. The decoder puts a chunk where its
// entry says, so every chunk must be the one of its entry.
class PlacesInTableOrder {
public:
    PlacesInTableOrder(const Header& header, const std::optional<TileLevels>& levels)
        : m_Levels(levels), m_Next{0, header.dataWindow.minY, 0, 0}, m_Lines(kLinesPerChunk[header.compression])
    {
        if (m_Levels) {
            m_Order = m_Levels->InTableOrder();
            m_Next = {0, 0, m_Order[0].first, m_Order[0].second};
        }
    }

    Place Next()
    {
        const Place place = m_Next;
        if (!m_Levels) {
            m_Next.y += m_Lines;
        } else if (++m_Next.x == m_Levels->TilesAcross(m_Order[m_Level].first)) {
            m_Next.x = 0;
            if (++m_Next.y == m_Levels->TilesDown(m_Order[m_Level].second) && m_Level + 1 < m_Order.size()) {
                ++m_Level;
                m_Next = {0, 0, m_Order[m_Level].first, m_Order[m_Level].second};
            }
        }
        return place;
    }

private:
    const std::optional<TileLevels>& m_Levels;
    std::vector<std::pair<int, int>> m_Order;
    std::size_t m_Level = 0;
    Place m_Next;
    std::int64_t m_Lines;
};

// The offset table lists every chunk: each must lie after it, inside the file, and be the
// chunk of its entry.
std::string ReadChunks(std::span<const std::byte> bytes, Reader& in, const Header& header, ExrLayout& layout)
{
    std::uint64_t count = 0;
    std::optional<TileLevels> levels;
    if (header.tiled) {
        levels.emplace(header);
        for (const auto& [x, y] : levels->InTableOrder()) {
            count = SaturatingAdd(count, static_cast<std::uint64_t>(levels->TilesAcross(x) * levels->TilesDown(y)));
        }
    } else {
        const std::int64_t lines = kLinesPerChunk[header.compression];
        count = static_cast<std::uint64_t>((header.dataWindow.Height() + lines - 1) / lines);
    }
    const double samples = Samples(header, levels);
    if (samples > kMaxSamplesPerByte * static_cast<double>(bytes.size())) {
        return fmt::format("{:.0f} samples cannot be held in {} bytes", samples, bytes.size());
    }
    if (header.chunkCount && static_cast<std::uint64_t>(*header.chunkCount) != count) {
        return fmt::format("the header counts {} chunks where the image has {}", *header.chunkCount, count);
    }
    if (count >= in.Left() / sizeof(std::uint64_t)) {
        return "the chunk offset table runs past the end of the file";
    }
    const std::size_t tableEnd = in.At() + count * sizeof(std::uint64_t);
    PlacesInTableOrder places(header, levels);
    for (std::size_t index = 0; index < count; ++index) {
        const std::uint64_t offset = *in.Read<std::uint64_t>();
        if (offset < tableEnd || offset >= bytes.size()) {
            return fmt::format("chunk {} lies outside the file", index);
        }
        Reader chunk(bytes, offset);
        const std::optional<Place> place = ReadPlace(chunk, levels);
        if (!place || !IsPlaceOfImage(*place, header, levels)) {
            return levels ? fmt::format("chunk {} is not a tile of the image", index)
                          : fmt::format("chunk {} does not start at a chunk's first line", index);
        }
        if (const Place listed = places.Next(); *place != listed) {
            return fmt::format("entry {} of the chunk table, for {}, points at {}", index, Describe(listed, levels),
                               Describe(*place, levels));
        }
        const std::optional<std::int32_t> size = chunk.Read<std::int32_t>();
        if (!size || *size <= 0 || static_cast<std::size_t>(*size) > chunk.Left()) {
            return fmt::format("chunk {} runs past the end of the file", index);
        }
        // The decoder reads uncompressed pixels without looking at the chunk's size.
        if (const std::int64_t needed = UncompressedBytes(*place, header, levels);
            header.compression == kNoCompression && *size < needed) {
            return fmt::format("chunk {} holds {} bytes of the {} its pixels take uncompressed", index, *size, needed);
        }
    }
    layout.width = static_cast<std::uint64_t>(header.dataWindow.Width());
    layout.height = static_cast<std::uint64_t>(header.dataWindow.Height());
    layout.memory = CountDecoderMemory(DecoderInput(header, levels));
    return {};
}

} // namespace

std::expected<ExrLayout, std::string> ReadExrLayout(std::span<const std::byte> bytes)
{
    Reader in(bytes, 0);
    const std::optional<std::uint32_t> magic = in.Read<std::uint32_t>();
    const std::optional<std::uint32_t> version = in.Read<std::uint32_t>();
    if (!version || *magic != kMagic) {
        return std::unexpected("not an EXR file");
    }
    const std::uint32_t flags = *version & ~0xFFu;
    if ((*version & 0xFFu) != 2 || (flags & ~(kTiledFlag | kLongNamesFlag)) != 0) {
        return std::unexpected(
            fmt::format("the version field {:#x} is not that of a single-part flat image of version 2", *version));
    }
    Header header;
    header.tiled = (flags & kTiledFlag) != 0;
    header.maxNameLength = (flags & kLongNamesFlag) != 0 ? 255 : 31;
    if (std::string fault = ReadHeader(in, header); !fault.empty()) {
        return std::unexpected(std::move(fault));
    }
    ExrLayout layout;
    if (std::string fault = ReadChunks(bytes, in, header, layout); !fault.empty()) {
        return std::unexpected(std::move(fault));
    }
    return layout;
}

} // namespace orv::assets::loaders

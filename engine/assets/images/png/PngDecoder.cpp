#include "engine/assets/images/png/PngDecoder.h"

#include "engine/assets/images/png/PngChunks.h"
#include "engine/assets/images/png/PngRows.h"

#include <fmt/format.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

namespace orv::assets::loaders::png {

namespace {

// What libpng may hold while it reads the chunks before the image data (its structures and a
// palette; the chunks this decoder has no use for it skips without reading them in).
constexpr std::uint64_t kHeaderBytes = 128 * 1024;
// Besides its two rows: its structures, zlib's state and 32 KiB window, its read buffer.
constexpr std::uint64_t kLibpngFixedBytes = 128 * 1024;
// What reading past the end of the file is told.
constexpr const char* kFileEndsEarly = "the file ends early";
// Before each block libpng takes, its size, so that freeing it is counted.
constexpr std::size_t kBlockHeader = 16;

} // namespace

struct PngDecoder::Session {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::span<const std::byte> file;
    std::size_t at = 0;
    std::array<char, 256> error{};
    // libpng's memory: what it holds, the most it may, the most it held.
    std::uint64_t held = 0;
    std::uint64_t budget = kHeaderBytes;
    std::uint64_t peak = 0;
    bool pastBudget = false;
    // Reading the image data: a warning then other than about data past the picture's means
    // the data is broken (libpng only warns of a zlib checksum that fails after the last row).
    bool readingData = false;
    std::array<char, 256> dataFault{};

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool interlaced = false;
    std::size_t rowBytes = 0;    // of a whole row as libpng hands it over
    std::uint64_t pixelBits = 0; // of the widest pixel libpng holds a row in
    PngRowFormat format;
    std::vector<std::uint8_t> raw;    // a row as libpng hands it over
    std::vector<std::uint8_t> passed; // an interlaced pass's row in RGBA, before it is spread
    std::optional<unsigned> paletteFault;

    // The row libpng is reading: where its texels go, how many, and their spacing.
    std::uint8_t* rowOut = nullptr;
    std::uint32_t rowWidth = 0;
    PngPass rowPass;
    bool rowDirect = false;      // read straight into the picture
    std::uint64_t rows = 0;      // in every pass
    std::uint64_t rowsWhole = 0; // unfiltered by libpng so far
};

namespace {

using Session = PngDecoder::Session;

Session& SessionOf(png_const_structrp png, png_voidp pointer)
{
    (void)png;
    return *static_cast<Session*>(pointer);
}

void Copy(std::array<char, 256>& to, std::string_view text)
{
    const std::size_t size = std::min(text.size(), to.size() - 1);
    std::memcpy(to.data(), text.data(), size);
    to[size] = '\0';
}

[[noreturn]] void OnError(png_structp png, png_const_charp message)
{
    Copy(SessionOf(png, png_get_error_ptr(png)).error, message ? message : "");
    png_longjmp(png, 1);
}

void OnWarning(png_structp png, png_const_charp message)
{
    Session& session = SessionOf(png, png_get_error_ptr(png));
    const std::string_view text = message ? message : "";
    if (!session.readingData || session.dataFault[0] != '\0' || text.ends_with("Extra compressed data") ||
        text.ends_with("Too much image data")) {
        return;
    }
    Copy(session.dataFault, text.starts_with("IDAT: ") ? text.substr(6) : text);
}

void OnRead(png_structp png, png_bytep out, size_t count)
{
    Session& session = SessionOf(png, png_get_io_ptr(png));
    if (count > session.file.size() - session.at) {
        png_error(png, kFileEndsEarly);
    }
    std::memcpy(out, session.file.data() + session.at, count);
    session.at += count;
}

png_voidp Allocate(png_structp png, png_alloc_size_t size)
{
    Session& session = SessionOf(png, png_get_mem_ptr(png));
    if (size > session.budget - std::min(session.held, session.budget)) {
        session.pastBudget = true;
        return nullptr;
    }
    auto* block = static_cast<std::byte*>(std::malloc(size + kBlockHeader));
    if (!block) {
        return nullptr;
    }
    std::memcpy(block, &size, sizeof(size));
    session.held += size;
    session.peak = std::max(session.peak, session.held);
    return block + kBlockHeader;
}

void Free(png_structp png, png_voidp pointer)
{
    if (!pointer) {
        return;
    }
    Session& session = SessionOf(png, png_get_mem_ptr(png));
    std::byte* block = static_cast<std::byte*>(pointer) - kBlockHeader;
    png_alloc_size_t size = 0;
    std::memcpy(&size, block, sizeof(size));
    session.held -= size;
    std::free(block);
}

// Called by libpng for each row once it is unfiltered, before it is handed over.
void CountWholeRow(png_structp png, png_row_infop, png_bytep)
{
    ++SessionOf(png, png_get_user_transform_ptr(png)).rowsWhole;
}

// The functions below call libpng, which leaves them by longjmp on an error: no object with a
// destructor lives in their frames.

bool ReadInfo(Session& session)
{
    if (setjmp(png_jmpbuf(session.png))) {
        return false;
    }
    // Chunk checksums are not checked: a file whose checksums are wrong has always loaded, and
    // libpng would drop a transparency chunk whose checksum is wrong. Every ancillary chunk but
    // the transparency is skipped unread; sizes are bounded by the image loader's own limits.
    png_set_crc_action(session.png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_set_keep_unknown_chunks(session.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_user_limits(session.png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_set_chunk_malloc_max(session.png, 0);
    png_set_check_for_invalid_index(session.png, 0); // the rows are checked as they come
    png_set_read_user_transform_fn(session.png, &CountWholeRow);
    png_set_user_transform_info(session.png, &session, 0, 0);
    png_read_info(session.png, session.info);
    return true;
}

// A picture without palette or transparent key is made RGBA by libpng itself, as it reads
// each row, straight into the picture where the file is not interlaced: grey of 1, 2 and 4
// bits scaled to 8, the high byte of 16-bit samples, grey copied to red, green and blue, an
// opaque alpha added. The rows come out as this decoder would make them of the file's.
bool MakeRgbaByLibpng(Session& session)
{
    if (setjmp(png_jmpbuf(session.png))) {
        return false;
    }
    if (session.format.colour == kPalette || session.format.key) {
        return true;
    }
    png_set_expand_gray_1_2_4_to_8(session.png);
    png_set_strip_16(session.png);
    png_set_gray_to_rgb(session.png);
    if ((session.format.colour & 4) == 0) {
        png_set_filler(session.png, 0xFF, PNG_FILLER_AFTER);
    }
    session.format.colour = kRgba;
    session.format.depth = 8;
    session.rowBytes = std::size_t{session.width} * 4;
    session.pixelBits = 64;
    return true;
}

// Writes the row libpng has read into the picture; false when a pixel is past the palette.
bool PlaceRow(Session& session)
{
    if (session.rowDirect) {
        return true;
    }
    std::uint8_t* converted = session.interlaced ? session.passed.data() : session.rowOut;
    session.paletteFault = ConvertPngRow(session.format, session.raw.data(), session.rowWidth, converted);
    if (session.paletteFault) {
        return false;
    }
    for (std::uint32_t c = 0; session.interlaced && c < session.rowWidth; ++c) {
        std::memcpy(session.rowOut +
                        (std::size_t{session.rowPass.column} + std::size_t{c} * session.rowPass.columnStep) * 4,
                    converted + 4 * c, 4);
    }
    return true;
}

bool ReadRows(Session& session, std::uint8_t* rgba)
{
    if (setjmp(png_jmpbuf(session.png))) {
        return false;
    }
    png_read_update_info(session.png, session.info);
    const std::size_t stride = std::size_t{session.width} * 4;
    session.rowDirect = !session.interlaced && session.format.colour == kRgba && session.format.depth == 8;
    for (const PngPass& pass : PngPasses(session.interlaced)) {
        session.rowPass = pass;
        session.rowWidth = PassCount(session.width, pass.column, pass.columnStep);
        const std::uint32_t height = PassCount(session.height, pass.row, pass.rowStep);
        for (std::uint32_t r = 0; session.rowWidth > 0 && r < height; ++r) {
            session.rowOut =
                rgba + (std::size_t{session.rowPass.row} + std::size_t{r} * session.rowPass.rowStep) * stride;
            png_read_row(session.png, session.rowDirect ? session.rowOut : session.raw.data(), nullptr);
            if (!PlaceRow(session)) {
                return false;
            }
        }
    }
    return true;
}

// The rows in every pass.
std::uint64_t RowCount(const Session& session)
{
    std::uint64_t rows = 0;
    for (const PngPass& pass : PngPasses(session.interlaced)) {
        if (PassCount(session.width, pass.column, pass.columnStep) > 0) {
            rows += PassCount(session.height, pass.row, pass.rowStep);
        }
    }
    return rows;
}

// The format of the rows and the colours of a palette image, from what libpng read.
void ReadFormat(Session& session)
{
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int depth = 0;
    int colour = 0;
    int interlace = 0;
    png_get_IHDR(session.png, session.info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
    session.width = width;
    session.height = height;
    session.interlaced = interlace != PNG_INTERLACE_NONE;
    session.format.colour = static_cast<std::uint8_t>(colour);
    session.format.depth = static_cast<std::uint8_t>(depth);
    session.rowBytes = png_get_rowbytes(session.png, session.info);
    session.pixelBits = std::uint64_t{png_get_channels(session.png, session.info)} * static_cast<std::uint64_t>(depth);

    png_bytep alpha = nullptr;
    int alphaEntries = 0;
    png_color_16p key = nullptr;
    const bool transparency = png_get_tRNS(session.png, session.info, &alpha, &alphaEntries, &key) != 0;
    if (colour == PNG_COLOR_TYPE_PALETTE) {
        png_colorp palette = nullptr;
        int entries = 0;
        png_get_PLTE(session.png, session.info, &palette, &entries);
        session.format.paletteEntries = static_cast<unsigned>(std::max(entries, 0));
        for (int i = 0; i < entries; ++i) {
            const std::uint8_t texel[4] = {palette[i].red, palette[i].green, palette[i].blue,
                                           transparency && alpha && i < alphaEntries ? alpha[i] : std::uint8_t{255}};
            std::memcpy(&session.format.palette[static_cast<std::size_t>(i)], texel, 4);
        }
    } else if (transparency && key && (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_RGB)) {
        session.format.key = PngKey{key->gray, key->red, key->green, key->blue};
    }
}

std::uint64_t LibpngBytes(const Session& session)
{
    // Each of libpng's two rows: 8-pixel aligned, of the widest pixel it holds them in (the
    // file's, or 64 bits once it is made RGBA), a filter byte, a pixel's bytes and 48 more.
    const std::uint64_t pixelBits = session.pixelBits;
    const std::uint64_t row = ((std::uint64_t{session.width} + 7) / 8 * 8 * pixelBits + 7) / 8 + 1 + 8 + 48;
    return 2 * row + kLibpngFixedBytes;
}

} // namespace

PngDecoder::PngDecoder(std::span<const std::byte> file) : m_Session(std::make_unique<Session>())
{
    Session& session = *m_Session;
    session.file = file;
    session.png =
        png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &session, &OnError, &OnWarning, &session, &Allocate, &Free);
    if (session.png) {
        session.info = png_create_info_struct(session.png);
    }
    if (!session.png || !session.info) {
        png_destroy_read_struct(&session.png, &session.info, nullptr);
        throw std::bad_alloc();
    }
    png_set_read_fn(session.png, &session, &OnRead);
}

PngDecoder::~PngDecoder()
{
    png_destroy_read_struct(&m_Session->png, &m_Session->info, nullptr);
}

std::string PngDecoder::ReadHeader()
{
    Session& session = *m_Session;
    if (!ReadInfo(session)) {
        if (session.pastBudget) {
            return "the PNG decoder asks for more memory than its header needs";
        }
        return fmt::format("the PNG cannot be read: {}", session.error.data());
    }
    ReadFormat(session);
    if (!MakeRgbaByLibpng(session)) {
        return fmt::format("the PNG cannot be read: {}", session.error.data());
    }
    return {};
}

std::uint32_t PngDecoder::Width() const
{
    return m_Session->width;
}

std::uint32_t PngDecoder::Height() const
{
    return m_Session->height;
}

std::uint64_t PngDecoder::WorkingBytes() const
{
    const Session& session = *m_Session;
    const std::uint64_t ours = session.rowBytes + 8 + (session.interlaced ? std::uint64_t{session.width} * 4 : 0);
    return LibpngBytes(session) + ours;
}

std::string PngDecoder::ReadPicture(std::span<std::uint8_t> rgba)
{
    Session& session = *m_Session;
    if (rgba.size() != std::size_t{session.width} * session.height * 4) {
        return "the PNG's picture does not fit the texels given for it";
    }
    session.raw.assign(session.rowBytes + 8, 0);
    session.passed.resize(session.interlaced ? std::size_t{session.width} * 4 : 0);
    session.budget = LibpngBytes(session);
    session.readingData = true;
    session.rows = RowCount(session);
    bool read = ReadRows(session, rgba.data());
    session.readingData = false;
    // Every row was whole when the image data ran out: the file or its data chunks end before
    // the zlib stream does (its checksum too), after the picture. Pillow shows such a file.
    const std::string_view error = session.error.data();
    if (!read && !session.paletteFault && session.rowsWhole == session.rows &&
        (error == kFileEndsEarly || error == "Not enough image data")) {
        read = PlaceRow(session);
    }
    if (session.paletteFault) {
        const unsigned entries = session.format.paletteEntries;
        return fmt::format("a PNG pixel uses palette entry {}, past the {} {} of its palette", *session.paletteFault,
                           entries, entries == 1 ? "entry" : "entries");
    }
    if (session.pastBudget) {
        return "the PNG decoder asks for more memory than counted for it";
    }
    if (!read) {
        // libpng's state goes before the data is inflated again to say how it falls short: the
        // pass's block and inflater then take less than libpng was counted for.
        png_destroy_read_struct(&session.png, &session.info, nullptr);
        if (std::string shortfall = FindPngDataShortfall(session.file); !shortfall.empty()) {
            return shortfall;
        }
        return fmt::format("the PNG pixel data is damaged: {}", session.error.data());
    }
    if (session.dataFault[0] != '\0') {
        return fmt::format("the PNG pixel data is damaged: {}", session.dataFault.data());
    }
    return {};
}

std::uint64_t PngDecoder::LibpngPeakBytes() const
{
    return m_Session->peak;
}

} // namespace orv::assets::loaders::png

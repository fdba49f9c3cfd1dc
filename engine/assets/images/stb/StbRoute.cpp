#include "engine/assets/images/stb/StbRoute.h"

#include "engine/assets/images/bmp/BmpCheck.h"
#include "engine/assets/images/jpeg/JpegCheck.h"
#include "engine/assets/images/jpeg/JpegDecoderMemory.h"
#include "engine/assets/images/pic/PicCheck.h"
#include "engine/assets/images/pnm/PnmCheck.h"
#include "engine/assets/images/psd/PsdCheck.h"
#include "engine/assets/images/radiance/RadianceCheck.h"
#include "engine/assets/images/tga/TgaCheck.h"

namespace orv::assets::loaders {

namespace {

using Bytes = std::span<const std::byte>;
using Copy = std::vector<std::byte>;

// A check of the file as it is.
template <std::string (*Find)(Bytes)>
std::string s_Check(Bytes file, Copy& /*copy*/)
{
    return Find(file);
}

std::string s_NoFault(Bytes /*bytes*/)
{
    return {};
}

// The copy `Rewrite` makes where the decoder would read the file wrong (none where it would
// not), then `Find`'s check of what the decoder reads.
template <Copy (*Rewrite)(Bytes), std::string (*Find)(Bytes) = &s_NoFault>
std::string s_Rewrite(Bytes file, Copy& copy)
{
    copy = Rewrite(file);
    return Find(copy.empty() ? file : Bytes(copy));
}

// The decoder takes the file for none of its formats, and says so in these words.
std::string s_NoFormat(Bytes /*bytes*/)
{
    return "unknown image type";
}

} // namespace

StbRoute StbRouteOf(StbFormat format)
{
    switch (format) {
    case StbFormat::Png:
        return {};
    case StbFormat::Bmp:
        return {.check = &s_Rewrite<&WithBmpPixelsWhereTheDecoderReadsThem, &FindBmpFault>,
                .decoderBytes = &RgbaPictureBytes,
                .checkSized = &FindBmpPixelsCutShort,
                .mend = &MendBmpPicture};
    case StbFormat::Gif:
        return {.decoderBytes = &GifBytes};
    case StbFormat::Psd:
        return {.check = &s_Check<&FindPsdFault>, .decoderBytes = &RgbaPictureBytes};
    case StbFormat::Pic:
        return {.check = &s_Check<&FindPicFault>, .decoderBytes = &RgbaPictureBytes};
    case StbFormat::Jpeg:
        return {.check = &s_Check<&FindJpegFault>, .decoderBytes = &JpegDecoderBytes};
    case StbFormat::Pnm:
        return {.check = &s_Check<&FindPnmFault>, .decoderBytes = &ConvertedPictureBytes, .mend = &MendPnmPicture};
    case StbFormat::Radiance:
        return {.check = &FindRadianceRunLengthFault, .decoderBytes = &RadianceBytes};
    case StbFormat::Tga:
        return {.check = &s_Rewrite<&WithTgaColourMapFromEntryZero>,
                .decoderBytes = &ConvertedPictureBytes,
                .checkSized = &FindTgaFault,
                .mend = &MendTgaPicture};
    case StbFormat::None:
        // Refused, never decoded. A BMP header size writers give that the decoder does not know
        // is named; the size is checked first, as the decoder's size query gives it: of its
        // queries only the Softimage one takes a file its test does not (one without "PICT"),
        // counted as a Softimage picture.
        return {
            .check = &s_Check<&FindBmpHeaderNotTaken>, .decoderBytes = &RgbaPictureBytes, .checkSized = &s_NoFormat};
    }
    return {};
}

} // namespace orv::assets::loaders

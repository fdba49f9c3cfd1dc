#pragma once

// A look at an Ogg Vorbis file's three header packets before the decoder sees them. The
// decoder believes what the headers declare: a comment header that declares a comment of two
// billion bytes keeps it reading (and filling memory) for minutes, a codebook that declares
// millions of entries costs as much work and memory before a single sample, and a damaged
// Huffman code makes it lose memory when it gives up. This check walks the Ogg pages, the
// comment header and the setup header and refuses what no real file holds, what the decoder
// would misread (a codebook's lookup values it counts wrong, which would have it read the rest
// of the setup from elsewhere; VorbisLayoutCheck.h), and Ogg files of other codecs, named.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace orv::audio {

// The most codebook values (entries times dimensions, summed over the setup header's
// codebooks) a file may declare. Real encoders stay far below: Debian's oggenc at every
// quality from -1 to 10, 8 to 96 kHz, mono to six channels, declares at most 88,000 (six
// channels at quality 10; stereo files stay near 63,000), ffmpeg's own encoder 63,000, and
// the largest single codebook either writes holds 6,561 entries of 8 dimensions. 2^22 leaves
// them a margin of more than 40 while keeping the decoder's setup work (a few passes over
// the values) and memory (16 MB of unpacked values) short for any file that passes.
inline constexpr std::size_t kMaxCodebookValues = std::size_t{1} << 22;

// The most codebook values all the streams of a chained file may declare together: 2^24, the
// codebooks of more than 180 streams that each declare the most real encoders write, and
// about 1.5 s of the decoder's setup work (0.37 s for a stream at the bound of one).
inline constexpr std::size_t kMaxFileCodebookValues = std::size_t{1} << 24;

// Nothing when the bytes are no Ogg stream (the decoders tell what they are) or an Ogg
// Vorbis stream whose headers hold what they declare; otherwise why the file is refused.
std::expected<void, std::string> CheckOggVorbisHeaders(std::span<const std::byte> bytes);

// The streams to decode one after another: those of a chained Ogg file (OggPages.h), each of
// whose headers pass the check, or the whole file when it is no Ogg file. Otherwise why the
// file is refused, naming the stream of a chain that is.
std::expected<std::vector<std::span<const std::byte>>, std::string> CheckOggStreams(std::span<const std::byte> bytes);

} // namespace orv::audio

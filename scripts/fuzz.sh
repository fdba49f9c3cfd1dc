#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/, one per file reader) into build-fuzz/ and runs each for a
# given time on a corpus grown from seeds made of the tests' own files. Not part of the test
# run. Whatever a target finds (crash-*, timeout-*, oom-*, leak-*) is written to
# build-fuzz/findings/<target>/; replay one with: build-fuzz/fuzz/<target> FILE
# Usage: fuzz.sh [-t SECONDS] [-p PARALLEL] [-j JOBS] [-k] [-n] [TARGET...]
#   -t  seconds per target (default 60)   -p  targets run at once (default 1)
#   -j  build jobs (default 4)            -k  keep going after a finding (libFuzzer's fork mode)
#   -n  neither build nor make seeds: run what an earlier call built
#   TARGET  fuzz_png ... (default: every target)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-fuzz"
seconds=60
parallel=1
jobs=4
keep_going=()
prepare=1
while getopts "t:p:j:kn" option; do
  case "$option" in
    t) seconds="$OPTARG" ;;
    p) parallel="$OPTARG" ;;
    j) jobs="$OPTARG" ;;
    k) keep_going=(-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1) ;;
    n) prepare=0 ;;
    *) sed -n '2,11p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
all_targets=(fuzz_archive fuzz_project fuzz_png fuzz_hdr fuzz_exr fuzz_terrain_tile fuzz_terrain
             fuzz_glb fuzz_obj fuzz_font fuzz_sound)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=("${all_targets[@]}"); fi

seeds="$build/seeds"
if [ "$prepare" = 1 ]; then
  bash "$root/scripts/install-deps.sh"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc \
    -DORV_BUILD_FUZZERS=ON -DORV_BUILD_TESTS=OFF -DORV_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build "$build" -j "$jobs" --target fuzz_make_seeds "${targets[@]}"

  # Seeds: the tests' file builders and the sample production's generator, the project files
  # and font the tests read, and the test sound encoded the way the sound tests encode theirs.
  rm -rf "$seeds"
  ASAN_OPTIONS=detect_leaks=0 "$build/fuzz/fuzz_make_seeds" "$seeds"
  mkdir -p "$seeds/project" "$seeds/font"
  cp "$root"/tests/data/fixtures/*.ovp "$seeds/project/"
  # BMP files with palettes where the decoder does not look for them, JPEGs of kinds it does
  # not take, PNG files of each palette depth, interlaced, with keys and with pixels past their
  # palette, PNM files netpbm wrote, TGA files of every kind and origin, and Radiance files
  # mixing flat and run-length scanlines (the image tests' fixtures).
  cp "$root"/tests/assets/images/fixtures/bmp/*.bmp "$root"/tests/assets/images/fixtures/jpeg/*.jpg \
    "$root"/tests/assets/images/fixtures/png/*.png "$root"/tests/assets/images/fixtures/pnm/*.p[gpa]m \
    "$root"/tests/assets/images/fixtures/tga/*.tga "$seeds/png/"
  cp "$root"/tests/assets/images/fixtures/hdr/*.hdr "$seeds/hdr/"
  # Header numbers at the bounds where a check and the decoder could read them apart (sizes past
  # 2^31 and 2^32, signed and zero-padded numerals), most with a damaged body; and the formats the
  # decoder takes by their content under any name (GIF, Photoshop, Softimage PIC).
  cp "$root"/tests/assets/images/fixtures/header-numbers/*.{bmp,hdr,pgm,pic,ppm,tga} "$seeds/png/"
  cp "$root"/tests/assets/images/fixtures/header-numbers/*.hdr "$seeds/hdr/"
  convert -size 23x17 gradient:red-blue "$seeds/png/gradient.gif"
  convert -size 23x17 gradient:red-blue -interlace GIF "$seeds/png/interlaced.gif"
  convert -size 23x17 gradient:red-blue -compress RLE "$seeds/png/run-length.psd"
  convert -size 23x17 gradient:red-blue -alpha set -compress None "$seeds/png/rgba.psd"
  /usr/bin/python3 -c 'import struct, sys
head = struct.pack(">I", 0x5380F634) + bytes(84) + b"PICT" + struct.pack(">HHfHH", 9, 4, 1.0, 3, 0)
rows = b"".join(bytes([9, 10 * y, 50, 60]) for y in range(4))  # pure run-length: 9 of one colour a row
sys.stdout.buffer.write(head + bytes([0, 8, 1, 0xE0]) + rows)' >"$seeds/png/softimage.pic"
  # The EXR files other tools wrote (scanlines and tiles, each compression) and the damaged ones.
  cp "$root"/tests/assets/images/fixtures/exr/*.exr "$seeds/exr/"
  # Public pictures the installed packages carry (icons, artwork, documentation figures, the
  # image libraries' own samples), written by many tools: up to 600 of each kind under 48 KB,
  # spread over the sorted list, so that the seeds reach encoders our own writers never use.
  public_images() { # SEED_DIR PATTERN...
    local dir="$1" pattern
    shift
    for pattern in "$@"; do
      find /usr/share /usr/lib -xdev -type f -size -48k -iname "$pattern" 2>/dev/null | sort |
        awk -v n=600 '{ line[NR] = $0 } END { step = NR > n ? NR / n : 1; for (i = 1; i <= NR; i += step) print line[int(i)] }' |
        while read -r file; do cp "$file" "$dir/public-$(printf '%s' "$file" | md5sum | cut -c1-12)-${file##*/}"; done
    done
  }
  public_images "$seeds/png" '*.png' '*.jp*g' '*.bmp' '*.gif' '*.tga' '*.p[gpn]m' '*.psd'
  public_images "$seeds/hdr" '*.hdr' '*.pic'
  public_images "$seeds/exr" '*.exr'
  # GLB files laid out as other exporters write them, and the damaged ones the tests keep.
  cp "$root"/tests/assets/meshes/fixtures/glb/*.glb "$root"/tests/assets/meshes/fixtures/glb-*.glb "$seeds/glb/"
  # Faces with a hole joined to their outline by a seam, and faces bent, folded, walked round
  # twice, with a spike or touching themselves at a corner (the OBJ tests' fixtures).
  cp "$root"/tests/assets/meshes/fixtures/obj/*.obj "$seeds/obj/"
  cp /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "$seeds/font/"
  # A small CFF-outline font (counter-clockwise contours) and the damaged fonts the tests keep.
  /usr/bin/python3 "$root/tests/assets/fonts/fixtures/make_cff_fonts.py" /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf \
    "$seeds/font" "AVOgi4&"
  rm "$seeds/font/cff-cw.ttf"
  cp "$root"/tests/assets/fonts/fixtures/*.ttf "$seeds/font/"
  lame --silent -b 64 "$seeds/sound/pcm16.wav" "$seeds/sound/pcm16.mp3"
  oggenc -Q -q 0 -o "$seeds/sound/pcm16.ogg" "$seeds/sound/pcm16.wav"
  # Sound files other tools wrote (six channels, other codecs, streams one after another). Not
  # the setups made to cost the decoder the most it may do: their mutants at the work bounds
  # take seconds each under the sanitizers, which left the fuzzer 3 runs a second.
  cp "$root"/tests/audio/fixtures/*.ogg "$root"/tests/audio/fixtures/*.wav "$seeds/sound/"
  rm "$seeds"/sound/setup-*.ogg
  cat "$root"/tests/audio/fixtures/chain-*.ogg >"$seeds/sound/chained.ogg"
fi

# Leaks, overflows and undefined behaviour all stop a run and are kept as findings. No leak is
# suppressed: Debian's tinyexr (the system library the player links) loses nothing the EXR
# loader does not free when it refuses a file, so a loss inside it shows as one.
mkdir -p "$build"
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=0"
# Three undefined behaviours are let pass. stb_truetype reads 32-bit fields by shifting a byte
# into int's sign bit (a kerning pair of a glyph numbered from 32768 on, any large field of a
# damaged font): g++, which compiles the player's libstb, documents that shift as the
# two's-complement one. stb_vorbis's get_window doubles a negative frame length the same way
# when a last page's granule position cuts a frame short of its window; no window has that
# length, so it gives none, and the frame and those after it give no sample, before any memory
# is read. stb_image's JPEG bit reader, once a marker has stopped its reading mid-block, may
# take more bits than it holds and then shift the zero it reads in their place by 32 or more:
# the value is zero whatever the shift gives, and the block's missing bits read as zeros.
cat > "$build/ubsan.supp" <<'SUPP'
shift-base:stb_truetype.h
shift-base:get_window
shift-exponent:stbi__grow_buffer_unsafe
SUPP
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$build/ubsan.supp"

run_target() {
  local target="$1"
  local seed_dir="${target#fuzz_}"
  local corpus="$build/corpus/$target"
  local findings="$build/findings/$target"
  local log="$build/logs/$target.log"
  mkdir -p "$corpus" "$findings" "$build/logs"
  # A font may cost up to the loader's work budget (texels times edges and contours, the
  # crossings of the lines that find each contour's side, and each glyph's vertices, edges and
  # contours, weighted by kind: up to about 55 s of one core without the sanitizers), bounded
  # but far longer than ten seconds under them: whole fonts take a few seconds there, so fonts
  # get 60 s, and a timeout on a font is first checked against the budget (replay it in the
  # plain build) before it counts as a hang.
  # An OBJ file may cost up to the loader's ear-clipping allowance (a fixed part and a part per
  # corner): a face crafted to have no ear, a square's corners walked in shuffled rounds, is
  # refused after 0.4 s without the sanitizers and about 4 s under them in a file of 64 KB, the
  # largest input the OBJ target makes, so OBJ files get 30 s.
  local timeout=10
  [ "$target" = fuzz_font ] && timeout=60
  [ "$target" = fuzz_obj ] && timeout=30
  # Each target's dictionary (fuzz/dictionaries/): the fields, keywords and signatures of its
  # format, and numbers at the bounds readers keep them in, which mutation alone seldom writes.
  local options=()
  [ -f "$root/fuzz/dictionaries/$seed_dir.dict" ] && options=(-dict="$root/fuzz/dictionaries/$seed_dir.dict")
  # OBJ inputs of at most 64 KB: libFuzzer makes inputs as large as its largest seed, and the
  # hard splits fixture (1 MB, with a 20,000-corner disc and a 4,000-petal pinwheel) then left
  # it some 60 runs a second. Its first 64 KB still hold the spikes.
  [ "$target" = fuzz_obj ] && options+=(-max_len=65536)
  # -close_fd_mask=1: the loaders' log lines on standard output are not wanted here.
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048 -close_fd_mask=1 \
    -print_final_stats=1 "${options[@]}" "${keep_going[@]}" -artifact_prefix="$findings/" "$corpus" \
    "$seeds/$seed_dir" >"$log" 2>&1 || true
  local rate runs
  rate=$(awk '/stat::average_exec_per_sec/ {print $2}' "$log")
  runs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log")
  if [ ${#keep_going[@]} -gt 0 ]; then # fork mode: the last status line's count and rate
    runs=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#')
    rate=$(grep -o 'exec/s [0-9]*' "$log" | tail -1 | awk '{print $2}')
  fi
  local found
  found=$(find "$findings" -type f | wc -l)
  echo "$target: ${runs:-?} runs, ${rate:-?} per second, $found finding(s) (log: $log)"
}

running=0
for target in "${targets[@]}"; do
  run_target "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait
if find "$build/findings" -type f | grep -q .; then
  echo "fuzz: findings under $build/findings"
  exit 1
fi

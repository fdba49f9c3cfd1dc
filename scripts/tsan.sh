#!/usr/bin/env bash
# Builds the threaded parts with ThreadSanitizer (g++) into build-tsan/ and runs the suites that
# start threads under it: the GPU layer's concurrency tests (the shader cache from several
# threads, the start-up pipeline pool), the audio tests (one on the machine's playback device,
# whose thread mixes while the main thread reads) and the player tests, which play the packed
# production three times at fixed steps in their own process and once in real time as a
# process, through its launcher. GPU tests run on lavapipe inside a private X server, as
# scripts/test.sh does. Any report fails the test that caused it; the suppressions, each with
# its reason, are in scripts/tsan.supp.
# Usage: tsan.sh [-j JOBS] [CTEST ARGS...]   (JOBS defaults to 3: the build is large; -R NAME
# runs only the tests whose names match)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-tsan"
jobs=3
if [ "${1:-}" = "-j" ]; then
  jobs="$2"
  shift 2
fi

bash "$root/scripts/install-deps.sh"
mkdir -p "$build"

# g++ 12's ThreadSanitizer runtime knows the address-space layout of kernels that randomise
# mmap addresses by at most 28 bits; where the kernel randomises more (vm.mmap_rnd_bits, 32 on
# some recent distributions) a sanitized program may stop at once with "unexpected memory
# mapping". Such a machine runs everything here without address randomisation (setarch -R,
# for this script's processes only). A small probe program decides.
run=()
probe="$build/tsan-probe"
printf '#include <thread>\nint main() { int x = 0; std::thread t([&] { x = 1; }); t.join(); return x - 1; }\n' \
  > "$probe.cpp"
g++ -std=c++20 -fsanitize=thread "$probe.cpp" -o "$probe"
rnd_bits=$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28)
if [ "$rnd_bits" -gt 28 ] || ! "$probe" >/dev/null 2>&1; then
  run=(setarch "$(uname -m)" -R)
  if ! "${run[@]}" "$probe" >/dev/null 2>&1; then
    echo "tsan: ThreadSanitizer programs do not start on this machine, even without address" \
      "randomisation (vm.mmap_rnd_bits = $rnd_bits)" >&2
    exit 1
  fi
  echo "tsan: running without address randomisation (vm.mmap_rnd_bits = $rnd_bits)"
fi

flags="-fsanitize=thread -fno-omit-frame-pointer"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" \
  -DORV_BUILD_BENCHMARKS=OFF -DORV_TEST_TIMEOUT_SCALE=8 >/dev/null
# The build lists each suite's tests by running it: that too needs the settings above.
"${run[@]}" cmake --build "$build" -j "$jobs" --target tests_gpu tests_audio tests_player

supp="$root/scripts/tsan.supp"
# history_size: the longest memory of earlier accesses (the plays are long), so that the second
# access of a race still finds the first.
export TSAN_OPTIONS="suppressions=$supp:print_suppressions=0:history_size=7:second_deadlock_stack=1"
cd "$build"
# Everything runs several times slower under the sanitizer: each test's time limit is
# stretched by the build (ORV_TEST_TIMEOUT_SCALE above), the player processes' waits here.
export TARNEL_TEST_SLOWDOWN=8
# The tests to run, by their gtest suites: every suite of the audio and player programs, and
# the GPU layer's concurrency suite. (The validated runs of the player suite are left to the
# test command: the validation layer adds nothing here.)
suites=(GpuConcurrency)
for program in tests/audio/tests_audio tests/player/tests_player; do
  mapfile -t -O "${#suites[@]}" suites < <("${run[@]}" "$program" --gtest_list_tests | sed -n 's/^\([^ ]*\)\.$/\1/p')
done
pattern="^($(IFS='|'; echo "${suites[*]}"))\\."
"${run[@]}" "$root/scripts/with-xvfb.sh" ctest --output-on-failure -j "$jobs" -R "$pattern" "$@"

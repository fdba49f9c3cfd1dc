#!/usr/bin/env bash
# Builds the tree with AddressSanitizer and UndefinedBehaviorSanitizer (g++) into
# build-sanitize/ and runs every test under them (GPU tests on lavapipe inside a private X
# server, as scripts/test.sh does). Any report fails the test that caused it.
# Usage: sanitize.sh [-j JOBS] [CTEST ARGS...]   (JOBS defaults to 3: the build is large)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-sanitize"
jobs=3
if [ "${1:-}" = "-j" ]; then
  jobs="$2"
  shift 2
fi

bash "$root/scripts/install-deps.sh"

flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DORV_BUILD_BENCHMARKS=OFF -DORV_TEST_TIMEOUT_SCALE=4 >/dev/null
cmake --build "$build" -j "$jobs"

# Leaks of third-party libraries we cannot fix; our own code gets no suppression.
supp="$build/lsan.supp"
cat > "$supp" <<'SUPP'
# Mesa's lavapipe and the LLVM it compiles shaders with keep driver-lifetime allocations
# (pipeline caches, LLVM's global state) that are never freed before exit.
leak:libvulkan_lvp.so
leak:libLLVM
leak:libgallium
# The Khronos validation layer keeps per-process state alive until exit.
leak:libVkLayer_khronos_validation.so
# The Vulkan loader's and the X11/xcb/GLFW client libraries' process-lifetime allocations
# (layer manifests, display connections, Xlib's locale and input-method caches).
leak:libvulkan.so
leak:libX11.so
leak:libxcb.so
leak:libglfw.so
# GTK, GLib, fontconfig and friends cache type registrations, fonts and themes for the life
# of the process (the launcher window).
leak:libgtk-3.so
leak:libgdk-3.so
leak:libglib-2.0.so
leak:libgobject-2.0.so
leak:libfontconfig.so
leak:libpango
leak:libcairo.so
# ALSA's configuration tree, read while miniaudio probes for a playback device.
leak:libasound.so
# miniaudio probes for a PulseAudio server first: when none answers (as in the tests), it
# frees the client's main loop but never releases the client context it made (about 20 KB,
# once per audio device opened). The allocation sits in libpulse, built without frame
# pointers, so the library is all a suppression can name.
leak:libpulse.so
# GTK's display setup (the launcher window) loads Mesa's GLX client library and talks to the
# session bus; both keep their per-process state until exit.
leak:libGLX_mesa.so
leak:libdbus-1.so
SUPP

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$build"
# Everything runs several times slower under the sanitizers: each test's time limit is
# stretched by the build (ORV_TEST_TIMEOUT_SCALE above), the player processes' waits here.
export TARNEL_TEST_SLOWDOWN=4
"$root/scripts/with-xvfb.sh" ctest --output-on-failure -j "$jobs" "$@"

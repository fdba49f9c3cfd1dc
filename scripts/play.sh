#!/usr/bin/env bash
# Installs, builds and packs the player, then plays the sample production (which the build
# writes from source with tools/sample-production and packs into the standalone file).
# Only the standalone file and what it needs are built (the player, the shaders, the
# production's generator and its assets), not the tests or the benchmarks.
# Arguments are passed to the player. Without a display the player runs inside a private X
# server.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/build.sh" tarnel_standalone
if [ -n "${DISPLAY:-}" ]; then
  exec "$root/build/tarnel-standalone" "$@"
fi

# No display: play inside a private X server and press LAUNCH for the viewer, keeping the
# launcher's defaults (1920x1080, fullscreen).
export PLAYER="$root/build/tarnel-standalone"
exec "$root/scripts/with-xvfb.sh" bash -c '
  "$PLAYER" "$@" &
  player=$!
  window=$(timeout 30 xdotool search --sync --name "^QVR Tarnel launcher$" | head -n 1)
  if [ -z "$window" ]; then echo "play: the launcher did not open" >&2; kill $player; exit 1; fi
  xdotool mousemove --window "$window" 410 380 click 1
  echo "play: LAUNCH pressed; playing the sample production off screen"
  wait $player
  status=$?
  echo "play: the player exited with status $status"
  exit $status' play "$@"

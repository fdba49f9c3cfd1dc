#!/usr/bin/env bash
# Installs, builds and packs the player, then plays the sample production. Arguments are
# passed to the player. Without a display the player runs inside a private X server.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/build.sh"
if [ -n "${DISPLAY:-}" ]; then
  exec "$root/build/tarnel-standalone" "$@"
else
  exec "$root/scripts/with-xvfb.sh" "$root/build/tarnel-standalone" "$@"
fi
